// Direct3D 11 of the platform layer: argument checks as the platform makes
// them, texture storage and uploads, the video interfaces and the blit.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform_error/com_ptr.hpp"
#include "support/platform_fixture.hpp"
#include "winapi/d3d11/adapter.hpp"
#include "winapi/d3d11/d3d11_api.hpp"
#include "winapi/d3d11/texture_memory.hpp"
#include "winapi/seams/seams.hpp"

namespace {

using platform_error::ComPtr;

// Default flags for create_device, so the video interfaces are available unless a test asks
// otherwise.
constexpr UINT kVideoFlags = D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;
// A one-entry level list, always passed with count 1.
constexpr D3D_FEATURE_LEVEL kLevel11[] = {D3D_FEATURE_LEVEL_11_0};

// A single-mip, single-slice, single-sample default-usage texture bound as a render target.
// Argument cases change only the field they test.
D3D11_TEXTURE2D_DESC texture_desc(UINT width, UINT height, DXGI_FORMAT format,
                                  UINT bind = D3D11_BIND_RENDER_TARGET) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind;
  return desc;
}

// Progressive 30/1 content in and out. The input and output sizes fix what the enumerator accepts
// for views and processors.
D3D11_VIDEO_PROCESSOR_CONTENT_DESC content_desc(UINT in_w, UINT in_h, UINT out_w, UINT out_h) {
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc{};
  desc.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
  desc.InputFrameRate = {30, 1};
  desc.InputWidth = in_w;
  desc.InputHeight = in_h;
  desc.OutputFrameRate = {30, 1};
  desc.OutputWidth = out_w;
  desc.OutputHeight = out_h;
  desc.Usage = D3D11_VIDEO_USAGE_PLAYBACK_NORMAL;
  return desc;
}

// A plain 2D input view of mip 0 and slice 0, with FourCC 0.
constexpr D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC kInputViewDesc = {
    0, D3D11_VPIV_DIMENSION_TEXTURE2D, {{0, 0}}};
constexpr D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC kOutputViewDesc = {D3D11_VPOV_DIMENSION_TEXTURE2D,
                                                                    {{0}}};

// Reads the texture's own storage at subresource 0. A failed lookup is reported as a test failure
// and the default-constructed TextureMemory is returned.
winapi::d3d11::TextureMemory memory_of(ID3D11Texture2D* texture) {
  winapi::d3d11::TextureMemory memory;
  EXPECT_TRUE(winapi::d3d11::texture_memory(texture, 0, &memory));
  return memory;
}

// Every test must leave no platform object behind.
class D3D11Objects : public test_support::PlatformTest {
 protected:
  // Releases the context and device before the base TearDown runs, so neither is still held when
  // it does.
  void TearDown() override {
    context.reset();
    device.reset();
    PlatformTest::TearDown();
  }

  // Creates a hardware device and its context with the single 11_0 level and D3D11_SDK_VERSION.
  void create_device(UINT flags = kVideoFlags) {
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, flags, kLevel11, 1,
                                D3D11_SDK_VERSION, device.put(), nullptr, context.put()),
              S_OK);
  }

  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
};

// ---------------------------------------------------------------------------
// Device creation

struct CreateCase {
  const char* name;
  D3D_DRIVER_TYPE driver;
  // When true, a made-up non-null module handle is passed with the driver type.
  bool software_module;
  UINT flags;
  // Empty means a null list is passed, so the platform picks from its default list.
  std::vector<D3D_FEATURE_LEVEL> levels;  // empty: no list (the default one)
  bool pass_empty_list;                   // a list pointer with count 0
  UINT sdk;
  HRESULT expected;
};

// gtest uses this to print the case by its name in failure messages.
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

class CreateDeviceArguments : public D3D11Objects,
                              public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateDeviceArguments, AnswersAsDocumented) {
  const CreateCase& c = GetParam();
  // An empty case list becomes a null pointer and count 0, which asks for the default list.
  const D3D_FEATURE_LEVEL* levels = c.levels.empty() ? nullptr : c.levels.data();
  UINT count = static_cast<UINT>(c.levels.size());
  const D3D_FEATURE_LEVEL one = D3D_FEATURE_LEVEL_11_0;
  // Gives a non-null list with count 0, a combination that must be refused.
  if (c.pass_empty_list) levels = &one, count = 0;
  // Any non-null handle; it lets a hardware driver type be paired with a software module, which
  // must be refused.
  HMODULE module = c.software_module ? reinterpret_cast<HMODULE>(0x1000) : nullptr;
  D3D_FEATURE_LEVEL obtained{};

  HRESULT hr = D3D11CreateDevice(nullptr, c.driver, module, c.flags, levels, count, c.sdk,
                                 device.put(), &obtained, context.put());

  EXPECT_EQ(hr, c.expected);
  // Both the device and the context are filled on success and left null on failure.
  EXPECT_EQ(device.get() != nullptr, SUCCEEDED(hr));
  EXPECT_EQ(context.get() != nullptr, SUCCEEDED(hr));
  if (SUCCEEDED(hr)) {
    // 11_0 is the only level ever obtained: the list {12_1, 11_0} succeeds with it, and {11_1,
    // 12_0} gets DXGI_ERROR_UNSUPPORTED.
    EXPECT_EQ(obtained, D3D_FEATURE_LEVEL_11_0);
    EXPECT_EQ(device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);
  }
}

// No enumerator has this value. One unknown entry makes the whole list invalid, even with 11_0
// after it.
const D3D_FEATURE_LEVEL kUnknownLevel = static_cast<D3D_FEATURE_LEVEL>(0x1234);

// The last argument names each instantiation after its case, so the names must be unique and
// usable as identifiers.
INSTANTIATE_TEST_SUITE_P(
    D3D11, CreateDeviceArguments,
    ::testing::Values(
        CreateCase{"ProbeArguments",
                   D3D_DRIVER_TYPE_HARDWARE,
                   false,
                   kVideoFlags,
                   {D3D_FEATURE_LEVEL_11_0},
                   false,
                   7,
                   S_OK},
        CreateCase{"DefaultLevelList", D3D_DRIVER_TYPE_HARDWARE, false, 0, {}, false, 7, S_OK},
        CreateCase{"FirstOfferedLevelWins",
                   D3D_DRIVER_TYPE_HARDWARE,
                   false,
                   0,
                   {D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_11_0},
                   false,
                   7,
                   S_OK},
        CreateCase{"NoOfferedLevel",
                   D3D_DRIVER_TYPE_HARDWARE,
                   false,
                   0,
                   {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_12_0},
                   false,
                   7,
                   DXGI_ERROR_UNSUPPORTED},
        CreateCase{"UnknownLevel",
                   D3D_DRIVER_TYPE_HARDWARE,
                   false,
                   0,
                   {kUnknownLevel, D3D_FEATURE_LEVEL_11_0},
                   false,
                   7,
                   E_INVALIDARG},
        CreateCase{"EmptyLevelList", D3D_DRIVER_TYPE_HARDWARE, false, 0, {}, true, 7, E_INVALIDARG},
        CreateCase{
            "WrongSdkVersion", D3D_DRIVER_TYPE_HARDWARE, false, 0, {}, false, 6, E_INVALIDARG},
        CreateCase{"UnknownDriverWithoutAdapter",
                   D3D_DRIVER_TYPE_UNKNOWN,
                   false,
                   0,
                   {},
                   false,
                   7,
                   E_INVALIDARG},
        CreateCase{"HardwareWithSoftwareModule",
                   D3D_DRIVER_TYPE_HARDWARE,
                   true,
                   0,
                   {},
                   false,
                   7,
                   E_INVALIDARG},
        CreateCase{"SoftwareWithoutModule",
                   D3D_DRIVER_TYPE_SOFTWARE,
                   false,
                   0,
                   {},
                   false,
                   7,
                   E_INVALIDARG},
        CreateCase{"Warp", D3D_DRIVER_TYPE_WARP, false, 0, {}, false, 7, DXGI_ERROR_UNSUPPORTED},
        CreateCase{
            "Reference", D3D_DRIVER_TYPE_REFERENCE, false, 0, {}, false, 7, DXGI_ERROR_UNSUPPORTED},
        CreateCase{"DebugLayerMissing",
                   D3D_DRIVER_TYPE_HARDWARE,
                   false,
                   D3D11_CREATE_DEVICE_DEBUG,
                   {},
                   false,
                   7,
                   DXGI_ERROR_SDK_COMPONENT_MISSING},
        CreateCase{"UnknownFlag",
                   D3D_DRIVER_TYPE_HARDWARE,
                   false,
                   0x40000000u,
                   {},
                   false,
                   7,
                   E_INVALIDARG}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(D3D11Objects, NeitherObjectAskedForOnlyChecksSupport) {
  D3D_FEATURE_LEVEL obtained{};
  // With no device and no context asked for, the call only checks support. It returns S_FALSE and
  // still reports the level.
  EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, kVideoFlags, kLevel11, 1,
                              D3D11_SDK_VERSION, nullptr, &obtained, nullptr),
            S_FALSE);
  EXPECT_EQ(obtained, D3D_FEATURE_LEVEL_11_0);
}

TEST_F(D3D11Objects, ContextAloneKeepsItsDeviceAlive) {
  // Only a context is asked for. It keeps its device, which GetDevice then returns with a
  // reference the fixture releases.
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, kVideoFlags, kLevel11, 1,
                              D3D11_SDK_VERSION, nullptr, nullptr, context.put()),
            S_OK);
  context->GetDevice(device.put());
  ASSERT_NE(device.get(), nullptr);
  ComPtr<ID3D11DeviceContext> again;
  device->GetImmediateContext(again.put());
  // The immediate context the device reports is the same object as the one created with it.
  EXPECT_EQ(again.get(), context.get());
}

TEST_F(D3D11Objects, VideoInterfacesOnlyWithVideoSupport) {
  // Runs once without and once with VIDEO_SUPPORT. The video interfaces must answer only in the
  // second run, while ID3D11Multithread answers in both.
  for (UINT flags : {UINT{D3D11_CREATE_DEVICE_BGRA_SUPPORT}, kVideoFlags}) {
    SCOPED_TRACE(flags);
    create_device(flags);
    const HRESULT expected = (flags & D3D11_CREATE_DEVICE_VIDEO_SUPPORT) ? S_OK : E_NOINTERFACE;
    ComPtr<ID3D11VideoDevice> video_device;
    ComPtr<ID3D11VideoContext> video_context;
    ComPtr<ID3D11Multithread> multithread;
    EXPECT_EQ(device->QueryInterface(IID_ID3D11VideoDevice, video_device.put_void()), expected);
    EXPECT_EQ(context->QueryInterface(IID_ID3D11VideoContext, video_context.put_void()), expected);
    EXPECT_EQ(context->QueryInterface(IID_ID3D11Multithread, multithread.put_void()), S_OK);
    // The identity check runs only in the run where the video device was obtained.
    if (video_device.get() != nullptr) {
      // One object behind both interfaces, as COM identity requires.
      ComPtr<IUnknown> from_device, from_video;
      ASSERT_EQ(device->QueryInterface(IID_IUnknown, from_device.put_void()), S_OK);
      ASSERT_EQ(video_device->QueryInterface(IID_IUnknown, from_video.put_void()), S_OK);
      EXPECT_EQ(from_device.get(), from_video.get());
    }
  }
}

// Every device is also a DXGI device on the machine's one adapter, whose
// LUID is what ties hardware encoder transforms to it.
TEST_F(D3D11Objects, DeviceNamesItsAdapterAndTheAdapterItsLuid) {
  create_device(kVideoFlags);
  ComPtr<IDXGIDevice> dxgi_device;
  ASSERT_EQ(device->QueryInterface(IID_IDXGIDevice, dxgi_device.put_void()), S_OK);
  ComPtr<IDXGIAdapter> adapter;
  ASSERT_EQ(dxgi_device->GetAdapter(adapter.put()), S_OK);
  DXGI_ADAPTER_DESC desc{};
  ASSERT_EQ(adapter->GetDesc(&desc), S_OK);
  const LUID machine = winapi::d3d11::machine_adapter_luid();
  EXPECT_EQ(desc.AdapterLuid.LowPart, machine.LowPart);
  EXPECT_EQ(desc.AdapterLuid.HighPart, machine.HighPart);
  // The machine LUID must not be all zero, so matching it proves more than two empty LUIDs being
  // equal.
  EXPECT_TRUE(machine.LowPart != 0 || machine.HighPart != 0);
  EXPECT_NE(desc.Description[0], u'\0');
  // A null out-pointer is refused with E_INVALIDARG by both GetDesc and GetAdapter.
  EXPECT_EQ(adapter->GetDesc(nullptr), E_INVALIDARG);
  EXPECT_EQ(dxgi_device->GetAdapter(nullptr), E_INVALIDARG);
}

TEST_F(D3D11Objects, MultithreadProtectionReportsThePreviousState) {
  create_device();
  ComPtr<ID3D11Multithread> multithread;
  ASSERT_EQ(context->QueryInterface(IID_ID3D11Multithread, multithread.put_void()), S_OK);
  // SetMultithreadProtected returns the previous setting: off at creation, so FALSE first, then
  // TRUE.
  EXPECT_EQ(multithread->SetMultithreadProtected(TRUE), FALSE);
  EXPECT_EQ(multithread->SetMultithreadProtected(TRUE), TRUE);
  EXPECT_EQ(multithread->GetMultithreadProtected(), TRUE);
  // Enter nests, so two Enters need two Leaves.
  multithread->Enter();
  multithread->Enter();
  multithread->Leave();
  multithread->Leave();
  multithread->Leave();  // unbalanced: ignored
}

// ---------------------------------------------------------------------------
// Textures

struct TextureCase {
  const char* name;
  D3D11_TEXTURE2D_DESC desc;
  HRESULT expected;
};

// Takes the description by value and applies a captureless lambda to that copy, so kBgra and kNv12
// stay unchanged for the other cases.
D3D11_TEXTURE2D_DESC changed(D3D11_TEXTURE2D_DESC desc, void (*change)(D3D11_TEXTURE2D_DESC&)) {
  change(desc);
  return desc;
}

void PrintTo(const TextureCase& c, std::ostream* os) { *os << c.name; }

class CreateTextureArguments : public D3D11Objects,
                               public ::testing::WithParamInterface<TextureCase> {};

TEST_P(CreateTextureArguments, AnswersAsDocumented) {
  create_device();
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&GetParam().desc, nullptr, texture.put()), GetParam().expected);
  // A texture comes back only when the case expects success.
  EXPECT_EQ(texture.get() != nullptr, SUCCEEDED(GetParam().expected));
}

// Both bases are 64x32, even in both directions, so the NV12 base is valid and the odd-size cases
// differ from it by exactly one.
const D3D11_TEXTURE2D_DESC kBgra = texture_desc(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM);
const D3D11_TEXTURE2D_DESC kNv12 = texture_desc(64, 32, DXGI_FORMAT_NV12);

// Only BGRA and NV12 with one mip, one slice and one sample are accepted. 16385 is one past the
// largest allowed width. NV12 needs even sizes because its chroma covers 2x2 pixels.
INSTANTIATE_TEST_SUITE_P(
    D3D11, CreateTextureArguments,
    ::testing::Values(
        TextureCase{"Bgra", kBgra, S_OK}, TextureCase{"Nv12", kNv12, S_OK},
        TextureCase{"ZeroWidth", changed(kBgra, [](auto& d) { d.Width = 0; }), E_INVALIDARG},
        TextureCase{"ZeroHeight", changed(kBgra, [](auto& d) { d.Height = 0; }), E_INVALIDARG},
        TextureCase{"TooWide", changed(kBgra, [](auto& d) { d.Width = 16385; }), E_INVALIDARG},
        TextureCase{"Nv12OddWidth", changed(kNv12, [](auto& d) { d.Width = 63; }), E_INVALIDARG},
        TextureCase{"Nv12OddHeight", changed(kNv12, [](auto& d) { d.Height = 31; }), E_INVALIDARG},
        TextureCase{"OtherFormat",
                    changed(kBgra, [](auto& d) { d.Format = DXGI_FORMAT_R8G8B8A8_UNORM; }),
                    E_INVALIDARG},
        TextureCase{"MipChain", changed(kBgra, [](auto& d) { d.MipLevels = 0; }), E_INVALIDARG},
        TextureCase{"Array", changed(kBgra, [](auto& d) { d.ArraySize = 2; }), E_INVALIDARG},
        TextureCase{"Multisampled", changed(kBgra, [](auto& d) { d.SampleDesc.Count = 4; }),
                    E_INVALIDARG},
        TextureCase{"CpuReadable",
                    changed(kBgra, [](auto& d) { d.CPUAccessFlags = D3D11_CPU_ACCESS_READ; }),
                    E_INVALIDARG},
        TextureCase{"VertexBufferBinding",
                    changed(kBgra, [](auto& d) { d.BindFlags = D3D11_BIND_VERTEX_BUFFER; }),
                    E_INVALIDARG},
        TextureCase{"Staging",
                    changed(kNv12,
                            [](auto& d) {
                              // A valid staging texture: no bind flags and CPU read access.
                              d.Usage = D3D11_USAGE_STAGING;
                              d.BindFlags = 0;
                              d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
                            }),
                    S_OK},
        TextureCase{"StagingBound",
                    changed(kNv12,
                            [](auto& d) {
                              // Keeps the render-target binding, which staging usage does not
                              // allow.
                              d.Usage = D3D11_USAGE_STAGING;
                              d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
                            }),
                    E_INVALIDARG},
        TextureCase{"StagingWithoutCpuAccess",
                    changed(kNv12,
                            [](auto& d) {
                              // Staging without CPU access is refused.
                              d.Usage = D3D11_USAGE_STAGING;
                              d.BindFlags = 0;
                            }),
                    E_INVALIDARG}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(D3D11Objects, TextureCreationPointersAndInitialData) {
  create_device();
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(nullptr, nullptr, texture.put()), E_INVALIDARG);
  // A null out-pointer only checks the description and returns S_FALSE.
  EXPECT_EQ(device->CreateTexture2D(&kBgra, nullptr, nullptr), S_FALSE);  // checks only

  // Padded source rows: 4 pixels wide, pitch 20 bytes.
  const D3D11_TEXTURE2D_DESC small = texture_desc(4, 2, DXGI_FORMAT_B8G8R8A8_UNORM);
  // Two source rows of 20 bytes: 16 bytes of pixels (4 pixels, 4 bytes each) holding 0..15 and
  // 100..115, then 4 padding bytes of 0xEE.
  std::vector<BYTE> source(40, 0xEE);
  for (std::size_t i = 0; i < 16; ++i)
    source[i] = static_cast<BYTE>(i), source[20 + i] = static_cast<BYTE>(100 + i);
  // A pitch of 12 is shorter than a 16-byte row, so it is refused.
  D3D11_SUBRESOURCE_DATA short_pitch{source.data(), 12, 0};
  EXPECT_EQ(device->CreateTexture2D(&small, &short_pitch, texture.put()), E_INVALIDARG);
  // A pitch without data is refused.
  D3D11_SUBRESOURCE_DATA no_bytes{nullptr, 20, 0};
  EXPECT_EQ(device->CreateTexture2D(&small, &no_bytes, texture.put()), E_INVALIDARG);

  D3D11_SUBRESOURCE_DATA padded{source.data(), 20, 0};
  // Storage is packed without padding: pitch 16 and 32 bytes in all. Source byte 20, the value
  // 100, becomes storage byte 16.
  ASSERT_EQ(device->CreateTexture2D(&small, &padded, texture.put()), S_OK);
  const auto memory = memory_of(texture.get());
  ASSERT_EQ(memory.size, 32u);
  EXPECT_EQ(memory.row_pitch, 16u);
  EXPECT_EQ(memory.data[15], 15);
  EXPECT_EQ(memory.data[16], 100);
  EXPECT_EQ(memory.data[31], 115);

  D3D11_TEXTURE2D_DESC got{};
  texture->GetDesc(&got);
  EXPECT_EQ(got.Width, 4u);
  EXPECT_EQ(got.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
}

TEST_F(D3D11Objects, Nv12StorageIsLumaThenInterleavedChroma) {
  create_device();
  const D3D11_TEXTURE2D_DESC desc = texture_desc(4, 4, DXGI_FORMAT_NV12);
  // Pitch 6: 4 luma rows, then 2 chroma rows, each with 2 padding bytes.
  std::vector<BYTE> source(36, 0xEE);
  // Byte (row, col) is 10 * row + col. For example, row 4, col 1 (the first chroma row) holds 41
  // and must land at storage byte 4 * 4 + 1 = 17.
  for (std::size_t row = 0; row < 6; ++row) {
    for (std::size_t col = 0; col < 4; ++col)
      source[row * 6 + col] = static_cast<BYTE>(row * 10 + col);
  }
  D3D11_SUBRESOURCE_DATA data{source.data(), 6, 0};
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, &data, texture.put()), S_OK);
  const auto memory = memory_of(texture.get());
  // 4 luma rows plus 2 chroma rows, each 4 bytes, with the padding dropped: 24 bytes.
  ASSERT_EQ(memory.size, 24u);
  EXPECT_EQ(memory.row_pitch, 4u);
  EXPECT_EQ(memory.format, DXGI_FORMAT_NV12);
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 4; ++col) {
      EXPECT_EQ(memory.data[row * 4 + col], row * 10 + col) << row << "," << col;
    }
  }
}

TEST_F(D3D11Objects, TextureMemoryOnlyForOwnTexturesAtSubresourceZero) {
  create_device();
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&kBgra, nullptr, texture.put()), S_OK);
  winapi::d3d11::TextureMemory memory;
  // texture_memory refuses a null texture and any subresource but 0.
  EXPECT_FALSE(winapi::d3d11::texture_memory(nullptr, 0, &memory));
  EXPECT_FALSE(winapi::d3d11::texture_memory(texture.get(), 1, &memory));
  ASSERT_TRUE(winapi::d3d11::texture_memory(texture.get(), 0, &memory));
  // A texture created without data is zero-filled: 64 * 32 * 4 = 8192 bytes.
  EXPECT_EQ(memory.size, 64u * 32 * 4);
  for (std::size_t i = 0; i < memory.size; ++i) ASSERT_EQ(memory.data[i], 0) << i;
}

// ---------------------------------------------------------------------------
// Uploads

struct UploadCase {
  const char* name;
  bool use_box;
  D3D11_BOX box;
  // Byte 0 of each stored row, at row * 16, since a 4-pixel BGRA row is 16 bytes.
  std::array<BYTE, 4> expected_rows;  // first byte of each of the 4 rows after the upload
  BYTE expected_row1_col1;            // first byte of pixel (1, 1)
};

void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

class Uploads : public D3D11Objects, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(Uploads, WriteTheBoxOrNothing) {
  create_device();
  const D3D11_TEXTURE2D_DESC desc = texture_desc(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM);
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, texture.put()), S_OK);
  // Source rows of 32 bytes; row r holds bytes 10 * (r + 1).
  std::vector<BYTE> source(128);
  for (std::size_t row = 0; row < 4; ++row) {
    // Source rows are 32 bytes, twice a texture row, so an upload must step by the given pitch and
    // not by the row size.
    for (std::size_t i = 0; i < 32; ++i) source[row * 32 + i] = static_cast<BYTE>(10 * (row + 1));
  }
  const UploadCase& c = GetParam();
  // A null box means the whole subresource.
  context->UpdateSubresource(texture.get(), 0, c.use_box ? &c.box : nullptr, source.data(), 32, 0);
  const auto memory = memory_of(texture.get());
  for (std::size_t row = 0; row < 4; ++row)
    EXPECT_EQ(memory.data[row * 16], c.expected_rows[row]) << row;
  // Storage byte 20 is byte 0 of pixel (1, 1): row 1 at 16, plus 4 bytes for column 1.
  EXPECT_EQ(memory.data[16 + 4], c.expected_row1_col1);
}

// Boxes are {left, top, front, right, bottom, back}. For {1, 1, 0, 3, 3, 1}, column 0 stays 0 and
// pixel (1, 1) takes source row 0, value 10. A right or bottom edge of 5 on a 4x4 texture, or left
// equal to right, writes nothing.
INSTANTIATE_TEST_SUITE_P(
    D3D11, Uploads,
    ::testing::Values(UploadCase{"WholeTexture", false, {}, {10, 20, 30, 40}, 20},
                      // Rows 1-2, columns 1-2: the box's first row comes from source row 0.
                      UploadCase{"Box", true, {1, 1, 0, 3, 3, 1}, {0, 0, 0, 0}, 10},
                      UploadCase{"BoxPastRightEdge", true, {1, 1, 0, 5, 3, 1}, {0, 0, 0, 0}, 0},
                      UploadCase{"BoxPastBottom", true, {0, 0, 0, 4, 5, 1}, {0, 0, 0, 0}, 0},
                      UploadCase{"EmptyBox", true, {2, 1, 0, 2, 3, 1}, {0, 0, 0, 0}, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(D3D11Objects, UploadsThatCannotApplyChangeNothing) {
  create_device();
  const D3D11_TEXTURE2D_DESC desc = texture_desc(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM);
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, texture.put()), S_OK);
  std::vector<BYTE> source(64, 0xAB);
  // Each of these four uploads is dropped: no data, subresource 1, a pitch of 8 below the 16-byte
  // row, and no texture.
  context->UpdateSubresource(texture.get(), 0, nullptr, nullptr, 16, 0);  // no data
  context->UpdateSubresource(texture.get(), 1, nullptr, source.data(), 16,
                             0);  // no such subresource
  context->UpdateSubresource(texture.get(), 0, nullptr, source.data(), 8, 0);  // rows overlap
  context->UpdateSubresource(nullptr, 0, nullptr, source.data(), 16, 0);
  // Taken before the last uploads, this view still sees their bytes later, so it reads the
  // texture's live storage and not a copy.
  const auto memory = memory_of(texture.get());
  for (std::size_t i = 0; i < memory.size; ++i) ASSERT_EQ(memory.data[i], 0) << i;

  // The injected fault drops only the next upload. The one after it writes, as the 0xAB check
  // shows.
  winapi::seams::inject_fault("ID3D11DeviceContext::UpdateSubresource", E_FAIL);
  context->UpdateSubresource(texture.get(), 0, nullptr, source.data(), 16, 0);
  EXPECT_EQ(memory.data[0], 0);
  context->UpdateSubresource(texture.get(), 0, nullptr, source.data(), 16, 0);
  EXPECT_EQ(memory.data[0], 0xAB);
}

// ---------------------------------------------------------------------------
// Copies and maps

// A GPU texture reaches the CPU as the platform requires: copied into a
// staging texture, then mapped.
TEST_F(D3D11Objects, StagingCopyAndMapReadWhatTheTextureHolds) {
  create_device();
  const D3D11_TEXTURE2D_DESC desc = texture_desc(4, 4, DXGI_FORMAT_NV12);
  std::vector<BYTE> pixels(24);
  // Values 1 to 24 fill the 4 luma rows and the 2 chroma rows at pitch 4.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<BYTE>(i + 1);
  D3D11_SUBRESOURCE_DATA data{pixels.data(), 4, 0};
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, &data, texture.put()), S_OK);
  // Staging copy of the same size and format: no bindings and CPU read access, as the creation
  // cases require.
  D3D11_TEXTURE2D_DESC staging_desc = desc;
  staging_desc.Usage = D3D11_USAGE_STAGING;
  staging_desc.BindFlags = 0;
  staging_desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;
  ASSERT_EQ(device->CreateTexture2D(&staging_desc, nullptr, staging.put()), S_OK);

  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Each of these three maps is refused: the default-usage texture, write access on a read-only
  // staging texture, and subresource 1.
  EXPECT_EQ(context->Map(texture.get(), 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG)
      << "GPU memory is not mappable";
  EXPECT_EQ(context->Map(staging.get(), 0, D3D11_MAP_WRITE, 0, &mapped), E_INVALIDARG)
      << "no write access";
  EXPECT_EQ(context->Map(staging.get(), 1, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);

  // A null box copies the whole source to (0, 0).
  context->CopySubresourceRegion(staging.get(), 0, 0, 0, 0, texture.get(), 0, nullptr);
  ASSERT_EQ(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  D3D11_MAPPED_SUBRESOURCE again{};
  // A staging texture can be mapped only once at a time; after Unmap it maps again.
  EXPECT_EQ(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &again), E_INVALIDARG)
      << "mapped once at a time";
  ASSERT_NE(mapped.pData, nullptr);
  // The mapped rows are packed at pitch 4, so all 24 bytes compare directly with the source.
  EXPECT_EQ(mapped.RowPitch, 4u);
  const auto* bytes = static_cast<const BYTE*>(mapped.pData);
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 24), pixels);
  context->Unmap(staging.get(), 0);
  EXPECT_EQ(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  context->Unmap(staging.get(), 0);
}

TEST_F(D3D11Objects, CopyRegionsLandWhereAskedAndInvalidCopiesAreDropped) {
  create_device();
  const D3D11_TEXTURE2D_DESC desc = texture_desc(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM);
  std::vector<BYTE> pixels(64);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<BYTE>(i);
  // 4x4 BGRA filled with 0..63 at pitch 16, so each byte's value equals its offset.
  D3D11_SUBRESOURCE_DATA data{pixels.data(), 16, 0};
  ComPtr<ID3D11Texture2D> source;
  ComPtr<ID3D11Texture2D> target;
  ComPtr<ID3D11Texture2D> nv12;
  ASSERT_EQ(device->CreateTexture2D(&desc, &data, source.put()), S_OK);
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, target.put()), S_OK);
  ASSERT_EQ(device->CreateTexture2D(&kNv12, nullptr, nv12.put()), S_OK);

  // Pixel (1, 1) of the source to (2, 3) of the target.
  const D3D11_BOX one_pixel{1, 1, 0, 2, 2, 1};
  context->CopySubresourceRegion(target.get(), 0, 2, 3, 0, source.get(), 0, &one_pixel);
  const auto memory = memory_of(target.get());
  // Source pixel (1, 1) starts at 16 + 4 = 20. Placed at x 2, y 3, it lands at 3 * 16 + 2 * 4 =
  // 56.
  EXPECT_EQ(memory.data[3 * 16 + 2 * 4], 20);  // first byte of source pixel (1, 1)
  EXPECT_EQ(memory.data[0], 0);

  // Past the target's edge, between formats, onto itself: nothing happens.
  context->CopySubresourceRegion(target.get(), 0, 3, 3, 0, source.get(), 0, nullptr);
  context->CopySubresourceRegion(nv12.get(), 0, 0, 0, 0, source.get(), 0, nullptr);
  context->CopySubresourceRegion(source.get(), 0, 0, 0, 0, source.get(), 0, nullptr);
  // Pixel (3, 3) still 0 shows that the overflowing copy wrote none of its first pixel.
  EXPECT_EQ(memory.data[3 * 16 + 3 * 4], 0);
  const auto nv12_memory = memory_of(nv12.get());
  EXPECT_EQ(nv12_memory.data[0], 0);
}

// ---------------------------------------------------------------------------
// Video processor

class VideoProcessing : public D3D11Objects {
 protected:
  // Every test starts with a video device and context, an enumerator and a processor (index 0) for
  // 4x4 to 2x2, a 4x4 BGRA input texture and a 2x2 NV12 output texture.
  void SetUp() override {
    D3D11Objects::SetUp();
    create_device();
    ASSERT_EQ(device->QueryInterface(IID_ID3D11VideoDevice, video_device.put_void()), S_OK);
    ASSERT_EQ(context->QueryInterface(IID_ID3D11VideoContext, video_context.put_void()), S_OK);
    const auto content = content_desc(4, 4, 2, 2);
    ASSERT_EQ(video_device->CreateVideoProcessorEnumerator(&content, enumerator.put()), S_OK);
    ASSERT_EQ(video_device->CreateVideoProcessor(enumerator.get(), 0, processor.put()), S_OK);
    input = make_texture(texture_desc(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM));
    output = make_texture(texture_desc(2, 2, DXGI_FORMAT_NV12));
  }
  // Views go before the textures they name, and everything goes before the base TearDown releases
  // the device.
  void TearDown() override {
    input_view.reset();
    output_view.reset();
    input.reset();
    output.reset();
    processor.reset();
    enumerator.reset();
    video_context.reset();
    video_device.reset();
    D3D11Objects::TearDown();
  }

  // A failed creation is reported as a test failure and the texture comes back empty.
  std::unique_ptr<ComPtr<ID3D11Texture2D>> make_texture(const D3D11_TEXTURE2D_DESC& desc) {
    auto texture = std::make_unique<ComPtr<ID3D11Texture2D>>();
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, texture->put()), S_OK);
    return texture;
  }

  // Kept out of SetUp so the view-checking tests start without views and can create their own.
  void make_views() {
    ASSERT_EQ(video_device->CreateVideoProcessorInputView(input->get(), enumerator.get(),
                                                          &kInputViewDesc, input_view.put()),
              S_OK);
    ASSERT_EQ(video_device->CreateVideoProcessorOutputView(output->get(), enumerator.get(),
                                                           &kOutputViewDesc, output_view.put()),
              S_OK);
  }

  // One enabled stream with just the input view, and no past or future frames.
  D3D11_VIDEO_PROCESSOR_STREAM stream() const {
    D3D11_VIDEO_PROCESSOR_STREAM s{};
    s.Enable = TRUE;
    s.pInputSurface = input_view.get();
    return s;
  }

  ComPtr<ID3D11VideoDevice> video_device;
  ComPtr<ID3D11VideoContext> video_context;
  ComPtr<ID3D11VideoProcessorEnumerator> enumerator;
  ComPtr<ID3D11VideoProcessor> processor;
  std::unique_ptr<ComPtr<ID3D11Texture2D>> input, output;
  ComPtr<ID3D11VideoProcessorInputView> input_view;
  ComPtr<ID3D11VideoProcessorOutputView> output_view;
};

TEST_F(VideoProcessing, EnumeratorAndProcessorChecks) {
  ComPtr<ID3D11VideoProcessorEnumerator> other;
  // A zero in any of the four content sizes is refused.
  for (auto desc : {content_desc(0, 4, 2, 2), content_desc(4, 0, 2, 2), content_desc(4, 4, 0, 2),
                    content_desc(4, 4, 2, 0)}) {
    EXPECT_EQ(video_device->CreateVideoProcessorEnumerator(&desc, other.put()), E_INVALIDARG);
  }
  EXPECT_EQ(video_device->CreateVideoProcessorEnumerator(nullptr, other.put()), E_INVALIDARG);
  ComPtr<ID3D11VideoProcessor> other_processor;
  EXPECT_EQ(video_device->CreateVideoProcessor(nullptr, 0, other_processor.put()), E_INVALIDARG);
  // Processor index 1 is refused for this enumerator.
  EXPECT_EQ(video_device->CreateVideoProcessor(enumerator.get(), 1, other_processor.put()),
            E_INVALIDARG);

  UINT flags = 0;
  ASSERT_EQ(enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_B8G8R8A8_UNORM, &flags), S_OK);
  // The enumerator reports BGRA as input only and NV12 as output only.
  EXPECT_EQ(flags, UINT{D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT});
  ASSERT_EQ(enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_NV12, &flags), S_OK);
  EXPECT_EQ(flags, UINT{D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT});
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC got{};
  ASSERT_EQ(enumerator->GetVideoProcessorContentDesc(&got), S_OK);
  EXPECT_EQ(got.InputWidth, 4u);
  EXPECT_EQ(got.OutputWidth, 2u);
}

TEST_F(VideoProcessing, ViewsNeedTheEnumeratorsSizesAndFormats) {
  auto wrong_size_in = make_texture(texture_desc(8, 4, DXGI_FORMAT_B8G8R8A8_UNORM));
  auto nv12_in = make_texture(texture_desc(4, 4, DXGI_FORMAT_NV12));
  auto wrong_size_out = make_texture(texture_desc(4, 4, DXGI_FORMAT_NV12));
  auto bgra_out = make_texture(texture_desc(2, 2, DXGI_FORMAT_B8G8R8A8_UNORM));
  auto not_a_target =
      make_texture(texture_desc(2, 2, DXGI_FORMAT_NV12, D3D11_BIND_SHADER_RESOURCE));
  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC array_slice = kInputViewDesc;
  array_slice.Texture2D.ArraySlice = 1;
  D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC array_view = kOutputViewDesc;
  array_view.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2DARRAY;

  ComPtr<ID3D11VideoProcessorInputView> in;
  // The input view is refused for a texture of the wrong size (8x4), of the wrong format (NV12),
  // and for the 2x2 output texture.
  for (ID3D11Texture2D* texture : {wrong_size_in->get(), nv12_in->get(), output->get()}) {
    EXPECT_EQ(video_device->CreateVideoProcessorInputView(texture, enumerator.get(),
                                                          &kInputViewDesc, in.put()),
              E_INVALIDARG);
  }
  EXPECT_EQ(video_device->CreateVideoProcessorInputView(nullptr, enumerator.get(), &kInputViewDesc,
                                                        in.put()),
            E_INVALIDARG);
  EXPECT_EQ(
      video_device->CreateVideoProcessorInputView(input->get(), nullptr, &kInputViewDesc, in.put()),
      E_INVALIDARG);
  EXPECT_EQ(video_device->CreateVideoProcessorInputView(input->get(), enumerator.get(), nullptr,
                                                        in.put()),
            E_INVALIDARG);
  EXPECT_EQ(video_device->CreateVideoProcessorInputView(input->get(), enumerator.get(),
                                                        &array_slice, in.put()),
            E_INVALIDARG);
  // No refused call leaves an object behind in the out-pointer.
  EXPECT_EQ(in.get(), nullptr);

  ComPtr<ID3D11VideoProcessorOutputView> out;
  // The output view is refused for a texture of the wrong size (4x4), of the wrong format (BGRA),
  // and for one bound only as a shader resource.
  for (ID3D11Texture2D* texture : {wrong_size_out->get(), bgra_out->get(), not_a_target->get()}) {
    EXPECT_EQ(video_device->CreateVideoProcessorOutputView(texture, enumerator.get(),
                                                           &kOutputViewDesc, out.put()),
              E_INVALIDARG);
  }
  EXPECT_EQ(video_device->CreateVideoProcessorOutputView(output->get(), enumerator.get(),
                                                         &array_view, out.put()),
            E_INVALIDARG);
  EXPECT_EQ(out.get(), nullptr);
  // Without an out-parameter the call only says whether the view is possible.
  EXPECT_EQ(video_device->CreateVideoProcessorOutputView(output->get(), enumerator.get(),
                                                         &kOutputViewDesc, nullptr),
            S_OK);
}

TEST_F(VideoProcessing, BltRejectsStreamsItCannotProcess) {
  make_views();
  ComPtr<ID3D11VideoProcessorInputView> no_view;
  auto disabled = stream();
  disabled.Enable = FALSE;
  auto no_input = stream();
  no_input.pInputSurface = nullptr;
  auto with_past = stream();
  with_past.PastFrames = 1;
  auto good = stream();
  const D3D11_VIDEO_PROCESSOR_STREAM two[2] = {good, good};

  // A blt needs exactly one enabled stream that has an input view and no past frames, plus a
  // processor and an output view; every other case here gets E_INVALIDARG.
  EXPECT_EQ(video_context->VideoProcessorBlt(processor.get(), output_view.get(), 0, 1, &disabled),
            E_INVALIDARG);
  EXPECT_EQ(video_context->VideoProcessorBlt(processor.get(), output_view.get(), 0, 1, &no_input),
            E_INVALIDARG);
  EXPECT_EQ(video_context->VideoProcessorBlt(processor.get(), output_view.get(), 0, 1, &with_past),
            E_INVALIDARG);
  EXPECT_EQ(video_context->VideoProcessorBlt(processor.get(), output_view.get(), 0, 0, &good),
            E_INVALIDARG);
  EXPECT_EQ(video_context->VideoProcessorBlt(processor.get(), output_view.get(), 0, 2, two),
            E_INVALIDARG);
  EXPECT_EQ(video_context->VideoProcessorBlt(processor.get(), output_view.get(), 0, 1, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(video_context->VideoProcessorBlt(nullptr, output_view.get(), 0, 1, &good),
            E_INVALIDARG);
  EXPECT_EQ(video_context->VideoProcessorBlt(processor.get(), nullptr, 0, 1, &good), E_INVALIDARG);
  EXPECT_EQ(video_context->VideoProcessorBlt(processor.get(), output_view.get(), 0, 1, &good),
            S_OK);
}

TEST_F(VideoProcessing, BltScalesAndConvertsInPlace) {
  make_views();
  // Left half white, right half black, at 4x4: the 2x2 output has a white
  // and a black column, and chroma stays neutral.
  auto in_memory = memory_of(input->get());
  for (UINT y = 0; y < 4; ++y) {
    for (UINT x = 0; x < 4; ++x) {
      BYTE* pixel = in_memory.data + y * in_memory.row_pitch + x * 4;
      // Columns 0 and 1 are white and columns 2 and 3 black, so each output pixel covers 2x2 input
      // pixels of one colour.
      const BYTE level = x < 2 ? 255 : 0;
      pixel[0] = pixel[1] = pixel[2] = level;
      pixel[3] = 255;
    }
  }
  const auto s = stream();
  ASSERT_EQ(video_context->VideoProcessorBlt(processor.get(), output_view.get(), 0, 1, &s), S_OK);
  const auto out = memory_of(output->get());
  // Limited-range luma: white becomes 235 and black 16, in both output rows (bytes 0 and 1, then 2
  // and 3). The one chroma row follows at byte 4.
  EXPECT_NEAR(out.data[0], 235, 1);
  EXPECT_NEAR(out.data[1], 16, 1);
  EXPECT_NEAR(out.data[2], 235, 1);
  EXPECT_NEAR(out.data[3], 16, 1);
  EXPECT_NEAR(out.data[4], 128, 1);  // U
  EXPECT_NEAR(out.data[5], 128, 1);  // V
}

TEST_F(VideoProcessing, ViewsFromAnotherProcessorsEnumeratorAreRefused) {
  // A processor for 8x8 -> 2x2 cannot read the 4x4 input view.
  const auto content = content_desc(8, 8, 2, 2);
  ComPtr<ID3D11VideoProcessorEnumerator> other_enumerator;
  ComPtr<ID3D11VideoProcessor> other_processor;
  ASSERT_EQ(video_device->CreateVideoProcessorEnumerator(&content, other_enumerator.put()), S_OK);
  ASSERT_EQ(video_device->CreateVideoProcessor(other_enumerator.get(), 0, other_processor.put()),
            S_OK);
  make_views();
  const auto s = stream();
  EXPECT_EQ(video_context->VideoProcessorBlt(other_processor.get(), output_view.get(), 0, 1, &s),
            E_INVALIDARG);
}

TEST_F(VideoProcessing, ObjectsOfAnotherDeviceAreRefused) {
  ComPtr<ID3D11Device> other_device;
  ComPtr<ID3D11DeviceContext> other_context;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, kVideoFlags, kLevel11, 1,
                              D3D11_SDK_VERSION, other_device.put(), nullptr, other_context.put()),
            S_OK);
  ComPtr<ID3D11Texture2D> foreign;
  const auto desc = texture_desc(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM);
  ASSERT_EQ(other_device->CreateTexture2D(&desc, nullptr, foreign.put()), S_OK);
  // A texture from a second device is refused even though its size and format match the
  // enumerator.
  EXPECT_EQ(video_device->CreateVideoProcessorInputView(foreign.get(), enumerator.get(),
                                                        &kInputViewDesc, input_view.put()),
            E_INVALIDARG);
}

}  // namespace
