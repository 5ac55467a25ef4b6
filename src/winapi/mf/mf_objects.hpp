// Media Foundation's object interfaces: attribute stores, media types,
// buffers, samples, events and their queues, activation objects,
// collections and the DXGI device manager, with their published IIDs and
// method lists.
#pragma once

#include "winapi/com/base_types.hpp"
#include "winapi/com/unknown.hpp"
#include "winapi/mf/propvariant.hpp"

// --- Attributes ---------------------------------------------------------------

// The value type of one attribute; each equals the PROPVARIANT tag it is
// stored under.
enum MF_ATTRIBUTE_TYPE {
  MF_ATTRIBUTE_UINT32 = 19,    // VT_UI4
  MF_ATTRIBUTE_UINT64 = 21,    // VT_UI8
  MF_ATTRIBUTE_DOUBLE = 5,     // VT_R8
  // The PROPVARIANT holds a pointer to the GUID (puuid), which PropVariantClear frees with
  // CoTaskMemFree.
  MF_ATTRIBUTE_GUID = 72,      // VT_CLSID
  MF_ATTRIBUTE_STRING = 31,    // VT_LPWSTR
  // 0x1011 is VT_VECTOR (0x1000) joined with VT_UI1 (0x11), the same tag propvariant.cpp names
  // kByteVector.
  MF_ATTRIBUTE_BLOB = 0x1011,  // VT_VECTOR | VT_UI1
  // Stored in punkVal; copying the value AddRefs the object, and clearing it Releases the object.
  MF_ATTRIBUTE_IUNKNOWN = 13,  // VT_UNKNOWN
};

// Chooses which keys Compare checks: our keys in theirs, their keys in ours, identical key sets,
// only the keys both hold, or the keys of whichever store has fewer items.
enum MF_ATTRIBUTES_MATCH_TYPE {
  MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
  MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
  MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
  MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
  MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

// A store of PROPVARIANT values keyed by GUID. The typed getters read a key set by the matching
// typed setter or by SetItem with the same tag. The method order is the slot order callers
// dispatch through, so it must not change.
struct IMFAttributes : IUnknown {
  // The value is copied out, and the caller clears pValue with PropVariantClear when done.
  virtual HRESULT STDMETHODCALLTYPE GetItem(REFGUID guidKey, PROPVARIANT* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareItem(REFGUID guidKey, REFPROPVARIANT Value,
                                                BOOL* pbResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* pTheirs,
                                            MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) = 0;
  // The typed getters fail when the key is absent or holds a value of another type.
  virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID guidKey, UINT32* punValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID guidKey, UINT64* punValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDouble(REFGUID guidKey, double* pfValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID guidKey, GUID* pguidValue) = 0;
  // Length in UTF-16 units, without the terminating 0.
  virtual HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID guidKey, UINT32* pcchLength) = 0;
  // cchBufSize counts units including the terminating 0.
  virtual HRESULT STDMETHODCALLTYPE GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize,
                                              UINT32* pcchLength) = 0;
  // The caller frees *ppwszValue with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue,
                                                       UINT32* pcchLength) = 0;
  // Gives the size GetBlob needs: cbBufSize must be at least this many bytes.
  virtual HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize,
                                            UINT32* pcbBlobSize) = 0;
  // The caller frees *ppBuf with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf,
                                                     UINT32* pcbSize) = 0;
  // Hands back the stored object queried for riid, so the caller owns one reference.
  virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) = 0;
  // Stores a copy of Value under guidKey and replaces any value already there.
  virtual HRESULT STDMETHODCALLTYPE SetItem(REFGUID guidKey, REFPROPVARIANT Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID guidKey) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAllItems() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID guidKey, UINT32 unValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID guidKey, UINT64 unValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDouble(REFGUID guidKey, double fValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guidKey, REFGUID guidValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetString(REFGUID guidKey, LPCWSTR wszValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBlob(REFGUID guidKey, const UINT8* pBuf,
                                            UINT32 cbBufSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID guidKey, IUnknown* pUnknown) = 0;
  // LockStore and UnlockStore must be called in pairs; between them no other thread can use the
  // store, which keeps GetCount and GetItemByIndex consistent during a walk.
  virtual HRESULT STDMETHODCALLTYPE LockStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* pcItems) = 0;
  // unIndex runs from 0 to GetCount minus 1.
  virtual HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 unIndex, GUID* pguidKey,
                                                   PROPVARIANT* pValue) = 0;
  // Every item is copied into pDest, and the items pDest held before are deleted.
  virtual HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* pDest) = 0;
};
// The IID must match the published one exactly, because QueryInterface calls into system objects
// compare against it.
WINAPI_INTERFACE(IMFAttributes, IUnknown, 0x2CD2D921, 0xC447, 0x44A7, 0xA1, 0x3C, 0x4A, 0xDA, 0xBF,
                 0xC2, 0x47, 0xE3)

// --- Media types ----------------------------------------------------------------

// IMFMediaType::IsEqual flags: the parts of two types that match.
inline constexpr DWORD MF_MEDIATYPE_EQUAL_MAJOR_TYPES = 0x00000001;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_TYPES = 0x00000002;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_DATA = 0x00000004;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x00000008;

// Major type, subtype and format details are ordinary attributes of the store this extends.
struct IMFMediaType : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) = 0;
  // The representation block that GetRepresentation allocates must go back through
  // FreeRepresentation with the same GUID.
  virtual HRESULT STDMETHODCALLTYPE GetRepresentation(GUID guidRepresentation,
                                                      LPVOID* ppvRepresentation) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID guidRepresentation,
                                                       LPVOID pvRepresentation) = 0;
};
WINAPI_INTERFACE(IMFMediaType, IMFAttributes, 0x44AE0FA8, 0xEA31, 0x4109, 0x8D, 0x2E, 0x4C, 0xAE,
                 0x49, 0x97, 0xC5, 0x55)

// --- Buffers and samples -------------------------------------------------------------

struct IMFMediaBuffer : IUnknown {
  // Either length pointer may be null.
  virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength,
                                         DWORD* pcbCurrentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) = 0;
  // Fails if cbCurrentLength exceeds the maximum length; it records how many bytes are valid and
  // does not grow the buffer.
  virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) = 0;
};
WINAPI_INTERFACE(IMFMediaBuffer, IUnknown, 0x045FA593, 0x8799, 0x42B8, 0xBC, 0x8D, 0x89, 0x68, 0xC6,
                 0x45, 0x35, 0x07)

struct IMFSample : IMFAttributes {
  // The sample's flags word; it is separate from the attributes the sample inherits.
  virtual HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* pdwSampleFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD dwSampleFlags) = 0;
  // Times and durations in 100-ns units.
  virtual HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* phnsSampleTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG hnsSampleTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* phnsSampleDuration) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG hnsSampleDuration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* pdwBufferCount) = 0;
  // dwIndex runs from 0 to GetBufferCount minus 1, and the caller releases the buffer it gets.
  virtual HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) = 0;
  // A sample with one buffer returns that buffer. With several, their data is copied into one new
  // buffer that replaces them in the sample.
  virtual HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) = 0;
  // Appends to the end of the buffer list, and the sample keeps a reference.
  virtual HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* pBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD dwIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAllBuffers() = 0;
  // Sum of the buffers' current lengths, in bytes.
  virtual HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* pcbTotalLength) = 0;
  // Copies the buffers back to back into pBuffer, whose maximum length must be at least
  // GetTotalLength.
  virtual HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* pBuffer) = 0;
};
WINAPI_INTERFACE(IMFSample, IMFAttributes, 0xC40A00F2, 0xB93A, 0x4D80, 0xAE, 0x8C, 0x5A, 0x1C, 0x63,
                 0x4F, 0x58, 0xE4)

// A buffer over a DXGI surface (a Direct3D 11 texture subresource).
struct IMFDXGIBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetResource(REFIID riid, LPVOID* ppvObject) = 0;
  // The texture subresource the buffer covers, for example the slice of a texture array.
  virtual HRESULT STDMETHODCALLTYPE GetSubresourceIndex(UINT* puSubresource) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFIID guid, REFIID riid, LPVOID* ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFIID guid, IUnknown* pUnkData) = 0;
};
WINAPI_INTERFACE(IMFDXGIBuffer, IUnknown, 0xE7174CFA, 0x1C9E, 0x48B1, 0x88, 0x66, 0x62, 0x62, 0x26,
                 0xBF, 0xC2, 0x58)

// --- Asynchronous results and callbacks ---------------------------------------------

struct IMFAsyncResult : IUnknown {
  // GetState and GetObject give references the caller releases; GetStateNoAddRef gives a borrowed
  // pointer.
  virtual HRESULT STDMETHODCALLTYPE GetState(IUnknown** ppunkState) = 0;
  // Returns the status last set by SetStatus, not the result of the call itself.
  virtual HRESULT STDMETHODCALLTYPE GetStatus() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStatus(HRESULT hrStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) = 0;
  virtual IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() = 0;
};
WINAPI_INTERFACE(IMFAsyncResult, IUnknown, 0xAC6B7889, 0x0740, 0x4D51, 0x86, 0x19, 0x90, 0x59, 0x94,
                 0xA5, 0x5C, 0xC6)

struct IMFAsyncCallback : IUnknown {
  // Can return E_NOTIMPL so that the default flags and work queue are used.
  virtual HRESULT STDMETHODCALLTYPE GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) = 0;
  // Called when the operation started by a Begin method completes; the callback passes
  // pAsyncResult to the matching End method to collect the output.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* pAsyncResult) = 0;
};
WINAPI_INTERFACE(IMFAsyncCallback, IUnknown, 0xA27003CF, 0x2354, 0x4F2A, 0x8D, 0x6A, 0xAB, 0x7C,
                 0xFF, 0x15, 0x43, 0x7E)

// Tracks the references on a sample: set an owner and it is called back when
// every other holder has released the sample (MFCreateTrackedSample).
struct IMFTrackedSample : IUnknown {
  // The tracked sample calls pSampleAllocator once its other holders are gone, and pUnkState is
  // the state that result carries.
  virtual HRESULT STDMETHODCALLTYPE SetAllocator(IMFAsyncCallback* pSampleAllocator,
                                                 IUnknown* pUnkState) = 0;
};
WINAPI_INTERFACE(IMFTrackedSample, IUnknown, 0x245BF8E9, 0x0755, 0x40F7, 0x88, 0xA5, 0xAE, 0x0F,
                 0x18, 0xD5, 0x5E, 0x17)

// --- Events -------------------------------------------------------------------------------

using MediaEventType = DWORD;

// The numbers are fixed by the platform; asynchronous transforms send the 600-series events to say
// when they want input and have output.
enum : MediaEventType {
  MEUnknown = 0,
  MEError = 1,
  MEExtendedType = 2,
  MENonFatalError = 3,
  METransformUnknown = 600,
  METransformNeedInput = 601,   // the asynchronous transform takes one input sample
  METransformHaveOutput = 602,  // one output sample is ready to be collected
  METransformDrainComplete = 603,
  METransformMarker = 604,
  METransformInputStreamStateChanged = 605,
};

// IMFMediaEventGenerator::GetEvent: do not wait for an event.
inline constexpr DWORD MF_EVENT_FLAG_NO_WAIT = 0x00000001;

// GetStatus returns the status the event carries, such as an error being reported, while the call
// itself returns S_OK. The value from GetValue is a copy for the caller to clear.
struct IMFMediaEvent : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetType(MediaEventType* pmet) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* pguidExtendedType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* phrStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* pvValue) = 0;
};
WINAPI_INTERFACE(IMFMediaEvent, IMFAttributes, 0xDF598932, 0xF10C, 0x4E39, 0xBB, 0xA2, 0xC3, 0x08,
                 0xF1, 0x01, 0xDA, 0xA3)

struct IMFMediaEventGenerator : IUnknown {
  // Without MF_EVENT_FLAG_NO_WAIT this blocks until an event arrives; with it, an empty queue
  // returns MF_E_NO_EVENTS_AVAILABLE at once.
  virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) = 0;
  // Only one Begin request may be pending at a time; the callback's Invoke collects the event with
  // EndGetEvent.
  virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback,
                                                  IUnknown* punkState) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult,
                                                IMFMediaEvent** ppEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                               HRESULT hrStatus, const PROPVARIANT* pvValue) = 0;
};
WINAPI_INTERFACE(IMFMediaEventGenerator, IUnknown, 0x2CD0BD52, 0xBCD5, 0x4B89, 0xB6, 0x2C, 0xEA,
                 0xDC, 0x0C, 0x03, 0x1E, 0x7D)

// The queue behind an event generator: objects that raise events keep one
// and forward IMFMediaEventGenerator to it.
struct IMFMediaEventQueue : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback,
                                                  IUnknown* punkState) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult,
                                                IMFMediaEvent** ppEvent) = 0;
  // Queues a ready-made event. The ParamVar and ParamUnk forms build the event from its parts, the
  // way make_media_event copies a value (or stores VT_EMPTY for null).
  virtual HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* pEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType met, REFGUID guidExtendedType,
                                                       HRESULT hrStatus,
                                                       const PROPVARIANT* pvValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType met, REFGUID guidExtendedType,
                                                       HRESULT hrStatus, IUnknown* pUnk) = 0;
  // After Shutdown the queue's other methods fail with MF_E_SHUTDOWN, and waiting requests are
  // released.
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};
WINAPI_INTERFACE(IMFMediaEventQueue, IUnknown, 0x36F846FC, 0x2256, 0x48B6, 0xB5, 0x8E, 0xE2, 0xB6,
                 0x38, 0x31, 0x65, 0x81)

// --- Explicit shutdown ---------------------------------------------------------------------

enum MFSHUTDOWN_STATUS {
  // Shutdown has started and completes asynchronously; polling reaches COMPLETED once it ends.
  MFSHUTDOWN_INITIATED = 0,  // started, not yet complete
  MFSHUTDOWN_COMPLETED = 1,
};

// Objects that must be shut down before their last release (asynchronous
// transforms among them) expose it. GetShutdownStatus answers
// MF_E_INVALIDREQUEST before Shutdown.
struct IMFShutdown : IUnknown {
  // Shutdown must come before the final Release of an object that exposes this interface.
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetShutdownStatus(MFSHUTDOWN_STATUS* pStatus) = 0;
};
WINAPI_INTERFACE(IMFShutdown, IUnknown, 0x97EC2EA4, 0x0E42, 0x4937, 0x97, 0xAC, 0x9D, 0x6D, 0x32,
                 0x88, 0x24, 0xE1)

// --- Activation and collections --------------------------------------------------------------

struct IMFActivate : IMFAttributes {
  // The first call creates the object and later calls return it again; ShutdownObject shuts it
  // down, while DetachObject only drops the activation object's reference.
  virtual HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShutdownObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE DetachObject() = 0;
};
WINAPI_INTERFACE(IMFActivate, IMFAttributes, 0x7FEE9E9A, 0x4A89, 0x47A6, 0x89, 0x9C, 0xB6, 0xA5,
                 0x3A, 0x70, 0xFB, 0x67)

struct IMFCollection : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetElementCount(DWORD* pcElements) = 0;
  // The caller releases the element it gets; the index runs from 0 to GetElementCount minus 1.
  virtual HRESULT STDMETHODCALLTYPE GetElement(DWORD dwElementIndex, IUnknown** ppUnkElement) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddElement(IUnknown* pUnkElement) = 0;
  // The removed element is handed to the caller, who then owns that reference.
  virtual HRESULT STDMETHODCALLTYPE RemoveElement(DWORD dwElementIndex,
                                                  IUnknown** ppUnkElement) = 0;
  virtual HRESULT STDMETHODCALLTYPE InsertElementAt(DWORD dwIndex, IUnknown* pUnknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAllElements() = 0;
};
WINAPI_INTERFACE(IMFCollection, IUnknown, 0x5BC8A76B, 0x869A, 0x46A3, 0x9B, 0x03, 0xFA, 0x21, 0x8A,
                 0x66, 0xAE, 0xBE)

// --- DXGI device manager -------------------------------------------------------------------

struct IMFDXGIDeviceManager : IUnknown {
  // A handle from OpenDeviceHandle is used for LockDevice, UnlockDevice and TestDevice, and it
  // must be closed with CloseDeviceHandle.
  virtual HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE hDevice) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE hDevice, REFIID riid,
                                                    void** ppService) = 0;
  // With fBlock FALSE, a device locked elsewhere returns MF_E_DXGI_VIDEO_DEVICE_LOCKED instead of
  // waiting; each successful lock needs an UnlockDevice.
  virtual HRESULT STDMETHODCALLTYPE LockDevice(HANDLE hDevice, REFIID riid, void** ppUnkDevice,
                                               BOOL fBlock) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* phDevice) = 0;
  // resetToken must be the token MFCreateDXGIDeviceManager handed out.
  virtual HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* pUnkDevice, UINT resetToken) = 0;
  // After ResetDevice this returns MF_E_DXGI_NEW_VIDEO_DEVICE, and the handle must be closed and
  // reopened.
  virtual HRESULT STDMETHODCALLTYPE TestDevice(HANDLE hDevice) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE hDevice, BOOL fSaveState) = 0;
};
WINAPI_INTERFACE(IMFDXGIDeviceManager, IUnknown, 0xEB533D5D, 0x2DB6, 0x40F8, 0x97, 0xA9, 0x49, 0x46,
                 0x92, 0x01, 0x4F, 0x07)
