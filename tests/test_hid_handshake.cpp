// The request/ready handshake between the HID reader thread and its consumer: every status byte
// the device sends arrives once, in order. Also built under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "FakeHidDevice.h"
#include "app/LinkState.h"
#include "link/HidLink.h"

namespace {

TEST(HidHandshake, EveryStatusByteArrivesOnceInOrder) {
  constexpr size_t kCount = 10000;
  ResetLinkState();
  kwsim::FakeHidBackend backend;
  kw::SetHidBackend(&backend);
  kwsim::FakeHidDevice& device = backend.Add();

  // A pseudo-random sequence: a lost or doubled byte shifts everything after it.
  std::vector<uint8_t> sent(kCount);
  uint32_t state = 12345;
  for (uint8_t& b : sent) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 16);
  }
  device.QueueStatus(sent);

  ASSERT_TRUE(HidDiscoveryTick());  // the reader starts and the first request is made

  // What the poll's HID step does with each byte, in a tight loop.
  std::vector<uint8_t> received;
  received.reserve(kCount);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(120);
  while (received.size() < kCount && Clock::now() < deadline) {
    if (HidByteReady.load(std::memory_order_acquire)) {
      HidByteReady.store(false, std::memory_order_relaxed);
      const uint8_t b = HidByte.load(std::memory_order_relaxed);
      received.push_back(b);
      HidReadRequest.store(true, std::memory_order_release);
    } else {
      std::this_thread::yield();
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("[ figure ] handshake: %zu bytes in %.2f s = %.0f bytes/s\n", received.size(),
              seconds, received.size() / seconds);

  // Nothing more arrives once the queue is empty, though a request stands.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(HidByteReady.load(std::memory_order_acquire));
  EXPECT_TRUE(HidReadRequest.load());

  CloseHidLink(HidCloseVariant::WindowClose);
  EXPECT_TRUE(WaitForHidReaders(5000));
  kw::SetHidBackend(nullptr);

  ASSERT_EQ(received.size(), kCount);
  for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(received[i], sent[i]) << "at byte " << i;
  EXPECT_EQ(device.PendingInput(), 0u);
  ResetLinkState();
}

}  // namespace
