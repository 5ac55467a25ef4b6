// Memory buffers and samples: lengths, times, contiguous conversion and
// copies; start-up; and the fault seam of a creation function.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform_error/com_ptr.hpp"
#include "support/platform_fixture.hpp"
#include "winapi/windows_api.hpp"

namespace {

using platform_error::ComPtr;

// Fixture whose helpers build memory buffers with known contents and read back a buffer's current
// bytes. Both use EXPECT rather than ASSERT, so a failed call is reported and the test goes on.
class BuffersTest : public test_support::PlatformTest {
 protected:
  // A memory buffer of `max` bytes holding `bytes`.
  static ComPtr<IMFMediaBuffer> buffer_with(const std::vector<BYTE>& bytes, DWORD max = 0) {
    ComPtr<IMFMediaBuffer> buffer;
    // A zero `max` makes the capacity equal the byte count. So buffer_with({1,2,3}) has maximum 3
    // and current length 3, and buffer_with({}, 4) has maximum 4 and current length 0.
    EXPECT_EQ(MFCreateMemoryBuffer(max != 0 ? max : static_cast<DWORD>(bytes.size()), buffer.put()),
              S_OK);
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    // The copy is skipped for an empty vector, whose data() may be null.
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    EXPECT_EQ(buffer->Unlock(), S_OK);
    // The current length is set to the byte count, not the maximum, so capacity beyond the given
    // bytes never counts as data.
    EXPECT_EQ(buffer->SetCurrentLength(static_cast<DWORD>(bytes.size())), S_OK);
    return buffer;
  }

  // Copies exactly the current length that Lock reports, so spare capacity never shows up in the
  // result.
  static std::vector<BYTE> contents(IMFMediaBuffer* buffer) {
    BYTE* data = nullptr;
    DWORD length = 0;
    EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
    std::vector<BYTE> bytes(data, data + length);
    EXPECT_EQ(buffer->Unlock(), S_OK);
    return bytes;
  }
};

TEST_F(BuffersTest, MemoryBufferKeepsCurrentLengthWithinItsMaximum) {
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreateMemoryBuffer(16, buffer.put()), S_OK);
  DWORD max = 0, current = 99;
  ASSERT_EQ(buffer->GetMaxLength(&max), S_OK);
  ASSERT_EQ(buffer->GetCurrentLength(&current), S_OK);
  EXPECT_EQ(max, 16u);
  EXPECT_EQ(current, 0u);

  // 17 is one past the 16-byte maximum, the smallest length that is refused; 16 itself is
  // accepted.
  EXPECT_EQ(buffer->SetCurrentLength(17), E_INVALIDARG);
  EXPECT_EQ(buffer->SetCurrentLength(16), S_OK);
  ASSERT_EQ(buffer->GetCurrentLength(&current), S_OK);
  EXPECT_EQ(current, 16u);

  // Lock with a null data pointer fails, so the Unlock after it has no Lock to match.
  EXPECT_EQ(buffer->Lock(nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(buffer->Unlock(), MF_E_INVALIDREQUEST) << "no Lock to match";
  EXPECT_EQ(MFCreateMemoryBuffer(16, nullptr), E_POINTER);

  // A zero-capacity buffer is valid: it still locks to a non-null pointer and reports a maximum of
  // 0.
  ComPtr<IMFMediaBuffer> empty;
  ASSERT_EQ(MFCreateMemoryBuffer(0, empty.put()), S_OK);
  BYTE* data = nullptr;
  ASSERT_EQ(empty->Lock(&data, &max, nullptr), S_OK);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(max, 0u);
  EXPECT_EQ(empty->Unlock(), S_OK);
}

TEST_F(BuffersTest, SampleTimesAreMissingUntilSet) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  // Preset to 7 so the check after the two failures shows that they leave the output untouched.
  LONGLONG value = 7;
  EXPECT_EQ(sample->GetSampleTime(&value), MF_E_NO_SAMPLE_TIMESTAMP);
  EXPECT_EQ(sample->GetSampleDuration(&value), MF_E_NO_SAMPLE_DURATION);
  EXPECT_EQ(value, 7);

  // A negative time and a zero duration are stored as given; it is only the absence of a value
  // that is an error.
  ASSERT_EQ(sample->SetSampleTime(-333333), S_OK);
  ASSERT_EQ(sample->SetSampleDuration(0), S_OK);
  EXPECT_EQ(sample->GetSampleTime(&value), S_OK);
  EXPECT_EQ(value, -333333);
  EXPECT_EQ(sample->GetSampleDuration(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(sample->GetSampleTime(nullptr), E_POINTER);

  // A sample is an attribute store too (key frames are marked this way).
  ASSERT_EQ(sample->SetUINT32(MFSampleExtension_CleanPoint, 1), S_OK);
  EXPECT_EQ(MFGetAttributeUINT32(sample.get(), MFSampleExtension_CleanPoint, 0), 1u);
}

TEST_F(BuffersTest, ContiguousBufferOfNoneOneAndSeveralBuffers) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  ComPtr<IMFMediaBuffer> joined;
  // With no buffers there is nothing to join, and the call fails with E_UNEXPECTED.
  EXPECT_EQ(sample->ConvertToContiguousBuffer(joined.put()), E_UNEXPECTED);
  EXPECT_EQ(sample->AddBuffer(nullptr), E_POINTER);

  auto first = buffer_with({1, 2, 3}, 8);  // room beyond the current length is not data
  ASSERT_EQ(sample->AddBuffer(first.get()), S_OK);
  ASSERT_EQ(sample->ConvertToContiguousBuffer(joined.put()), S_OK);
  EXPECT_EQ(joined.get(), first.get()) << "a single buffer is handed out itself";

  auto second = buffer_with({4, 5});
  auto third = buffer_with({});
  ASSERT_EQ(sample->AddBuffer(second.get()), S_OK);
  ASSERT_EQ(sample->AddBuffer(third.get()), S_OK);
  DWORD total = 0;
  ASSERT_EQ(sample->GetTotalLength(&total), S_OK);
  // The total adds current lengths only: 3 + 2 + 0 = 5. The 5 spare bytes of the first buffer and
  // the empty third buffer add nothing.
  EXPECT_EQ(total, 5u);

  // With three buffers a new buffer is made, holding each buffer's data in the order the buffers
  // were added.
  ASSERT_EQ(sample->ConvertToContiguousBuffer(joined.put()), S_OK);
  EXPECT_EQ(contents(joined.get()), (std::vector<BYTE>{1, 2, 3, 4, 5}));
  DWORD count = 0;
  ASSERT_EQ(sample->GetBufferCount(&count), S_OK);
  EXPECT_EQ(count, 1u) << "the joined buffer replaces the sample's buffers";
  ComPtr<IMFMediaBuffer> held;
  ASSERT_EQ(sample->GetBufferByIndex(0, held.put()), S_OK);
  EXPECT_EQ(held.get(), joined.get());
  // Index 1 is past the single remaining buffer, and the failed call leaves held null.
  EXPECT_EQ(sample->GetBufferByIndex(1, held.put()), E_INVALIDARG);
  EXPECT_EQ(held.get(), nullptr);
}

// CopyToBuffer needs a destination whose capacity covers the sample's total length, here 3 + 1 = 4
// bytes.
TEST_F(BuffersTest, CopyToBufferNeedsRoomForEveryByte) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  auto a = buffer_with({9, 8, 7});
  auto b = buffer_with({6});
  ASSERT_EQ(sample->AddBuffer(a.get()), S_OK);
  ASSERT_EQ(sample->AddBuffer(b.get()), S_OK);

  auto small = buffer_with({}, 3);
  // Capacity 3 is one byte short of the 4 needed. The failure writes nothing and leaves the
  // current length at 0.
  EXPECT_EQ(sample->CopyToBuffer(small.get()), MF_E_BUFFERTOOSMALL);
  EXPECT_TRUE(contents(small.get()).empty());

  auto fits = buffer_with({}, 4);
  ASSERT_EQ(sample->CopyToBuffer(fits.get()), S_OK);
  EXPECT_EQ(contents(fits.get()), (std::vector<BYTE>{9, 8, 7, 6}));

  // Removing index 0 drops `a`, so `b` moves to index 0 and index 1 no longer exists. The total
  // falls to the 1 byte of `b`.
  ASSERT_EQ(sample->RemoveBufferByIndex(0), S_OK);
  EXPECT_EQ(sample->RemoveBufferByIndex(1), E_INVALIDARG);
  DWORD total = 0;
  ASSERT_EQ(sample->GetTotalLength(&total), S_OK);
  EXPECT_EQ(total, 1u);
}

TEST_F(BuffersTest, CreationFaultsShowAsFailureOrAsSuccessWithoutObject) {
  // The fault is armed for the next MFCreateSample call only, as the call after it shows.
  winapi::seams::inject_fault("MFCreateSample", E_OUTOFMEMORY);
  ComPtr<IMFSample> sample;
  EXPECT_EQ(MFCreateSample(sample.put()), E_OUTOFMEMORY);
  EXPECT_EQ(sample.get(), nullptr);
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK) << "only the first call was armed";
  EXPECT_NE(sample.get(), nullptr);

  // A missing-object fault makes the call report S_OK but hand back no object, so success alone
  // does not prove that the out pointer was set.
  winapi::seams::inject_missing_object("MFCreateSample");
  EXPECT_EQ(MFCreateSample(sample.put()), S_OK);
  EXPECT_EQ(sample.get(), nullptr);

  // A sample's own joined buffer does not go through MFCreateMemoryBuffer.
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  auto a = buffer_with({1});
  auto b = buffer_with({2});
  ASSERT_EQ(sample->AddBuffer(a.get()), S_OK);
  ASSERT_EQ(sample->AddBuffer(b.get()), S_OK);
  // Even with MFCreateMemoryBuffer armed to fail, joining two buffers succeeds.
  winapi::seams::inject_fault("MFCreateMemoryBuffer", E_FAIL, 0);
  ComPtr<IMFMediaBuffer> joined;
  EXPECT_EQ(sample->ConvertToContiguousBuffer(joined.put()), S_OK);
}

TEST_F(BuffersTest, StartupAcceptsOnlyThePublishedVersionAndCounts) {
  // Counts are compared with the value on entry rather than with zero.
  const unsigned before = winapi::mf::startup_count();
  // An unrecognised version is refused without counting a start-up, so there is no MFShutdown to
  // pair with it.
  EXPECT_EQ(MFStartup(0x00010070, MFSTARTUP_FULL), MF_E_BAD_STARTUP_VERSION);
  EXPECT_EQ(winapi::mf::startup_count(), before);
  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  EXPECT_EQ(winapi::mf::startup_count(), before + 1);
  // One MFShutdown undoes one successful MFStartup and brings the count back to where it began.
  EXPECT_EQ(MFShutdown(), S_OK);
  EXPECT_EQ(winapi::mf::startup_count(), before);
}

}  // namespace
