// Event queues and events: arrival order, the empty queue, values carried
// by events, and shutdown.
#include <gtest/gtest.h>

#include "platform_error/com_ptr.hpp"
#include "support/platform_fixture.hpp"
#include "winapi/windows_api.hpp"

namespace {

using platform_error::ComPtr;

class EventsTest : public test_support::PlatformTest {};

// Takes the next event without waiting and returns its type. If no event comes back it returns
// MEUnknown, and the S_OK expectation has already failed.
MediaEventType next_type(IMFMediaEventQueue* queue) {
  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), S_OK);
  MediaEventType type = MEUnknown;
  if (event) {
    EXPECT_EQ(event->GetType(&type), S_OK);
  }
  return type;
}

// Events queued from parameters and a ready-made event share a single first-in-first-out order.
TEST_F(EventsTest, QueueHandsOutEventsInArrivalOrderThenReportsEmpty) {
  ComPtr<IMFMediaEventQueue> queue;
  ASSERT_EQ(MFCreateEventQueue(queue.put()), S_OK);
  ASSERT_EQ(queue->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr), S_OK);
  ASSERT_EQ(queue->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr), S_OK);
  // A ready-made event with status E_FAIL. The queue hands back this very object, with its status
  // intact.
  ComPtr<IMFMediaEvent> made;
  ASSERT_EQ(MFCreateMediaEvent(METransformDrainComplete, GUID_NULL, E_FAIL, nullptr, made.put()),
            S_OK);
  ASSERT_EQ(queue->QueueEvent(made.get()), S_OK);

  EXPECT_EQ(next_type(queue.get()), METransformNeedInput);
  EXPECT_EQ(next_type(queue.get()), METransformHaveOutput);
  ComPtr<IMFMediaEvent> last;
  ASSERT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, last.put()), S_OK);
  EXPECT_EQ(last.get(), made.get());
  HRESULT status = S_OK;
  ASSERT_EQ(last->GetStatus(&status), S_OK);
  EXPECT_EQ(status, E_FAIL);

  // Without MF_EVENT_FLAG_NO_WAIT it would wait (threaded_use_test.cpp).
  ComPtr<IMFMediaEvent> none;
  // The queue is now drained, so a non-waiting GetEvent fails and leaves the out pointer null.
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, none.put()), MF_E_NO_EVENTS_AVAILABLE);
  EXPECT_EQ(none.get(), nullptr);
}

TEST_F(EventsTest, EventsCarryACopyOfTheirValue) {
  ComPtr<IMFMediaEventQueue> queue;
  ASSERT_EQ(MFCreateEventQueue(queue.put()), S_OK);
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  ASSERT_EQ(queue->QueueEventParamUnk(METransformMarker, GUID_NULL, S_OK, sample.get()), S_OK);
  // PropVariantInit clears the variant before vt and ulVal are set; the event is expected to hold
  // its own copy of the value.
  PROPVARIANT number;
  PropVariantInit(&number);
  number.vt = VT_UI4;
  number.ulVal = 42;
  ASSERT_EQ(queue->QueueEventParamVar(MEUnknown, MF_MT_SUBTYPE, S_OK, &number), S_OK);

  ComPtr<IMFMediaEvent> event;
  // Flags of 0 would wait, but both events are already queued, so each call returns at once.
  ASSERT_EQ(queue->GetEvent(0, event.put()), S_OK);
  PROPVARIANT value;
  PropVariantInit(&value);
  ASSERT_EQ(event->GetValue(&value), S_OK);
  ASSERT_EQ(value.vt, VT_UNKNOWN);
  EXPECT_EQ(value.punkVal, static_cast<IUnknown*>(sample.get()));
  // GetValue gives the caller its own reference in the variant, which PropVariantClear releases
  // here.
  EXPECT_EQ(PropVariantClear(&value), S_OK);

  ASSERT_EQ(queue->GetEvent(0, event.put()), S_OK);
  ASSERT_EQ(event->GetValue(&value), S_OK);
  EXPECT_EQ(value.vt, VT_UI4);
  EXPECT_EQ(value.ulVal, 42u);
  // The extended type passed when queueing comes back unchanged from the event.
  GUID extended = GUID_NULL;
  ASSERT_EQ(event->GetExtendedType(&extended), S_OK);
  EXPECT_EQ(extended, MF_MT_SUBTYPE);
}

TEST_F(EventsTest, ShutdownDropsQueuedEventsAndRefusesEverythingAfter) {
  ComPtr<IMFMediaEventQueue> queue;
  ASSERT_EQ(MFCreateEventQueue(queue.put()), S_OK);
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  ASSERT_EQ(queue->QueueEventParamUnk(METransformMarker, GUID_NULL, S_OK, sample.get()), S_OK);

  // The count includes the queued event that holds the sample. Shutdown must drop exactly that one
  // object, while the test's own reference keeps the sample alive.
  const long queued = winapi::seams::live_objects();
  ASSERT_EQ(queue->Shutdown(), S_OK);
  EXPECT_EQ(winapi::seams::live_objects(), queued - 1) << "the queued event is released";

  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), MF_E_SHUTDOWN);
  EXPECT_EQ(queue->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr),
            MF_E_SHUTDOWN);
  // A null event is refused with E_POINTER even after shutdown, so the argument check comes before
  // the shutdown check.
  EXPECT_EQ(queue->QueueEvent(nullptr), E_POINTER);
}

}  // namespace
