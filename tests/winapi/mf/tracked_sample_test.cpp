// MFCreateTrackedSample: the owner set with SetAllocator is called back once
// every other holder has released the sample, with the sample as the
// result's object; the owner may keep it and set itself again.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform_error/com_ptr.hpp"
#include "platform_error/hresult_error.hpp"
#include "support/platform_fixture.hpp"
#include "winapi/com/com_object.hpp"
#include "winapi/windows_api.hpp"

namespace {

using platform_error::ComPtr;

// Records each call back; keeps the sample when asked to.
class Owner final : public winapi::ComObject<IMFAsyncCallback> {
 public:
  // `keep` decides whether Invoke holds on to the sample it receives.
  explicit Owner(bool keep) : keep_(keep) {}

  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    ComPtr<IUnknown> object;
    ComPtr<IUnknown> state;
    // The result is read before the lock is taken, so no call into the result runs under mutex_.
    const HRESULT object_hr = result->GetObject(object.put());
    const HRESULT state_hr = result->GetState(state.put());
    std::lock_guard lock(mutex_);
    ++calls_;
    thread_ = std::this_thread::get_id();
    object_ = object.get();
    // has_state_ needs both a successful GetState and a non-null state.
    has_state_ = SUCCEEDED(state_hr) && state;
    state_is_object_ = state.get() == object.get();
    // When keeping, the reference taken from the result is moved into kept_, so the sample
    // outlives Invoke. Otherwise `object` releases it on return.
    if (SUCCEEDED(object_hr) && keep_) kept_ = std::move(object);
    return S_OK;
  }

  // calls() and thread() take the lock because Invoke can run on another thread, as in the last
  // test.
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }
  IUnknown* object() { return object_; }
  bool has_state() const { return has_state_; }
  bool state_is_object() const { return state_is_object_; }
  ComPtr<IUnknown> take_kept() { return std::move(kept_); }

 private:
  const bool keep_;
  std::mutex mutex_;
  int calls_ = 0;
  std::thread::id thread_;
  IUnknown* object_ = nullptr;  // compared only, never dereferenced
  bool has_state_ = false;
  bool state_is_object_ = false;
  ComPtr<IUnknown> kept_;
};

class TrackedSampleTest : public test_support::PlatformTest {
 protected:
  // Creates a tracked sample into `tracked` and returns its IMFSample view. If that query fails,
  // it records the failure and returns an empty pointer.
  static ComPtr<IMFSample> make_sample(ComPtr<IMFTrackedSample>& tracked) {
    EXPECT_EQ(MFCreateTrackedSample(tracked.put()), S_OK);
    auto sample = platform_error::query_interface<IMFSample>(tracked);
    EXPECT_TRUE(sample);
    return sample ? std::move(sample).value() : ComPtr<IMFSample>();
  }

  // Returns the sample's IUnknown identity for comparing with what the callback receives. The
  // temporary reference is released on return, so the pointer is valid only while the caller still
  // holds the sample.
  static IUnknown* identity(IMFSample* sample) {
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(sample->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    return unknown.get();
  }
};

TEST_F(TrackedSampleTest, OwnerIsCalledBackOnceWhenEveryOtherHolderLetGo) {
  auto owner = ComPtr<Owner>::adopt(winapi::make_com_object<Owner>(false));
  ComPtr<IMFTrackedSample> tracked;
  ComPtr<IMFSample> sample = make_sample(tracked);
  IUnknown* const self = identity(sample.get());
  // A second SetAllocator before the callback has fired is refused with MF_E_NOTACCEPTING.
  ASSERT_EQ(tracked->SetAllocator(owner.get(), nullptr), S_OK);
  EXPECT_EQ(tracked->SetAllocator(owner.get(), nullptr), MF_E_NOTACCEPTING);
  // The tracked view is a holder too, so it is released first; otherwise the callback could never
  // fire.
  tracked.reset();

  ComPtr<IMFSample> other = sample;  // another holder, a transform say
  sample.reset();
  // With `other` still holding the sample, dropping `sample` is not enough to call the owner back.
  EXPECT_EQ(owner->calls(), 0);
  other.reset();
  EXPECT_EQ(owner->calls(), 1);
  EXPECT_EQ(owner->object(), self);
  EXPECT_FALSE(owner->has_state());
  // Not kept by the owner: the sample is gone (the fixture checks the count).
}

TEST_F(TrackedSampleTest, OwnerMayKeepTheSampleAndSetItselfAgain) {
  auto owner = ComPtr<Owner>::adopt(winapi::make_com_object<Owner>(true));
  ComPtr<IMFTrackedSample> tracked;
  ComPtr<IMFSample> sample = make_sample(tracked);
  tracked.reset();
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreateMemoryBuffer(16, buffer.put()), S_OK);
  ASSERT_EQ(sample->AddBuffer(buffer.get()), S_OK);
  buffer.reset();

  // Each round sets the owner again, releases the last outside reference and takes the sample back
  // from the owner. Two rounds show that a sample set up again calls back again.
  for (int round = 1; round <= 2; ++round) {
    auto again = platform_error::query_interface<IMFTrackedSample>(sample);
    ASSERT_TRUE(again);
    ASSERT_EQ((*again)->SetAllocator(owner.get(), nullptr), S_OK);
    // The query's own reference must go too, or it would stay as one more holder.
    again->reset();
    IMFSample* const raw = sample.get();
    sample.reset();
    EXPECT_EQ(owner->calls(), round);
    auto kept = platform_error::query_interface<IMFSample>(owner->take_kept());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->get(), raw);  // the same sample, alive, its buffer still in it
    DWORD buffers = 0;
    EXPECT_EQ((*kept)->GetBufferCount(&buffers), S_OK);
    EXPECT_EQ(buffers, 1u);
    sample = std::move(kept).value();
  }
}

// The documentation allows the sample itself as the state object without
// that reference keeping the owner from being called.
TEST_F(TrackedSampleTest, SampleAsItsOwnStateIsNotAHolder) {
  auto owner = ComPtr<Owner>::adopt(winapi::make_com_object<Owner>(false));
  ComPtr<IMFTrackedSample> tracked;
  ComPtr<IMFSample> sample = make_sample(tracked);
  // The sample is passed as its own state. That reference does not count, so releasing `sample`
  // alone calls the owner back.
  ASSERT_EQ(tracked->SetAllocator(owner.get(), sample.get()), S_OK);
  tracked.reset();
  sample.reset();
  EXPECT_EQ(owner->calls(), 1);
  EXPECT_TRUE(owner->has_state());
  EXPECT_TRUE(owner->state_is_object());
}

TEST_F(TrackedSampleTest, LastReleaseOnAnotherThreadCallsBackThere) {
  auto owner = ComPtr<Owner>::adopt(winapi::make_com_object<Owner>(false));
  ComPtr<IMFTrackedSample> tracked;
  ComPtr<IMFSample> sample = make_sample(tracked);
  ASSERT_EQ(tracked->SetAllocator(owner.get(), nullptr), S_OK);
  tracked.reset();
  std::thread::id releaser;
  // The last reference moves into the worker, so both the release and the callback happen on that
  // thread. Joining orders the worker's writes before the checks.
  std::thread worker([&releaser, held = std::move(sample)]() mutable {
    releaser = std::this_thread::get_id();
    held.reset();
  });
  worker.join();
  EXPECT_EQ(owner->calls(), 1);
  EXPECT_EQ(owner->thread(), releaser);
}

}  // namespace
