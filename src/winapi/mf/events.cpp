/*
 * Implements Media Foundation events and a free-threaded event queue. A MediaEvent holds a fixed
 * type, extended type and status, plus a PROPVARIANT that make_media_event copies in once before
 * handing the event out. The queue keeps one reference per event in a deque guarded by a mutex,
 * and a condition variable wakes a blocked consumer. Producers go through QueueEvent* and then
 * push, while GetEvent pops events in arrival order. Shutdown sets a flag that every later call
 * checks, wakes a blocked GetEvent and releases whatever is still queued.
 */
#include <condition_variable>
#include <deque>
#include <mutex>

#include "winapi/mf/attribute_store.hpp"
#include "winapi/mf/mf_internal.hpp"

namespace winapi::mf {
namespace {

class MediaEvent final : public AttributesObject<IMFMediaEvent> {
 public:
  MediaEvent(MediaEventType type, REFGUID extended_type, HRESULT status)
      : type_(type), extended_type_(extended_type), status_(status) {
    // value_ starts as VT_EMPTY, so the destructor's PropVariantClear and the copy in GetValue are
    // valid even when set_value received null.
    PropVariantInit(&value_);
  }
  ~MediaEvent() override { PropVariantClear(&value_); }

  // Takes a copy of `value` (null: the event carries nothing).
  HRESULT set_value(const PROPVARIANT* value) {
    return value == nullptr ? S_OK : PropVariantCopy(&value_, value);
  }

  HRESULT STDMETHODCALLTYPE GetType(MediaEventType* pmet) override {
    WINAPI_ENTER("IMFMediaEvent::GetType");
    if (pmet == nullptr) return E_POINTER;
    *pmet = type_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* pguidExtendedType) override {
    WINAPI_ENTER("IMFMediaEvent::GetExtendedType");
    if (pguidExtendedType == nullptr) return E_POINTER;
    *pguidExtendedType = extended_type_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* phrStatus) override {
    WINAPI_ENTER("IMFMediaEvent::GetStatus");
    if (phrStatus == nullptr) return E_POINTER;
    *phrStatus = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* pvValue) override {
    WINAPI_ENTER("IMFMediaEvent::GetValue");
    if (pvValue == nullptr) return E_POINTER;
    // The caller gets its own copy and must clear it; the event's value is left untouched, so
    // GetValue can be called any number of times.
    return PropVariantCopy(pvValue, &value_);
  }

 private:
  const MediaEventType type_;
  const GUID extended_type_;
  const HRESULT status_;
  PROPVARIANT value_;  // owned, VT_EMPTY when the event carries nothing
};

// Events in arrival order, free-threaded as the platform's queue is: any
// thread may queue events while another takes them. GetEvent without
// MF_EVENT_FLAG_NO_WAIT blocks until an event comes or the queue is shut
// down, as documented; while one caller waits, another GetEvent is a second
// pending request and answers MF_E_MULTIPLE_SUBSCRIBERS.
class EventQueue final : public ComObject<IMFMediaEventQueue> {
 public:
  ~EventQueue() override { drop_events(); }

  HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override {
    WINAPI_ENTER_CREATE("IMFMediaEventQueue::GetEvent", ppEvent);
    if (ppEvent == nullptr) return E_POINTER;
    *ppEvent = nullptr;
    // The lock is held from the shutdown check until the pop, so Shutdown or another consumer
    // cannot change the state between the two.
    std::unique_lock lock(mutex_);
    if (shut_down_) return MF_E_SHUTDOWN;
    // This check comes before the MF_EVENT_FLAG_NO_WAIT test. While one thread is blocked, a
    // second caller gets MF_E_MULTIPLE_SUBSCRIBERS even if it asked not to wait.
    if (waiting_) return MF_E_MULTIPLE_SUBSCRIBERS;
    if (events_.empty()) {
      if ((dwFlags & MF_EVENT_FLAG_NO_WAIT) != 0) return MF_E_NO_EVENTS_AVAILABLE;
      waiting_ = true;
      // The wait releases mutex_ so that push and Shutdown can take it. The predicate makes a
      // spurious wake-up go back to waiting.
      arrived_.wait(lock, [this] { return shut_down_ || !events_.empty(); });
      waiting_ = false;
      // Shutdown takes precedence: a woken waiter returns MF_E_SHUTDOWN even if an event was
      // pushed before the flag was set.
      if (shut_down_) return MF_E_SHUTDOWN;
    }
    *ppEvent = events_.front();
    events_.pop_front();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* /*pCallback*/,
                                          IUnknown* /*punkState*/) override {
    WINAPI_ENTER("IMFMediaEventQueue::BeginGetEvent");
    return is_shut_down() ? MF_E_SHUTDOWN : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* /*pResult*/,
                                        IMFMediaEvent** ppEvent) override {
    WINAPI_ENTER_CREATE("IMFMediaEventQueue::EndGetEvent", ppEvent);
    if (ppEvent != nullptr) *ppEvent = nullptr;
    return is_shut_down() ? MF_E_SHUTDOWN : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* pEvent) override {
    WINAPI_ENTER("IMFMediaEventQueue::QueueEvent");
    if (pEvent == nullptr) return E_POINTER;
    return push(pEvent, true);
  }
  HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType met, REFGUID guidExtendedType,
                                               HRESULT hrStatus,
                                               const PROPVARIANT* pvValue) override {
    WINAPI_ENTER("IMFMediaEventQueue::QueueEventParamVar");
    if (seams::logging()) seams::annotate(std::to_string(met));
    return queue_new(met, guidExtendedType, hrStatus, pvValue);
  }
  HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType met, REFGUID guidExtendedType,
                                               HRESULT hrStatus, IUnknown* pUnk) override {
    WINAPI_ENTER("IMFMediaEventQueue::QueueEventParamUnk");
    if (seams::logging()) seams::annotate(std::to_string(met));
    // The PROPVARIANT owns no reference, so it is never cleared. A null pUnk leaves it VT_EMPTY,
    // which gives an event with no value.
    PROPVARIANT value;
    PropVariantInit(&value);
    if (pUnk != nullptr) {
      value.vt = VT_UNKNOWN;
      value.punkVal = pUnk;  // borrowed: the event takes its own reference
    }
    return queue_new(met, guidExtendedType, hrStatus, &value);
  }
  HRESULT STDMETHODCALLTYPE Shutdown() override {
    WINAPI_ENTER("IMFMediaEventQueue::Shutdown");
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
    }
    // Notify runs after the lock is released, so the woken waiter can take mutex_ at once.
    arrived_.notify_all();  // a waiting GetEvent answers MF_E_SHUTDOWN
    // The flag is already set under the mutex, and push checks it under the same mutex. No event
    // can be added after this swap.
    drop_events();
    return S_OK;
  }

 private:
  HRESULT queue_new(MediaEventType met, REFGUID extended, HRESULT status,
                    const PROPVARIANT* value) {
    // This early check avoids building an event that would be thrown away. push checks again under
    // the lock, since Shutdown can run between the two checks.
    if (is_shut_down()) return MF_E_SHUTDOWN;
    IMFMediaEvent* event = nullptr;
    HRESULT hr = internal::make_media_event(met, extended, status, value, &event);
    if (FAILED(hr)) return hr;
    // add_ref is false because the new event's only reference passes to the queue. If the queue
    // has shut down, push releases it and the event is destroyed.
    return push(event, false);
  }

  // Queues `event`; `add_ref`: the caller keeps its own reference.
  HRESULT push(IMFMediaEvent* event, bool add_ref) {
    {
      std::lock_guard lock(mutex_);
      if (!shut_down_) {
        if (add_ref) event->AddRef();
        events_.push_back(event);
        arrived_.notify_one();
        return S_OK;
      }
    }
    if (!add_ref) event->Release();
    return MF_E_SHUTDOWN;
  }

  bool is_shut_down() const {
    std::lock_guard lock(mutex_);
    return shut_down_;
  }

  // The events are swapped out under the lock and released outside it, so event destructors never
  // run while mutex_ is held. Both Shutdown and the destructor call this; after a Shutdown, the
  // destructor finds the deque empty.
  void drop_events() {
    std::deque<IMFMediaEvent*> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(events_);
    }
    for (IMFMediaEvent* event : dropped) event->Release();
  }

  mutable std::mutex mutex_;
  std::condition_variable arrived_;    // an event was queued, or the queue shut down
  std::deque<IMFMediaEvent*> events_;  // one reference each, oldest first
  bool waiting_ = false;               // a GetEvent is blocked on arrived_
  bool shut_down_ = false;
};

}  // namespace

// On success, *out holds the one reference, owned by the caller. If copying the value fails, the
// new event is released and *out stays null.
HRESULT internal::make_media_event(MediaEventType type, REFGUID extended_type, HRESULT status,
                                   const PROPVARIANT* value, IMFMediaEvent** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto* event = make_com_object<MediaEvent>(type, extended_type, status);
  HRESULT hr = event->set_value(value);
  if (FAILED(hr)) {
    event->Release();
    return hr;
  }
  *out = event;
  return S_OK;
}

}  // namespace winapi::mf

HRESULT MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                           const PROPVARIANT* pvValue, IMFMediaEvent** ppEvent) {
  WINAPI_ENTER_CREATE("MFCreateMediaEvent", ppEvent);
  return winapi::mf::internal::make_media_event(met, guidExtendedType, hrStatus, pvValue, ppEvent);
}

HRESULT MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue) {
  WINAPI_ENTER_CREATE("MFCreateEventQueue", ppMediaEventQueue);
  if (ppMediaEventQueue == nullptr) return E_POINTER;
  *ppMediaEventQueue = winapi::make_com_object<winapi::mf::EventQueue>();
  return S_OK;
}
