// The request/ready handshake between the HID link's reader thread and its consumer: every status
// byte the device sends arrives once, in order, and nothing arrives that was not asked for. Also
// built under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "FakeHidDevice.h"
#include "link/HidLink.h"
#include "support/HidCases.h"
#include "support/HidInbox.h"

namespace {

using Event = HidInbox::Event;
using Clock = std::chrono::steady_clock;

TEST(HidHandshake, EveryStatusByteArrivesOnceInOrder) {
  constexpr size_t kCount = 10000;
  kwsim::FakeHidBackend backend;
  kwsim::FakeHidDevice& device = backend.Add();

  // A pseudo-random sequence: a lost or doubled byte shifts everything after it.
  std::vector<uint8_t> sent(kCount);
  uint32_t state = 12345;
  for (uint8_t& b : sent) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 16);
  }
  device.QueueStatus(sent);

  kw::HidFound found =
      kw::FindHidController(backend, hidcases::kMatch);
  ASSERT_NE(found.device, nullptr);
  HidInbox inbox;
  auto link = std::make_unique<kw::HidLink>(std::move(found.device), found.inputReportLength,
                                            found.outputReportLength,
                                            hidcases::kInputReportId, inbox.Sink());

  // What the session does with each byte: it asks for the next one only once it has this one.
  std::vector<uint8_t> received;
  received.reserve(kCount);
  int otherEvents = 0;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(120);
  link->RequestInput();
  while (received.size() < kCount && Clock::now() < deadline) {
    const std::optional<Event> e = inbox.Next(std::chrono::seconds(5));
    if (!e) break;
    if (e->kind != Event::Kind::StatusByte) {
      ++otherEvents;
      continue;
    }
    received.push_back(e->byte);
    link->RequestInput();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("[ figure ] handshake: %zu bytes in %.2f s = %.0f bytes/s\n", received.size(),
              seconds, received.size() / seconds);
  EXPECT_EQ(otherEvents, 0);
  EXPECT_EQ(device.PendingInput(), 0u);

  // Nothing more arrives once the queue is empty, though a request stands (several read
  // time-outs long) ...
  EXPECT_FALSE(inbox.Next(std::chrono::milliseconds(5 * kw::kHidReadTimeoutMs)).has_value());
  // ... and that request is still served when the device sends again.
  device.QueueStatus(0x5A);
  const std::optional<Event> late = inbox.Next(std::chrono::seconds(5));
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->kind, Event::Kind::StatusByte);
  EXPECT_EQ(late->byte, 0x5A);

  // An unasked report waits in the device.
  device.QueueStatus(0x33);
  EXPECT_FALSE(inbox.Next(std::chrono::milliseconds(5 * kw::kHidReadTimeoutMs)).has_value());
  EXPECT_EQ(device.PendingInput(), 1u);

  link->BeginClose();
  const std::optional<Event> closed = inbox.Next(std::chrono::seconds(5));
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->kind, Event::Kind::Closed);
  link.reset();
  EXPECT_FALSE(device.IsOpen());
  EXPECT_FALSE(inbox.Next(std::chrono::milliseconds(0)).has_value());

  ASSERT_EQ(received.size(), kCount);
  for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(received[i], sent[i]) << "at byte " << i;
}

}  // namespace
