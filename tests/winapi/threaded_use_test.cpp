// The platform layer's objects used from several threads at once, as the
// platform's free-threaded objects may be: an asynchronous transform's
// worker reads samples and buffers, locks the device and raises events
// while its client keeps using the same objects. Nothing is lost or torn,
// the test seams keep their count and their log straight, and every object
// is gone at the end. Run in the ThreadSanitizer build too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform_error/com_ptr.hpp"
#include "support/platform_fixture.hpp"
#include "winapi/seams/seams.hpp"
#include "winapi/windows_api.hpp"

namespace {

using platform_error::ComPtr;
namespace seams = winapi::seams;

// Four worker threads; with kThreads - 1 and kThreads + 1 the tests below derive three adders plus
// a joiner, or four writers plus a reader.
constexpr int kThreads = 4;

// Runs body(i) for i in [0, count) on `count` threads, released together so
// that they overlap, and waits for all of them.
template <class Body>
void on_threads(int count, const Body& body) {
  // Each thread adds itself here, then spins until all `count` have arrived, so the bodies start
  // close together instead of one after another.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // `ready` and `body` are captured by reference; this stays valid because every thread is
    // joined before on_threads returns.
    threads.emplace_back([&ready, &body, count, i] {
      ready.fetch_add(1);
      while (ready.load() < count) std::this_thread::yield();
      body(i);
    });
  }
  // Joining all threads before returning also means the caller sees every write the bodies made,
  // with no further synchronisation.
  for (std::thread& thread : threads) thread.join();
}

// The fixture comes from the support header; the seam tests below depend on the seams it sets up.
class ThreadedUse : public test_support::PlatformTest {};

// --- Event queues -----------------------------------------------------------------------------

ComPtr<IMFMediaEventQueue> make_queue() {
  ComPtr<IMFMediaEventQueue> queue;
  // EXPECT rather than ASSERT, because ASSERT cannot return from a function with a value; on
  // failure the caller gets an empty ComPtr and fails on its first use.
  EXPECT_EQ(MFCreateEventQueue(queue.put()), S_OK);
  return queue;
}

// Returns once another thread is blocked in GetEvent: its wait is a pending
// request, and a second GetEvent says so.
void wait_for_blocked_reader(IMFMediaEventQueue* queue) {
  for (;;) {
    ComPtr<IMFMediaEvent> probe;
    // A no-wait GetEvent answers MF_E_MULTIPLE_SUBSCRIBERS while another thread's blocking
    // GetEvent is outstanding, and MF_E_NO_EVENTS_AVAILABLE while nobody waits and the queue is
    // empty.
    const HRESULT hr = queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, probe.put());
    if (hr == MF_E_MULTIPLE_SUBSCRIBERS) return;
    // Any other answer, such as an event already queued, ends the test instead of spinning
    // forever.
    ASSERT_EQ(hr, MF_E_NO_EVENTS_AVAILABLE);
    std::this_thread::yield();
  }
}

TEST_F(ThreadedUse, BlockingGetEventWakesForAnEventOrForShutdown) {
  // Two passes on a fresh queue each: first woken by a queued event, then woken by Shutdown.
  for (const bool shut_down : {false, true}) {
    SCOPED_TRACE(shut_down ? "shutdown" : "event");
    ComPtr<IMFMediaEventQueue> queue = make_queue();
    // Starting values that neither pass expects, so a reader that never set them fails the checks
    // below.
    HRESULT waited = E_FAIL;
    MediaEventType type = MEUnknown;
    std::thread reader([&] {
      ComPtr<IMFMediaEvent> event;
      waited = queue->GetEvent(0, event.put());
      // On shutdown no event comes back, so `type` keeps MEUnknown, and that is what the second
      // pass checks.
      if (event) {
        EXPECT_EQ(event->GetType(&type), S_OK);
      }
    });
    // The event or shutdown is sent only once the reader is known to be blocked, so the test
    // covers waking a waiter, not reading an event that was already there.
    wait_for_blocked_reader(queue.get());
    if (shut_down) {
      EXPECT_EQ(queue->Shutdown(), S_OK);
    } else {
      EXPECT_EQ(queue->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr), S_OK);
    }
    reader.join();
    EXPECT_EQ(waited, shut_down ? MF_E_SHUTDOWN : S_OK);
    EXPECT_EQ(type, shut_down ? MEUnknown : METransformHaveOutput);
  }
}

TEST_F(ThreadedUse, EventsOfSeveralThreadsArriveCompleteAndInEachThreadsOrder) {
  constexpr std::uint32_t kEventsEach = 300;
  ComPtr<IMFMediaEventQueue> queue = make_queue();
  // Only the reader thread touches `next` until reader.join(); the main thread reads it only
  // afterwards.
  std::vector<std::uint32_t> next(kThreads, 0);  // per producer: the sequence number expected
  std::thread reader([&] {
    // The reader takes exactly 4 × 300 = 1200 events, blocking for each, and so returns only once
    // every producer's events have arrived.
    for (std::uint32_t n = 0; n < kEventsEach * kThreads; ++n) {
      ComPtr<IMFMediaEvent> event;
      ASSERT_EQ(queue->GetEvent(0, event.put()), S_OK);
      PROPVARIANT value;
      PropVariantInit(&value);
      ASSERT_EQ(event->GetValue(&value), S_OK);
      ASSERT_EQ(value.vt, VT_UI8);
      // The producer index sits in the upper 32 bits and the sequence in the lower 32; producer
      // 2's sixth event, for example, is 0x0000000200000005.
      const auto producer = static_cast<std::size_t>(value.uhVal.QuadPart >> 32);
      const auto sequence = static_cast<std::uint32_t>(value.uhVal.QuadPart);
      ASSERT_LT(producer, next.size());
      // Events of different producers may interleave in any way, but each producer's own sequence
      // must arrive as 0, 1, 2 and so on with no gap.
      EXPECT_EQ(sequence, next[producer]) << "producer " << producer;
      next[producer] = sequence + 1;
    }
  });
  on_threads(kThreads, [&](int producer) {
    for (std::uint32_t sequence = 0; sequence < kEventsEach; ++sequence) {
      PROPVARIANT value;
      PropVariantInit(&value);
      value.vt = VT_UI8;
      value.uhVal.QuadPart = (std::uint64_t{static_cast<std::uint32_t>(producer)} << 32) | sequence;
      ASSERT_EQ(queue->QueueEventParamVar(MEUnknown, GUID_NULL, S_OK, &value), S_OK);
    }
  });
  reader.join();
  // Every producer's expected number ends at 300, so no event was lost or duplicated.
  EXPECT_EQ(next, std::vector<std::uint32_t>(kThreads, kEventsEach));
  ComPtr<IMFMediaEvent> none;
  // Nothing is left over in the queue either.
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, none.put()), MF_E_NO_EVENTS_AVAILABLE);
}

// --- Buffers and samples ----------------------------------------------------------------------

TEST_F(ThreadedUse, BufferLocksAndLengthsFromSeveralThreadsStayMatched) {
  constexpr DWORD kBytes = 64;
  constexpr int kRounds = 2000;
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreateMemoryBuffer(kBytes, buffer.put()), S_OK);
  on_threads(kThreads, [&](int) {
    for (int round = 0; round < kRounds; ++round) {
      BYTE* data = nullptr;
      DWORD max = 0;
      DWORD current = 0;
      ASSERT_EQ(buffer->Lock(&data, &max, &current), S_OK);
      EXPECT_LE(current, max);
      // round % 65 cycles the length through 0..64, always within the 64-byte maximum.
      ASSERT_EQ(buffer->SetCurrentLength(static_cast<DWORD>(round) % (kBytes + 1)), S_OK);
      // A lock lost in a race would leave this Unlock with no matching Lock and fail here.
      ASSERT_EQ(buffer->Unlock(), S_OK) << "a lock was lost";
    }
  });
  // Every Lock was matched by its Unlock, so the count is back at zero and one more Unlock must be
  // refused.
  EXPECT_EQ(buffer->Unlock(), MF_E_INVALIDREQUEST) << "a lock was counted twice";
}

ComPtr<IMFMediaBuffer> one_byte_buffer(BYTE value) {
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(MFCreateMemoryBuffer(1, buffer.put()), S_OK);
  BYTE* data = nullptr;
  EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
  *data = value;
  EXPECT_EQ(buffer->Unlock(), S_OK);
  // The length is set after the write so that the buffer reports its one byte as valid.
  EXPECT_EQ(buffer->SetCurrentLength(1), S_OK);
  return buffer;
}

// ConvertToContiguousBuffer joins the buffers outside the sample's lock; a
// buffer added meanwhile must survive the join.
TEST_F(ThreadedUse, SampleKeepsEveryBufferAddedWhileAnotherThreadJoinsThem) {
  constexpr int kAddsEach = 150;
  // Threads 0..2 add buffers; thread 3 (index kAdders) only joins them.
  constexpr int kAdders = kThreads - 1;
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  // One starting buffer holding byte 0, so the final join has a known first byte and bytes_of[0]
  // must be 1.
  ASSERT_EQ(sample->AddBuffer(one_byte_buffer(0).get()), S_OK);
  on_threads(kThreads, [&](int thread) {
    if (thread == kAdders) {
      for (int join = 0; join < kAddsEach; ++join) {
        ComPtr<IMFMediaBuffer> joined;
        ASSERT_EQ(sample->ConvertToContiguousBuffer(joined.put()), S_OK);
      }
      return;
    }
    for (int add = 0; add < kAddsEach; ++add) {
      // Each adder's bytes carry its index plus one (1..3), which tells them apart in the joined
      // buffer.
      ASSERT_EQ(sample->AddBuffer(one_byte_buffer(static_cast<BYTE>(thread + 1)).get()), S_OK);
    }
  });
  DWORD total = 0;
  ASSERT_EQ(sample->GetTotalLength(&total), S_OK);
  // 1 + 3 × 150 = 451 bytes: every added buffer must still be in the sample after the concurrent
  // joins.
  EXPECT_EQ(total, DWORD{1 + kAdders * kAddsEach});
  ComPtr<IMFMediaBuffer> joined;
  ASSERT_EQ(sample->ConvertToContiguousBuffer(joined.put()), S_OK);
  BYTE* data = nullptr;
  DWORD length = 0;
  ASSERT_EQ(joined->Lock(&data, nullptr, &length), S_OK);
  std::vector<int> bytes_of(std::size_t{kAdders} + 1, 0);  // by value: which thread added it
  for (DWORD i = 0; i < length; ++i) {
    // Values outside 0..kAdders are ignored here, so a stray byte makes a count come out short
    // instead of indexing past the vector.
    if (data[i] < bytes_of.size()) ++bytes_of[data[i]];
  }
  EXPECT_EQ(joined->Unlock(), S_OK);
  EXPECT_EQ(bytes_of[0], 1);
  for (std::size_t adder = 1; adder < bytes_of.size(); ++adder) {
    EXPECT_EQ(bytes_of[adder], kAddsEach) << adder;
  }
}

TEST_F(ThreadedUse, AttributesSetAndReadFromSeveralThreads) {
  constexpr UINT64 kRounds = 500;
  ComPtr<IMFAttributes> store;
  ComPtr<IMFAttributes> copy;
  ASSERT_EQ(MFCreateAttributes(store.put(), 0), S_OK);
  ASSERT_EQ(MFCreateAttributes(copy.put(), 0), S_OK);
  const auto key_of = [](int thread) {
    // The keys differ only in Data1, by the thread index, so each writer owns exactly one key.
    return GUID{0x7E57A770u + static_cast<std::uint32_t>(thread), 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  };
  // Four writers (threads 0..3) plus one reader at index kThreads.
  on_threads(kThreads + 1, [&](int thread) {
    if (thread == kThreads) {
      // Meanwhile: copies, comparisons and counts of a store in motion.
      for (UINT64 round = 0; round < kRounds; ++round) {
        ASSERT_EQ(store->CopyAllItems(copy.get()), S_OK);
        BOOL equal = FALSE;
        // Only the return code is checked; with the store changing underneath, `equal` may come
        // out either way.
        ASSERT_EQ(store->Compare(copy.get(), MF_ATTRIBUTES_MATCH_SMALLER, &equal), S_OK);
        UINT32 count = 0;
        ASSERT_EQ(store->GetCount(&count), S_OK);
        // Only kThreads distinct keys are ever set, so no snapshot may count more than four,
        // however it interleaves.
        EXPECT_LE(count, UINT32{kThreads});
      }
      return;
    }
    const GUID key = key_of(thread);
    for (UINT64 round = 1; round <= kRounds; ++round) {
      ASSERT_EQ(store->SetUINT64(key, round), S_OK);
      UINT64 value = 0;
      ASSERT_EQ(store->GetUINT64(key, &value), S_OK);
      // Each key is written only by its own thread, so the value read back must be the one just
      // written.
      EXPECT_EQ(value, round) << "another thread's write landed on this key";
    }
  });
  UINT32 count = 0;
  ASSERT_EQ(store->GetCount(&count), S_OK);
  EXPECT_EQ(count, UINT32{kThreads});
  for (int thread = 0; thread < kThreads; ++thread) {
    // Every key ends at its last round, 500; 0 is the fallback for a missing key and would fail.
    EXPECT_EQ(MFGetAttributeUINT64(store.get(), key_of(thread), 0), kRounds);
  }
}

TEST_F(ThreadedUse, ReferencesTakenAndDroppedOnSeveralThreadsCountExactly) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  on_threads(kThreads, [&](int) {
    // 20,000 balanced AddRef/Release pairs per thread; a lost update in the count would show up in
    // the check below.
    for (int round = 0; round < 20'000; ++round) {
      sample->AddRef();
      sample->Release();
    }
  });
  // Only the test's ComPtr still holds a reference, so AddRef returns 2 and Release returns 1.
  EXPECT_EQ(sample->AddRef(), 2u);
  EXPECT_EQ(sample->Release(), 1u);
}

// --- Direct3D 11 ------------------------------------------------------------------------------

TEST_F(ThreadedUse, DeviceManagerLockIsExclusiveAcrossThreads) {
  constexpr int kRounds = 300;
  ComPtr<ID3D11Device> device = test_support::make_video_device();
  ASSERT_TRUE(device);
  UINT token = 0;
  ComPtr<IMFDXGIDeviceManager> manager;
  ASSERT_EQ(MFCreateDXGIDeviceManager(&token, manager.put()), S_OK);
  // ResetDevice binds the device to the manager under the token returned by
  // MFCreateDXGIDeviceManager.
  ASSERT_EQ(manager->ResetDevice(device.get(), token), S_OK);
  std::atomic<int> inside{0};
  // `overlaps` and `entries` are plain ints on purpose: their increments are exact only if
  // LockDevice really excludes the other threads.
  int overlaps = 0;  // only touched while holding the device lock
  int entries = 0;
  on_threads(kThreads, [&](int) {
    HANDLE handle = nullptr;
    // Each thread opens its own handle, because the lock is taken per handle.
    ASSERT_EQ(manager->OpenDeviceHandle(&handle), S_OK);
    for (int round = 0; round < kRounds; ++round) {
      ComPtr<ID3D11Device> locked;
      // The last argument TRUE makes LockDevice block until the lock is free, so a busy device
      // never fails the call.
      ASSERT_EQ(manager->LockDevice(handle, IID_ID3D11Device, locked.put_void(), TRUE), S_OK);
      // If another thread is already between LockDevice and UnlockDevice, `inside` was non-zero
      // before this increment.
      if (inside.fetch_add(1) != 0) ++overlaps;
      ++entries;
      inside.fetch_sub(1);
      ASSERT_EQ(manager->UnlockDevice(handle, FALSE), S_OK);
    }
    EXPECT_EQ(manager->CloseDeviceHandle(handle), S_OK);
  });
  EXPECT_EQ(overlaps, 0);
  // 4 × 300 = 1200 entries when none was lost to an unsynchronised increment.
  EXPECT_EQ(entries, kThreads * kRounds);
}

ComPtr<ID3D11Texture2D> bgra_texture(ID3D11Device* device, D3D11_USAGE usage) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = 64;
  desc.Height = 32;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = usage;
  // Staging textures take no bind flags and allow CPU reads; the default-usage source is a render
  // target with no CPU access.
  desc.BindFlags = usage == D3D11_USAGE_STAGING ? 0 : D3D11_BIND_RENDER_TARGET;
  desc.CPUAccessFlags = usage == D3D11_USAGE_STAGING ? D3D11_CPU_ACCESS_READ : 0;
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, texture.put()), S_OK);
  return texture;
}

// With multithread protection on, one thread's uploads and another's copies
// through the immediate context do not interleave: every copy holds one
// whole upload. (Without it the context is no more thread-safe than the
// platform's.)
TEST_F(ThreadedUse, ProtectedContextCopiesWholeUploads) {
  constexpr int kRounds = 200;
  // 64 pixels × 4 bytes = 256 bytes per row; 32 rows give 8192 bytes per frame.
  constexpr UINT kRowPitch = 64 * 4;
  ComPtr<ID3D11Device> device = test_support::make_video_device();
  ASSERT_TRUE(device);
  ComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(context.put());
  ComPtr<ID3D11Multithread> multithread;
  ASSERT_EQ(context->QueryInterface(IID_ID3D11Multithread, multithread.put_void()), S_OK);
  // With protection on, each immediate-context call holds the context's lock, so the two threads'
  // calls are serialised.
  multithread->SetMultithreadProtected(TRUE);
  ComPtr<ID3D11Texture2D> source = bgra_texture(device.get(), D3D11_USAGE_DEFAULT);
  ComPtr<ID3D11Texture2D> staging = bgra_texture(device.get(), D3D11_USAGE_STAGING);
  ASSERT_TRUE(source && staging);

  // Only thread 1 touches `torn`; it is read after on_threads has joined both threads.
  int torn = 0;
  on_threads(2, [&](int thread) {
    if (thread == 0) {
      std::vector<BYTE> frame(kRowPitch * 32);
      for (int round = 0; round < kRounds; ++round) {
        // Each upload is one uniform value from 1 to 250, so a copy holding bytes of two uploads
        // shows mixed values.
        std::fill(frame.begin(), frame.end(), static_cast<BYTE>(round % 250 + 1));
        context->UpdateSubresource(source.get(), 0, nullptr, frame.data(), kRowPitch, 0);
      }
      return;
    }
    for (int round = 0; round < kRounds; ++round) {
      context->CopySubresourceRegion(staging.get(), 0, 0, 0, 0, source.get(), 0, nullptr);
      D3D11_MAPPED_SUBRESOURCE mapped{};
      ASSERT_EQ(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
      const auto* bytes = static_cast<const BYTE*>(mapped.pData);
      // A whole upload means every mapped byte equals the first one.
      if (!std::all_of(bytes, bytes + kRowPitch * 32, [&](BYTE b) { return b == bytes[0]; }))
        ++torn;
      context->Unmap(staging.get(), 0);
    }
  });
  EXPECT_EQ(torn, 0);
}

// --- Test seams -------------------------------------------------------------------------------

// Each entry is annotated with its own call's argument, whatever the other
// threads log in between.
TEST_F(ThreadedUse, CallLogAnnotatesEachThreadsOwnCall) {
  constexpr int kCallsEach = 300;
  std::vector<ComPtr<IMFSample>> samples(kThreads);
  // The samples are created before the log starts, so the log can hold exactly the SetSampleTime
  // calls.
  for (auto& sample : samples) ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  seams::start_call_log();
  on_threads(kThreads, [&](int thread) {
    for (int call = 0; call < kCallsEach; ++call) {
      ASSERT_EQ(samples[static_cast<std::size_t>(thread)]->SetSampleTime(thread + 1), S_OK);
    }
  });
  // The log is copied before stop_call_log.
  const std::vector<std::string> log = seams::call_log();
  seams::stop_call_log();
  // 4 threads × 300 calls = 1200 entries: none lost or merged.
  ASSERT_EQ(log.size(), std::size_t{kThreads * kCallsEach});
  for (int thread = 0; thread < kThreads; ++thread) {
    const std::string entry = "IMFSample::SetSampleTime(" + std::to_string(thread + 1) + ")";
    // Each thread's argument, thread + 1, must appear in exactly its own 300 entries; an entry
    // carrying another thread's argument would change the counts.
    EXPECT_EQ(std::count(log.begin(), log.end(), entry), kCallsEach) << entry;
  }
}

// "The n-th call" counts calls of all threads together: exactly one fails.
TEST_F(ThreadedUse, FaultForTheNthCallFiresOnceAcrossThreads) {
  constexpr int kCallsEach = 100;
  std::vector<ComPtr<IMFSample>> samples(kThreads);
  for (auto& sample : samples) ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  // The fault is set for the 100 × 4 / 2 = 200th SetSampleDuration call, counted over all threads
  // together.
  seams::inject_fault("IMFSample::SetSampleDuration", E_FAIL, kCallsEach * kThreads / 2);
  std::atomic<int> failures{0};
  on_threads(kThreads, [&](int thread) {
    for (int call = 0; call < kCallsEach; ++call) {
      // The counter is atomic because any of the threads may be the one that meets the fault.
      if (FAILED(samples[static_cast<std::size_t>(thread)]->SetSampleDuration(1))) ++failures;
    }
  });
  EXPECT_EQ(failures.load(), 1);
  // Once the fault has fired, the seams report themselves no longer active.
  EXPECT_FALSE(seams::active());
}

}  // namespace
