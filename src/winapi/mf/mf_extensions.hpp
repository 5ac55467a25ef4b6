// What this layer adds to Media Foundation for its own objects and for
// tests: attribute stores to build on, activation objects made from a
// factory, and the registry that MFTEnumEx lists. Not part of the Windows
// API; Windows builds never see it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "winapi/mf/mf_objects.hpp"
#include "winapi/mf/mf_transform.hpp"

namespace winapi::mf {

// An empty attribute store (one reference, owned by the caller), e.g. for
// a transform's GetAttributes.
IMFAttributes* make_attribute_store();

// Makes the object an activation object stands for, queried for `riid`.
using ActivationFactory = std::function<HRESULT(REFIID riid, void** object)>;

// An activation object (one reference, owned by the caller) whose
// MFT_FRIENDLY_NAME_Attribute is `friendly_name` (kept unit for unit,
// unpaired surrogates included). Every ActivateObject calls `factory` and
// makes a new object; ShutdownObject and DetachObject have nothing to drop.
IMFActivate* make_activate(std::u16string friendly_name, ActivationFactory factory);

// Adds `activate` (the registry takes its own reference) to the transforms
// MFTEnumEx lists for `category`. A hardware transform is listed only for
// MFT_ENUM_FLAG_HARDWARE, any other only for MFT_ENUM_FLAG_SYNCMFT. An empty
// type list accepts every type asked for. Entries are listed in the order
// of registration. A hardware transform's activation object without
// MFT_ENUM_ADAPTER_LUID is given the LUID of the machine's one adapter.
void register_transform_activate(REFGUID category, IMFActivate* activate, bool hardware,
                                 std::vector<MFT_REGISTER_TYPE_INFO> input_types = {},
                                 std::vector<MFT_REGISTER_TYPE_INFO> output_types = {});
// What a hardware encoder's activation object carries, as the platform
// lists one: its display name, the symbolic link of its device and the
// LUID of its adapter.
struct HardwareTransformInfo {
  std::u16string friendly_name;
  std::u16string hardware_url;
  UINT64 adapter_luid = 0;  // LowPart in the low half; 0: the machine's one adapter
};

// Registers `factory` as an asynchronous hardware transform of `category`,
// as MFTEnumEx(MFT_ENUM_FLAG_HARDWARE) finds one: the activation object
// carries MFT_FRIENDLY_NAME_Attribute, MFT_ENUM_HARDWARE_URL_Attribute,
// MFT_ENUM_ADAPTER_LUID and MF_TRANSFORM_FLAGS_Attribute
// (MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT). Tests use it to stand
// a transform in for a GPU vendor's encoder.
void register_hardware_transform(REFGUID category, const HardwareTransformInfo& info,
                                 ActivationFactory factory,
                                 std::vector<MFT_REGISTER_TYPE_INFO> input_types = {},
                                 std::vector<MFT_REGISTER_TYPE_INFO> output_types = {});

// Puts this layer's entry points in front of `transform` (which must answer
// IMFTransform; the caller keeps its own reference) and queries the result
// for `riid`. For a transform written against the public API alone, as
// src/x264_mft is so that it also builds as a Windows DLL: on this platform
// it is part of the platform, so each of its methods (IMFTransform::*,
// ICodecAPI::*, IMFMediaEventGenerator::*, IMFShutdown::*) takes injected
// faults and shows in the call log, and the transform counts as a live
// object. The result answers the same interfaces as `transform`.
HRESULT make_seamed_transform(IUnknown* transform, REFIID riid, void** out);

// Releases every registered activation object.
void clear_registered_transforms();

// Empties the transform registry at the end of a scope.
class ScopedTransformRegistry {
 public:
  ScopedTransformRegistry() = default;
  ~ScopedTransformRegistry() { clear_registered_transforms(); }
  ScopedTransformRegistry(const ScopedTransformRegistry&) = delete;
  ScopedTransformRegistry& operator=(const ScopedTransformRegistry&) = delete;
};

// MFStartup calls not yet balanced by MFShutdown.
unsigned startup_count();

}  // namespace winapi::mf
