/*
 * Holds the three constant message tables and hands each one out as a pointer plus an entry count.
 * FormatMessageW in kernel.cpp scans a table from the start and returns the first entry whose id
 * matches. The system table serves FORMAT_MESSAGE_FROM_SYSTEM, and a ScopedSystemMessage override
 * for the same id is checked before it. The ntdll and mferror tables are reached only through a
 * module handle from LoadLibraryEx. Texts are stored without the CR LF that the lookup appends.
 */
#include "winapi/com/message_tables.hpp"

#include <iterator>

namespace winapi::internal {
namespace {

// Ids are matched exactly, so each code needs its own row even when the text repeats, as with a
// Win32 code and its facility-7 HRESULT form. ERROR_INVALID_PARAMETER (0x57) and
// HRESULT_FROM_WIN32 of it (0x80070057) even carry different wording. No text holds a % followed
// by a digit, so FormatMessageW returns any of them without FORMAT_MESSAGE_IGNORE_INSERTS or
// arguments. A row added with an id already present would never be found, because the scan stops
// at the first match.
constexpr MessageEntry kSystemMessages[] = {
    {0x00000000, u"The operation completed successfully."},
    // Win32 codes and their HRESULT forms (facility 7).
    {0x00000005, u"Access was denied."},
    {0x00000006, u"The handle is not valid."},
    {0x0000000E, u"There is not enough memory to finish this operation."},
    {0x00000057, u"A parameter is not valid."},
    {0x80070005, u"Access was denied."},
    {0x80070006, u"The handle is not valid."},
    {0x8007000E, u"There is not enough memory to finish this operation."},
    {0x80070057, u"One or more arguments are not valid."},
    // Generic COM codes.
    {0x80004001, u"Not implemented"},
    {0x80004002, u"The object does not offer the requested interface."},
    {0x80004003, u"Invalid pointer"},
    {0x80004004, u"The operation was aborted."},
    {0x80004005, u"Unspecified failure"},
    {0x8000FFFF, u"A failure that was not expected happened."},
    {0x80010106, u"COM was already started on this thread with another apartment model."},
    {0x80020008, u"The variant type is not valid."},
    {0x80040110, u"This class cannot be created as part of an aggregate."},
    {0x80040154, u"The class is not registered."},
    {0x800401F0, u"COM has not been started on this thread (CoInitializeEx was not called)."},
    // DXGI.
    {0x887A0001, u"The call is not valid in the current state or with these arguments."},
    {0x887A0002, u"The requested object or data was not found."},
    {0x887A0003, u"The buffer given is too small for the data."},
    {0x887A0004, u"The device or its driver does not support the requested feature."},
    {0x887A0005, u"The GPU device was removed or its driver was changed."},
    {0x887A0006, u"The GPU device stopped responding to the commands it was sent."},
    {0x887A0007, u"The GPU device failed because of a badly formed command."},
    {0x887A000A, u"The GPU is still busy with earlier work."},
    {0x887A0020, u"The graphics driver met an internal problem."},
    {0x887A0022, u"The resource or request is not available right now."},
    {0x887A0026, u"The desktop duplication interface lost its access."},
    {0x887A0027, u"The time limit ran out before the event happened."},
    {0x887A002D, u"A required component of the graphics SDK is missing."},
    // The DXGI device manager's codes (interface facility, declared beside
    // the interface rather than among Media Foundation's own codes).
    {0x80041000, u"The DXGI device manager has no device yet (ResetDevice was not called)."},
    {0x80041001, u"The device handle is stale; close it and open a new one."},
    {0x80041002, u"The video device is locked by another user."},
};

// Media Foundation's own codes (facility 0xD), found through the module
// handle of mferror.dll: the system table does not carry them.
constexpr MessageEntry kMferrorMessages[] = {
    {0xC00D36B0, u"Media Foundation has not been started (MFStartup was not called)."},
    {0xC00D36B1, u"The buffer is too small for the data."},
    {0xC00D36B2, u"The request is not valid in the current state."},
    {0xC00D36B3, u"The stream number is not valid."},
    {0xC00D36B4, u"The media type is not valid or not supported."},
    {0xC00D36B5, u"The object does not accept input right now."},
    {0xC00D36B6, u"The object has not been initialized."},
    {0xC00D36B7, u"The requested representation is not supported."},
    {0xC00D36B9, u"There are no more media types."},
    {0xC00D36BA, u"The requested service is not supported."},
    {0xC00D36BB, u"Media Foundation met a failure that was not expected."},
    {0xC00D36BC, u"The name is not valid."},
    {0xC00D36BD, u"The data type is not valid for this call."},
    {0xC00D36BF, u"The index is out of range."},
    {0xC00D36C0, u"The time stamp is not valid."},
    {0xC00D36C8, u"The sample carries no time stamp."},
    {0xC00D36C9, u"The sample carries no duration."},
    {0xC00D36D5, u"The requested item was not found."},
    {0xC00D36D9, u"An asynchronous operation of this kind is already pending."},
    {0xC00D36E3, u"The Media Foundation version requested at start-up is not supported."},
    {0xC00D36E6, u"The requested attribute is not set."},
    {0xC00D3E80, u"No event is waiting in the queue."},
    {0xC00D3E82, u"The object cannot move to the requested state from its current one."},
    {0xC00D3E84, u"The stream has ended."},
    {0xC00D3E85, u"The object has been shut down."},
    {0xC00D6D60, u"A media type must be set on the transform first."},
    {0xC00D6D61, u"The transform's output format changed; set a new output type."},
    {0xC00D6D62, u"The transform still holds input that it has not processed."},
    {0xC00D6D63, u"The transform has no profile for these settings."},
    {0xC00D6D72, u"The transform needs more input before it can produce output."},
    {0xC00D6D73, u"The transform cannot work with the current speaker configuration."},
    {0xC00D6D74, u"The media type cannot change while the transform is processing."},
    {0xC00D6D76, u"The transform does not support the requested Direct3D type."},
    {0xC00D6D77, u"The asynchronous transform must be unlocked before use."},
};

// NTSTATUS texts, found through ntdll.dll's module handle.
constexpr MessageEntry kNtdllMessages[] = {
    {0x00000000, u"STATUS_SUCCESS"},
    {0xC0000001, u"{Operation Failed}\r\nThe operation did not succeed."},
    {0xC0000005, u"{Access Violation}\r\nThe program touched memory it may not access."},
    {0xC000000D, u"A parameter passed to a service or function is not valid."},
    {0xC0000017,
     u"{Not Enough Quota}\r\nThere is not enough virtual memory or paging file quota to "
     u"finish this operation."},
    {0xC0000022,
     u"{Access Denied}\r\nThe process asked for access to an object with rights it was "
     u"not granted."},
    {0xC0000034, u"The object name was not found."},
    {0xC00000BB, u"The request is not supported."},
};

}  // namespace

// The table points into static constexpr storage, so it stays valid for the whole program and
// callers never copy it. std::size keeps the count in step with the array when rows are added.
MessageTable system_messages() { return {kSystemMessages, std::size(kSystemMessages)}; }
// Several texts here already contain CR LF between a braced title and the body, so with the
// appended CR LF a formatted result ends up as two lines. Id 0 yields "STATUS_SUCCESS" here, not
// the system table's sentence.
MessageTable ntdll_messages() { return {kNtdllMessages, std::size(kNtdllMessages)}; }
MessageTable mferror_messages() { return {kMferrorMessages, std::size(kMferrorMessages)}; }

}  // namespace winapi::internal
