/*
 * Enumerates the hardware video encoders that take NV12 and produce H.264, then tries each in the
 * listed order until one passes. A trial skips an encoder bound to another GPU adapter, activates
 * it, requires the asynchronous model and unlocks it, hands it the device manager, reads its
 * stream identifiers and requires its event queue. The first success is kept and the activation
 * objects are released. When every trial fails, the last refusal is returned. Also binds a device
 * to a new DXGI device manager and creates the in-process software encoder.
 */
#include "mf_h264/transform_selection.hpp"

#include <cstdlib>
#include <optional>
#include <span>

#include "mf_h264/hr_check.hpp"
#include "platform_error/utf16.hpp"

namespace mf_h264 {
namespace {

using platform_error::forget_error_info;
using platform_error::unexpected;

constexpr const char* kNoHardwareTransforms = "no hardware H.264 encoder MFTs on this machine";
constexpr const char* kNoActivatableTransform = "no activatable hardware encoder";
constexpr const char* kNotAsync = "hardware MFT does not report the async model";
constexpr const char* kOtherAdapter = "encoder is on another GPU adapter";

// A LUID as one number, as its bytes lie in memory: LowPart in the low half.
std::uint64_t packed_luid(const LUID& luid) {
  // HighPart goes through uint32 first so that a negative value is not sign-extended. With
  // HighPart 1 and LowPart 0x10 the result is 0x1'00000010.
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(luid.HighPart)) << 32) |
         luid.LowPart;
}

// The adapter of the caller's device; nothing when it cannot be told.
std::optional<std::uint64_t> device_adapter(ID3D11Device* device) {
  if (device == nullptr) return std::nullopt;
  ComPtr<IDXGIDevice> dxgi_device;
  // copy_of takes its own reference, so the caller's pointer keeps its count.
  if (FAILED(forget_error_info(ComPtr<ID3D11Device>::copy_of(device).query(dxgi_device))) ||
      !dxgi_device) {
    return std::nullopt;
  }
  ComPtr<IDXGIAdapter> adapter;
  if (FAILED(forget_error_info(dxgi_device->GetAdapter(adapter.put()))) || !adapter)
    return std::nullopt;
  DXGI_ADAPTER_DESC desc{};
  // Any failure in this chain means no adapter filter, so every candidate is tried.
  if (FAILED(forget_error_info(adapter->GetDesc(&desc)))) return std::nullopt;
  return packed_luid(desc.AdapterLuid);
}

// The adapter a hardware transform's activation object names, kept either
// as a UINT64 or as the LUID's bytes; nothing when it names none.
std::optional<std::uint64_t> candidate_adapter(IMFActivate* activate) {
  UINT64 packed = 0;
  // The UINT64 form is read first; the blob form is the second chance.
  if (SUCCEEDED(forget_error_info(activate->GetUINT64(MFT_ENUM_ADAPTER_LUID, &packed))))
    return packed;
  LUID luid{};
  UINT32 size = 0;
  const HRESULT hr = forget_error_info(activate->GetBlob(
      MFT_ENUM_ADAPTER_LUID, reinterpret_cast<UINT8*>(&luid), sizeof luid, &size));
  // A blob of any other length counts as naming no adapter.
  if (SUCCEEDED(hr) && size == sizeof luid) return packed_luid(luid);
  return std::nullopt;
}

std::string friendly_name(IMFActivate* activate) {
  WCHAR* text = nullptr;
  UINT32 length = 0;
  const HRESULT hr =
      forget_error_info(activate->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &text, &length));
  std::optional<std::string> name;
  if (SUCCEEDED(hr) && text != nullptr)
    name = platform_error::utf16_to_utf8(text, length, platform_error::UnpairedSurrogates::kReject);
  // Freed on every path where the call handed out text, whether or not conversion succeeded.
  if (text != nullptr) CoTaskMemFree(text);
  return name.value_or(kUnnamedHardwareName);
}

// The IUnknown view of a COM object, for calls that take one.
platform_error::HrValue<ComPtr<IUnknown>> unknown_of(IUnknown* object) {
  return platform_error::query_interface<IUnknown>(ComPtr<IUnknown>::copy_of(object));
}

// One candidate's trial, in order; the first refusal ends it.
platform_error::Result<ChosenTransform> try_candidate(IMFActivate* activate,
                                                      const std::string& name,
                                                      IMFDXGIDeviceManager* device_manager,
                                                      std::optional<std::uint64_t> adapter) {
  // The enumeration lists every adapter's encoders, often the discrete
  // GPU's first, while the device is on the default adapter: such an
  // encoder may take the device manager and fail later. It is not even
  // activated.
  if (adapter) {
    const auto own = candidate_adapter(activate);
    // A candidate that names no adapter passes this check.
    if (own && *own != *adapter) return unexpected(std::string(kOtherAdapter));
  }
  ChosenTransform candidate;
  candidate.name = name;
  ComPtr<IMFTransform> transform;
  const HRESULT activate_hr =
      activate->ActivateObject(__uuidof(IMFTransform), transform.put_void());
  MF_H264_ASSIGN_OR_RETURN(candidate.transform,
                           require_call("ActivateObject", activate_hr, std::move(transform)));

  ComPtr<IMFAttributes> attributes;
  const HRESULT attributes_hr = candidate.transform->GetAttributes(attributes.put());
  MF_H264_ASSIGN_OR_RETURN(ComPtr<IMFAttributes> store,
                           require_call("GetAttributes", attributes_hr, std::move(attributes)));

  UINT32 is_async = 0;
  // A missing attribute and any value other than 1 both refuse the candidate.
  if (FAILED(forget_error_info(store->GetUINT32(MF_TRANSFORM_ASYNC, &is_async))) || is_async != 1) {
    return unexpected(std::string(kNotAsync));
  }
  // An asynchronous transform must be unlocked before it accepts other calls, so a refusal here
  // ends the trial.
  MF_H264_TRY(
      check_call("MF_TRANSFORM_ASYNC_UNLOCK", store->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, TRUE)));
  (void)forget_error_info(store->SetUINT32(MF_LOW_LATENCY, TRUE));

  MF_H264_ASSIGN_OR_RETURN(ComPtr<IUnknown> manager_unknown,
                           named_outcome("SET_D3D_MANAGER", unknown_of(device_manager)));
  // manager_unknown holds its own reference while the pointer travels through the ULONG_PTR
  // parameter.
  MF_H264_TRY(check_call(
      "SET_D3D_MANAGER",
      candidate.transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER,
                                          reinterpret_cast<ULONG_PTR>(manager_unknown.get()))));

  DWORD input_id = 0;
  DWORD output_id = 0;
  // Transforms with fixed streams answer E_NOTIMPL: their streams are 0 and 0.
  if (SUCCEEDED(
          forget_error_info(candidate.transform->GetStreamIDs(1, &input_id, 1, &output_id)))) {
    // On failure both identifiers stay 0.
    candidate.input_stream_id = input_id;
    candidate.output_stream_id = output_id;
  }

  MF_H264_ASSIGN_OR_RETURN(
      candidate.event_generator,
      query_call<IMFMediaEventGenerator>("IMFMediaEventGenerator", candidate.transform));
  return candidate;
}

}  // namespace

ComPtr<IMFDXGIDeviceManager> bind_device_manager(ID3D11Device* device) {
  UINT reset_token = 0;
  ComPtr<IMFDXGIDeviceManager> manager;
  // Every failure here only costs the hardware path, silently.
  if (FAILED(forget_error_info(MFCreateDXGIDeviceManager(&reset_token, manager.put()))) || !manager)
    return {};
  auto device_unknown = unknown_of(device);
  if (!device_unknown) return {};
  if (FAILED(forget_error_info(manager->ResetDevice(device_unknown->get(), reset_token))))
    return {};
  return manager;
}

// An empty value also disables hardware encoders.
bool hardware_encoders_disabled() { return std::getenv(kDisableHardwareVariable) != nullptr; }

platform_error::Expected<ChosenTransform, std::string> select_hardware_transform(
    IMFDXGIDeviceManager* device_manager, ID3D11Device* device) {
  MFT_REGISTER_TYPE_INFO input_type{MFMediaType_Video, MFVideoFormat_NV12};
  MFT_REGISTER_TYPE_INFO output_type{MFMediaType_Video, MFVideoFormat_H264};
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  const HRESULT hr =
      MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER,
                &input_type, &output_type, &activates, &count);
  if (FAILED(hr)) return unexpected(platform_error::failure_text("MFTEnumEx failed", hr));
  // A success with zero entries frees the array, if one was returned, and reports that no hardware
  // encoders exist.
  if (activates == nullptr || count == 0) {
    if (activates != nullptr) CoTaskMemFree(activates);
    return unexpected(std::string(kNoHardwareTransforms));
  }

  std::span<IMFActivate*> entries(activates, count);
  const std::optional<std::uint64_t> adapter = device_adapter(device);
  std::string reason = kNoActivatableTransform;
  std::optional<ChosenTransform> chosen;
  for (IMFActivate* activate : entries) {
    // Null entries are skipped and cannot overwrite the reason.
    if (activate == nullptr) continue;
    const std::string name = friendly_name(activate);
    auto trial = try_candidate(activate, name, device_manager, adapter);
    if (trial) {
      // The remaining candidates are not tried.
      chosen = std::move(trial).value();
      break;
    }
    // Each refusal overwrites the last one and is prefixed by the encoder's name, for example
    // "name: hardware MFT does not report the async model".
    reason = name + ": " + trial.error();
  }
  // The activation objects go with the array; none is shut down.
  for (IMFActivate* activate : entries) {
    // The chosen candidate's activation object is released too. Its transform lives on through the
    // reference held in candidate.transform.
    if (activate != nullptr) activate->Release();
  }
  CoTaskMemFree(activates);

  if (!chosen) return unexpected(std::move(reason));
  return std::move(*chosen);
}

platform_error::HrValue<ComPtr<IMFTransform>> create_software_transform() {
  ComPtr<IMFTransform> transform;
  const HRESULT hr = CoCreateInstance(CLSID_CMSH264EncoderMFT, nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(IMFTransform), transform.put_void());
  // A success that yields a null pointer is treated as a failure.
  return platform_error::require_object(hr, std::move(transform));
}

}  // namespace mf_h264
