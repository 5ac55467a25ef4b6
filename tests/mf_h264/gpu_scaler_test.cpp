// The GPU scaler: its colour conversion and scaling are right (checked
// against BT.601 computed here), its ring order, and what each failing step
// reports and leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "mf_h264/gpu_scaler.hpp"
#include "mf_h264/h264_encoder.hpp"
#include "platform_error/hresult_error.hpp"
#include "support/encoder_fixture.hpp"
#include "support/platform_fixture.hpp"

namespace {

using platform_error::ComPtr;
using platform_error::HresultError;
using test_support::kProbeConfig;

// 1920 by 1080 is scaled to 1280 by 720, a factor of 1.5 on each axis; the ramp test's source_x
// and source_y rely on that single factor.
constexpr UINT kCaptureWidth = kProbeConfig.capture_width;    // 1920
constexpr UINT kCaptureHeight = kProbeConfig.capture_height;  // 1080
constexpr UINT kEncodeWidth = kProbeConfig.encode_width;      // 1280
constexpr UINT kEncodeHeight = kProbeConfig.encode_height;    // 720

// The probe's configuration at other sizes.
mf_h264::EncoderConfig config_for(UINT capture_w, UINT capture_h, UINT encode_w, UINT encode_h) {
  // Starts from a copy of the probe configuration, so every field other than the four sizes keeps
  // the probe's value.
  mf_h264::EncoderConfig config = kProbeConfig;
  config.capture_width = capture_w;
  config.capture_height = capture_h;
  config.encode_width = encode_w;
  config.encode_height = encode_h;
  return config;
}

// BT.601 from full-range RGB to limited-range YCbCr, in real numbers.
struct Yuv {
  // Real numbers, not rounded bytes, so the tests can compare within a tolerance of a few levels.
  double y, u, v;
};
// Luma uses the BT.601 weights on 0..255 inputs. Luma maps into 16..235 through 219/255, and B−Y
// and R−Y, scaled by 0.564 and 0.713, map around 128 through 224/255. White gives luma 255, so y =
// 235 and u = v = 128. Red gives luma 76.245, so y ≈ 81.5 and v ≈ 240.0.
Yuv bt601_limited(double r, double g, double b) {
  const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
  return {16.0 + 219.0 * luma / 255.0, 128.0 + 224.0 * 0.564 * (b - luma) / 255.0,
          128.0 + 224.0 * 0.713 * (r - luma) / 255.0};
}

// Builds the whole message the code under test is expected to report: the context, a colon, then
// HresultError's display text for hr. The tests compare complete strings.
std::string error_text(const char* context, HRESULT hr) {
  return std::string(context) + ": " + HresultError::from_hresult(hr).display();
}

// A BGRA frame in memory, uploaded the way the probe uploads it.
class Frame {
 public:
  // The size is widened to size_t before multiplying, so width*height*4 cannot overflow UINT. The
  // vector starts zero-filled.
  Frame(UINT width, UINT height)
      : width_(width), height_(height), bytes_(std::size_t{width} * height * 4) {}

  // Calls colour once per pixel, row by row, with a pointer to that pixel's four bytes, which the
  // tests fill in B, G, R, A order.
  template <class Colour>  // Colour(x, y, BYTE* bgra)
  void paint(Colour colour) {
    for (UINT y = 0; y < height_; ++y) {
      // Rows are packed with no padding, at offset (y*width + x)*4, which is what the width*4 row
      // pitch in upload assumes.
      for (UINT x = 0; x < width_; ++x) colour(x, y, &bytes_[(std::size_t{y} * width_ + x) * 4]);
    }
  }
  // Copies the whole frame into subresource 0 through the immediate context. The depth pitch is 0
  // because the texture is 2D. The texture is expected to have this frame's width and height and
  // four bytes per pixel.
  void upload(ID3D11Device* device, ID3D11Texture2D* texture) const {
    ComPtr<ID3D11DeviceContext> context;
    device->GetImmediateContext(context.put());
    context->UpdateSubresource(texture, 0, nullptr, bytes_.data(), width_ * 4, 0);
  }

 private:
  // bytes_ holds width_*height_*4 BGRA bytes, row after row.
  UINT width_, height_;
  std::vector<BYTE> bytes_;
};

// The NV12 bytes a sample carries, read through its buffer as the transform reads them.
std::vector<BYTE> nv12_of(IMFSample* sample, DWORD* current_length = nullptr) {
  ComPtr<IMFMediaBuffer> buffer;
  // EXPECT rather than ASSERT, because gtest allows ASSERT only in functions returning void. A
  // failure is recorded and the helper goes on.
  EXPECT_EQ(sample->GetBufferByIndex(0, buffer.put()), S_OK);
  BYTE* data = nullptr;
  DWORD max_length = 0, length = 0;
  // Only the current length is copied, not the maximum. For 1280 by 720 NV12 that is 921,600 luma
  // bytes plus 460,800 interleaved chroma bytes, 1,382,400 in all.
  EXPECT_EQ(buffer->Lock(&data, &max_length, &length), S_OK);
  std::vector<BYTE> bytes(data, data + length);
  (void)buffer->Unlock();
  if (current_length != nullptr) *current_length = length;
  return bytes;
}

class GpuScalerTest : public test_support::PlatformTest {
 protected:
  // Each test gets a fresh device with video support. An ASSERT failure in SetUp stops the test
  // before its body runs.
  void SetUp() override {
    PlatformTest::SetUp();
    device = test_support::make_video_device();
    ASSERT_TRUE(device);
  }
  // Releases in the reverse order of creation: the source texture, then the device, then the
  // platform fixture.
  void TearDown() override {
    source.reset();
    device.reset();
    PlatformTest::TearDown();
  }

  // The BGRA source texture is made at the configuration's capture size and kept in the fixture,
  // so later uploads and convert calls use it. A failed creation is recorded together with its
  // error text.
  mf_h264::GpuScaler make_scaler(const mf_h264::EncoderConfig& config = kProbeConfig) {
    source =
        test_support::make_bgra_texture(device.get(), config.capture_width, config.capture_height);
    auto scaler = mf_h264::create_gpu_scaler(device.get(), config);
    EXPECT_TRUE(scaler) << scaler.error();
    return std::move(scaler).value();
  }

  // The slots' samples as made; a handed-out sample is not in its slot.
  static std::vector<IMFSample*> slot_samples(const mf_h264::GpuScaler& scaler) {
    // Keeps raw pointers only, in ring order. The tests compare identities and need no references
    // of their own.
    std::vector<IMFSample*> samples;
    for (const mf_h264::ScalerSlot& slot : scaler.slots) samples.push_back(slot.sample.get());
    return samples;
  }

  // Converts the fixture's source once. On failure the test is marked failed and an empty pointer
  // comes back, so callers can ASSERT on it.
  ComPtr<IMFSample> convert(mf_h264::GpuScaler& scaler) {
    auto sample = mf_h264::scale_and_convert(scaler, source.get());
    EXPECT_TRUE(sample) << sample.error();
    return sample ? std::move(sample).value() : ComPtr<IMFSample>();
  }

  // device is made in SetUp, but source only in make_scaler, so a test must call make_scaler
  // before uploading.
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11Texture2D> source;
};

// ---------------------------------------------------------------------------
// Conversion

struct SolidCase {
  const char* name;
  BYTE r, g, b;
};

// gtest prints parameters through PrintTo. Printing the name keeps failure messages readable
// instead of a byte dump.
void PrintTo(const SolidCase& c, std::ostream* os) { *os << c.name; }

class SolidColours : public GpuScalerTest, public ::testing::WithParamInterface<SolidCase> {};

// A flat picture stays flat under any scaling filter, so every Y byte and every chroma pair must
// be within two levels of the reference.
TEST_P(SolidColours, ComeOutAsBt601LimitedRange) {
  const SolidCase& c = GetParam();
  mf_h264::GpuScaler scaler = make_scaler();
  Frame frame(kCaptureWidth, kCaptureHeight);
  // Written in the byte order of the BGRA texture, with opaque alpha.
  frame.paint([&](UINT, UINT, BYTE* p) { p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255; });
  frame.upload(device.get(), source.get());

  ComPtr<IMFSample> sample = convert(scaler);
  ASSERT_TRUE(sample);
  DWORD length = 0;
  const std::vector<BYTE> nv12 = nv12_of(sample.get(), &length);
  // 1280*720 luma bytes plus 640*360 chroma pairs of two bytes each: 921,600 + 460,800.
  ASSERT_EQ(length, 1'382'400u);

  const Yuv expected = bt601_limited(c.r, c.g, c.b);
  const std::size_t luma = std::size_t{kEncodeWidth} * kEncodeHeight;
  for (std::size_t i = 0; i < luma; ++i) {
    ASSERT_NEAR(nv12[i], expected.y, 2.0) << "Y at " << i;
  }
  // In NV12 the chroma plane follows the luma plane as interleaved U, V pairs, so the loop steps
  // by two.
  for (std::size_t i = luma; i < nv12.size(); i += 2) {
    ASSERT_NEAR(nv12[i], expected.u, 2.0) << "U at " << i;
    ASSERT_NEAR(nv12[i + 1], expected.v, 2.0) << "V at " << i;
  }
}

// Each instance is named after SolidCase::name, for example
// GpuScaler/SolidColours.ComeOutAsBt601LimitedRange/Red.
INSTANTIATE_TEST_SUITE_P(GpuScaler, SolidColours,
                         ::testing::Values(SolidCase{"White", 255, 255, 255},
                                           SolidCase{"Black", 0, 0, 0}, SolidCase{"Red", 255, 0, 0},
                                           SolidCase{"Green", 0, 255, 0},
                                           SolidCase{"Blue", 0, 0, 255},
                                           SolidCase{"Orange", 255, 128, 0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Three different ramps, one per channel, so that a crop, a swapped channel
// or a mirrored axis shows as a large error. Each ramp is linear, so any
// centred downscaling filter gives its value at the centre of the
// destination pixel: the reference needs no filter of its own.
double ramp_r(double x, double) { return 255.0 * x / (kCaptureWidth - 1); }
// Runs from 0 on the top row to 255 on row 1079.
double ramp_g(double, double y) { return 255.0 * y / (kCaptureHeight - 1); }
// Runs from 0 at the top-left to 255 at the bottom-right. The centre (959.5, 539.5) gives
// 1499/2998 of 255, which is 127.5.
double ramp_b(double x, double y) { return 255.0 * (x + y) / (kCaptureWidth + kCaptureHeight - 2); }

TEST_F(GpuScalerTest, RampIsScaledAndConvertedLikeTheReference) {
  mf_h264::GpuScaler scaler = make_scaler();
  Frame frame(kCaptureWidth, kCaptureHeight);
  frame.paint([](UINT x, UINT y, BYTE* p) {
    // Each channel is rounded to the nearest byte, so the uploaded picture differs from the
    // real-valued ramp by at most half a level.
    p[0] = static_cast<BYTE>(std::lround(ramp_b(x, y)));
    p[1] = static_cast<BYTE>(std::lround(ramp_g(x, y)));
    p[2] = static_cast<BYTE>(std::lround(ramp_r(x, y)));
    p[3] = 255;
  });
  frame.upload(device.get(), source.get());

  ComPtr<IMFSample> sample = convert(scaler);
  ASSERT_TRUE(sample);
  const std::vector<BYTE> nv12 = nv12_of(sample.get());
  ASSERT_EQ(nv12.size(), 1'382'400u);

  // Both factors are 1.5 at the probe sizes.
  const double sx = double{kCaptureWidth} / kEncodeWidth;
  const double sy = double{kCaptureHeight} / kEncodeHeight;
  // Source position of the centre of a destination area `span` pixels wide.
  auto source_x = [&](double ox, double span) { return (ox + span / 2) * sx - 0.5; };
  // A destination area starting at o and span pixels wide has its centre at o + span/2.
  // Multiplying by the scale and subtracting half a source pixel gives a source pixel index. For
  // ox = 0 and span 1: 0.5*1.5 − 0.5 = 0.25.
  auto source_y = [&](double oy, double span) { return (oy + span / 2) * sy - 0.5; };

  double y_error = 0, chroma_error = 0, worst = 0;
  for (UINT oy = 0; oy < kEncodeHeight; ++oy) {
    for (UINT ox = 0; ox < kEncodeWidth; ++ox) {
      const double x = source_x(ox, 1), y = source_y(oy, 1);
      const Yuv want = bt601_limited(ramp_r(x, y), ramp_g(x, y), ramp_b(x, y));
      // The Y plane is read row-major with a stride of the encode width. The absolute error feeds
      // both the mean and the worst case.
      const double error = std::abs(nv12[std::size_t{oy} * kEncodeWidth + ox] - want.y);
      y_error += error;
      worst = std::max(worst, error);
    }
  }
  // Chroma starts right after the width*height luma bytes.
  const BYTE* uv = nv12.data() + std::size_t{kEncodeWidth} * kEncodeHeight;
  for (UINT cy = 0; cy < kEncodeHeight / 2; ++cy) {
    for (UINT cx = 0; cx < kEncodeWidth / 2; ++cx) {
      // A chroma sample covers 2x2 destination pixels.
      const double x = source_x(2.0 * cx, 2), y = source_y(2.0 * cy, 2);
      // Pair (cx, cy) covers destination pixels 2cx and 2cx+1, so its centre is 2cx+1. For cx = 0
      // the source x is 1*1.5 − 0.5 = 1.0.
      const Yuv want = bt601_limited(ramp_r(x, y), ramp_g(x, y), ramp_b(x, y));
      // A chroma row holds width/2 pairs, which is width bytes, so row cy starts at cy*width and
      // pair cx at 2*cx.
      const BYTE* pair = uv + std::size_t{cy} * kEncodeWidth + 2 * cx;
      chroma_error += std::abs(pair[0] - want.u) + std::abs(pair[1] - want.v);
      worst = std::max({worst, std::abs(pair[0] - want.u), std::abs(pair[1] - want.v)});
    }
  }
  // A crop, a mirrored axis, swapped channels, full-range or BT.709 output
  // all miss by ten levels or more somewhere. Rounding of the filter weights
  // leaves about one level of darkening, hence the margin.
  const double pixels = double{kEncodeWidth} * kEncodeHeight;
  // pixels/4 chroma samples with two components each make pixels/2 values, so both means are per
  // component.
  EXPECT_LT(y_error / pixels, 1.5);
  EXPECT_LT(chroma_error / (pixels / 2), 1.5);
  EXPECT_LE(worst, 4.0);
}

TEST_F(GpuScalerTest, EqualCaptureAndEncodeSizesStillConvert) {
  mf_h264::GpuScaler scaler = make_scaler(config_for(64, 32, 64, 32));
  Frame frame(64, 32);
  frame.paint([](UINT, UINT, BYTE* p) { p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255; });
  frame.upload(device.get(), source.get());

  ComPtr<IMFSample> sample = convert(scaler);
  ASSERT_TRUE(sample);
  const std::vector<BYTE> nv12 = nv12_of(sample.get());
  // 3072 bytes: 2048 of luma and 1024 of chroma.
  ASSERT_EQ(nv12.size(), 64u * 32 * 3 / 2);
  const Yuv red = bt601_limited(255, 0, 0);
  EXPECT_NEAR(nv12[0], red.y, 2.0);
  // Index 2048 is the first U byte and 2049 the first V byte.
  EXPECT_NEAR(nv12[64 * 32], red.u, 2.0);
  EXPECT_NEAR(nv12[64 * 32 + 1], red.v, 2.0);
}

// ---------------------------------------------------------------------------
// Shape and ring

TEST_F(GpuScalerTest, DescribesTheProcessorAndSlotsFromTheConfiguration) {
  // One 1280 by 720 NV12 frame is 1,382,400 bytes. The counter starts at zero, before any
  // conversion.
  mf_h264::GpuScaler scaler = make_scaler();
  EXPECT_EQ(scaler.nv12_frame_size, 1'382'400u);
  EXPECT_EQ(scaler.frame_counter, 0u);

  D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
  // Reads back the description the enumerator was made with: capture size in, encode size out,
  // progressive, at 30/1.
  ASSERT_EQ(scaler.processor_enumerator->GetVideoProcessorContentDesc(&content), S_OK);
  EXPECT_EQ(content.InputFrameFormat, D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
  EXPECT_EQ(content.InputWidth, kCaptureWidth);
  EXPECT_EQ(content.InputHeight, kCaptureHeight);
  EXPECT_EQ(content.OutputWidth, kEncodeWidth);
  EXPECT_EQ(content.OutputHeight, kEncodeHeight);
  EXPECT_EQ(content.InputFrameRate.Numerator, 30u);
  EXPECT_EQ(content.InputFrameRate.Denominator, 1u);
  EXPECT_EQ(content.OutputFrameRate.Numerator, 30u);
  EXPECT_EQ(content.Usage, D3D11_VIDEO_USAGE_PLAYBACK_NORMAL);

  // Every slot's output view must lead to an NV12 render-target texture of the encode size, and
  // its sample must carry exactly one buffer.
  ASSERT_EQ(scaler.slots.size(), mf_h264::kScalerRingLength);
  for (const mf_h264::ScalerSlot& slot : scaler.slots) {
    ComPtr<ID3D11Resource> resource;
    // GetResource hands back the texture behind the view, holding a reference in resource.
    slot.output_view->GetResource(resource.put());
    auto texture = platform_error::query_interface<ID3D11Texture2D>(resource);
    ASSERT_TRUE(texture);
    D3D11_TEXTURE2D_DESC desc{};
    (*texture)->GetDesc(&desc);
    EXPECT_EQ(desc.Width, kEncodeWidth);
    EXPECT_EQ(desc.Height, kEncodeHeight);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_NV12);
    EXPECT_EQ(desc.BindFlags, UINT{D3D11_BIND_RENDER_TARGET});
    DWORD buffers = 0;
    ASSERT_EQ(slot.sample->GetBufferCount(&buffers), S_OK);
    EXPECT_EQ(buffers, 1u);
  }
}

TEST_F(GpuScalerTest, FramesUseTheSlotsInRingOrder) {
  mf_h264::GpuScaler scaler = make_scaler();
  // Identities are taken before any frame, since a handed-out sample is not in its slot.
  const std::vector<IMFSample*> made = slot_samples(scaler);
  std::vector<IMFSample*> returned;
  // Each sample is let go at once, so it is back in its slot's keeping.
  for (int i = 0; i < 7; ++i) returned.push_back(convert(scaler).get());
  // The expectation assumes three slots: frame i uses slot i mod 3, that is 0, 1, 2, 0, 1, 2, 0.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(returned[i], made[i % 3]) << i;
  EXPECT_EQ(returned[3], returned[0]);
  // Seven successful frames give seven.
  EXPECT_EQ(scaler.frame_counter, 7u);
}

// A slot whose sample is still held (by the transform) is never converted
// into: the frame fails without advancing, and the slot serves again once
// its sample is let go.
TEST_F(GpuScalerTest, SlotStillHeldIsNotConvertedInto) {
  mf_h264::GpuScaler scaler = make_scaler();
  std::vector<ComPtr<IMFSample>> held;
  // Holding all three samples keeps every slot busy, including slot 0, which is due next.
  for (int i = 0; i < 3; ++i) held.push_back(convert(scaler));
  EXPECT_FALSE(mf_h264::next_slot_released(scaler));
  auto refused = mf_h264::scale_and_convert(scaler, source.get());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "GPU scaler slot still held by the H.264 encoder");
  // The refusal leaves the counter at 3, so the ring has not moved past the held slot.
  EXPECT_EQ(scaler.frame_counter, 3u);

  IMFSample* const first = held[0].get();
  // Dropping the only reference the test holds lets slot 0 serve again, with the same sample.
  held[0].reset();
  EXPECT_TRUE(mf_h264::next_slot_released(scaler));
  EXPECT_EQ(convert(scaler).get(), first);
  EXPECT_EQ(scaler.frame_counter, 4u);
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(GpuScalerTest, DeviceWithoutVideoSupportIsRefused) {
  // make_video_device(false) gives a device without video support. The failed query is reported as
  // E_NOINTERFACE under the ID3D11VideoDevice context.
  auto plain = test_support::make_video_device(false);
  auto scaler = mf_h264::create_gpu_scaler(plain.get(), kProbeConfig);
  ASSERT_FALSE(scaler);
  EXPECT_EQ(scaler.error(), error_text("ID3D11VideoDevice", E_NOINTERFACE));
}

// One injected fault. op names the call, nth is which call of it is hit, and hr is what a failing
// call returns. When missing_object is set the call instead succeeds without an object. expected
// is the whole error text.
struct CreationFault {
  const char* op;
  bool missing_object;  // succeeds without an object instead of failing
  unsigned nth;
  HRESULT hr;
  std::string expected;
};

void PrintTo(const CreationFault& c, std::ostream* os) {
  *os << c.op << (c.missing_object ? " without object" : " fails") << " at call " << c.nth;
}

class CreationFailures : public GpuScalerTest,
                         public ::testing::WithParamInterface<CreationFault> {};

TEST_P(CreationFailures, ReportTheStepAndReleaseEverything) {
  const CreationFault& c = GetParam();
  // Equality after the failure shows that every object made before the fault was released.
  const long live_before = winapi::seams::live_objects();
  if (c.missing_object) {
    winapi::seams::inject_missing_object(c.op, c.nth);
  } else {
    winapi::seams::inject_fault(c.op, c.hr, c.nth);
  }

  auto scaler = mf_h264::create_gpu_scaler(device.get(), kProbeConfig);

  ASSERT_FALSE(scaler);
  EXPECT_EQ(scaler.error(), c.expected);
  EXPECT_EQ(winapi::seams::live_objects(), live_before);
}

// Expected text for a call that succeeded but left its output empty, with context added to
// HresultError::empty_error().
std::string empty_error_text(const char* context) {
  return platform_error::with_context(context, HresultError::empty_error());
}

// nth above 1 reaches the objects of later slots. Both QueryInterface steps report a missing
// object as E_POINTER under their context. Other steps use the empty-error text or a message of
// their own.
INSTANTIATE_TEST_SUITE_P(
    GpuScaler, CreationFailures,
    ::testing::Values(
        CreationFault{"QueryInterface(ID3D11VideoDevice)", false, 1, E_NOINTERFACE,
                      error_text("ID3D11VideoDevice", E_NOINTERFACE)},
        CreationFault{"QueryInterface(ID3D11VideoDevice)", true, 1, S_OK,
                      error_text("ID3D11VideoDevice", E_POINTER)},
        CreationFault{"ID3D11Device::GetImmediateContext", true, 1, S_OK,
                      empty_error_text("GetImmediateContext")},
        CreationFault{"QueryInterface(ID3D11VideoContext)", false, 1, E_NOINTERFACE,
                      error_text("ID3D11VideoContext", E_NOINTERFACE)},
        CreationFault{"QueryInterface(ID3D11VideoContext)", true, 1, S_OK,
                      error_text("ID3D11VideoContext", E_POINTER)},
        CreationFault{"ID3D11VideoDevice::CreateVideoProcessorEnumerator", false, 1, E_INVALIDARG,
                      error_text("CreateVideoProcessorEnumerator", E_INVALIDARG)},
        CreationFault{"ID3D11VideoDevice::CreateVideoProcessorEnumerator", true, 1, S_OK,
                      empty_error_text("CreateVideoProcessorEnumerator")},
        CreationFault{"ID3D11VideoDevice::CreateVideoProcessor", false, 1, E_OUTOFMEMORY,
                      error_text("CreateVideoProcessor", E_OUTOFMEMORY)},
        CreationFault{"ID3D11VideoDevice::CreateVideoProcessor", true, 1, S_OK,
                      empty_error_text("CreateVideoProcessor")},
        CreationFault{"ID3D11Device::CreateTexture2D", false, 1, E_OUTOFMEMORY,
                      error_text("NV12 CreateTexture2D", E_OUTOFMEMORY)},
        CreationFault{"ID3D11Device::CreateTexture2D", true, 2, S_OK, "NV12 texture missing"},
        CreationFault{"ID3D11VideoDevice::CreateVideoProcessorOutputView", false, 2, E_INVALIDARG,
                      error_text("CreateVideoProcessorOutputView", E_INVALIDARG)},
        CreationFault{"ID3D11VideoDevice::CreateVideoProcessorOutputView", true, 3, S_OK,
                      "output view missing"},
        CreationFault{"MFCreateDXGISurfaceBuffer", false, 3, E_INVALIDARG,
                      error_text("NV12 MFCreateDXGISurfaceBuffer", E_INVALIDARG)},
        CreationFault{"MFCreateDXGISurfaceBuffer", true, 1, S_OK,
                      empty_error_text("NV12 MFCreateDXGISurfaceBuffer")},
        CreationFault{"MFCreateTrackedSample", false, 2, E_OUTOFMEMORY,
                      error_text("MFCreateTrackedSample", E_OUTOFMEMORY)},
        CreationFault{"MFCreateTrackedSample", true, 3, S_OK,
                      empty_error_text("MFCreateTrackedSample")},
        CreationFault{"IMFSample::AddBuffer", false, 3, E_FAIL, error_text("AddBuffer", E_FAIL)}),
    [](const auto& param_info) {
      // Test names allow only letters, digits and underscores. "::" and parentheses become
      // underscores, then the mode and call number are added, giving for example
      // ID3D11Device__CreateTexture2D_missing_2.
      std::string name = param_info.param.op;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name + (param_info.param.missing_object ? "_missing_" : "_fails_") +
             std::to_string(param_info.param.nth);
    });

// The second blit fails. The first frame uses slot 0, the failed one uses up slot 1, and the third
// lands in slot 2.
TEST_F(GpuScalerTest, BlitFailureFailsOneFrameAndTheNextUsesTheNextSlot) {
  mf_h264::GpuScaler scaler = make_scaler();
  winapi::seams::inject_fault("ID3D11VideoContext::VideoProcessorBlt", E_FAIL, 2);

  const std::vector<IMFSample*> made = slot_samples(scaler);
  ComPtr<IMFSample> first = convert(scaler);
  // The count is taken after the first frame, so equality after the failure shows that the failed
  // frame's input view was released.
  const long live_before = winapi::seams::live_objects();
  auto failed = mf_h264::scale_and_convert(scaler, source.get());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), error_text("VideoProcessorBlt", E_FAIL));
  EXPECT_EQ(winapi::seams::live_objects(), live_before);  // the input view is gone

  ComPtr<IMFSample> third = convert(scaler);
  EXPECT_EQ(first.get(), made[0]);
  EXPECT_EQ(third.get(), made[2]);
}

// A failed input view comes before any slot is used, so the counter stays 0 and the next good
// frame still takes slot 0.
TEST_F(GpuScalerTest, InputViewFailureKeepsTheSlot) {
  mf_h264::GpuScaler scaler = make_scaler();
  const char* op = "ID3D11VideoDevice::CreateVideoProcessorInputView";
  winapi::seams::inject_fault(op, E_INVALIDARG, 1);
  auto failed = mf_h264::scale_and_convert(scaler, source.get());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), error_text("CreateVideoProcessorInputView", E_INVALIDARG));

  // This time the view call succeeds without an object, which is reported by its own message
  // rather than an HRESULT.
  winapi::seams::inject_missing_object(op, 1);
  auto missing = mf_h264::scale_and_convert(scaler, source.get());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "input view missing");

  EXPECT_EQ(scaler.frame_counter, 0u);
  IMFSample* const slot0 = scaler.slots[0].sample.get();
  EXPECT_EQ(convert(scaler).get(), slot0);
}

// A 640 by 360 source and a null source both fail at input-view creation with E_INVALIDARG, before
// any blit.
TEST_F(GpuScalerTest, SourceOfTheWrongSizeIsAnErrorNotACrash) {
  mf_h264::GpuScaler scaler = make_scaler();
  auto small = test_support::make_bgra_texture(device.get(), 640, 360);
  auto result = mf_h264::scale_and_convert(scaler, small.get());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), error_text("CreateVideoProcessorInputView", E_INVALIDARG));
  auto null_source = mf_h264::scale_and_convert(scaler, nullptr);
  ASSERT_FALSE(null_source);
  EXPECT_EQ(null_source.error(), error_text("CreateVideoProcessorInputView", E_INVALIDARG));
}

}  // namespace
