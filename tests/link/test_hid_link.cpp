// The HID link against the fake back end: one discovery pass and what it accepts, reports, and
// closing (also with a silent or unplugged device). The window's use of it is in
// tests/app/test_hid_window.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeHidDevice.h"
#include "link/HidLink.h"
#include "support/HidCases.h"
#include "support/HidInbox.h"

namespace {

// A tag that tells the writes apart.
kw::WriteTag Tag(uint64_t n) { return kw::WriteTag{n, 0, 0}; }

using namespace std::chrono_literals;
using namespace hidcases;
using Event = HidInbox::Event;

// Polls pred (the link's threads change what it reads) until it holds or timeoutMs passes.
template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The link on whatever discovery accepts, its events collected.
std::unique_ptr<kw::HidLink> OpenLink(kwsim::FakeHidBackend& backend, HidInbox& inbox) {
  kw::HidFound found = kw::FindHidController(backend, kMatch);
  if (!found.device) return nullptr;
  return std::make_unique<kw::HidLink>(std::move(found.device), found.inputReportLength,
                                       found.outputReportLength, kInputReportId,
                                       inbox.Sink());
}

// Begins the close and waits for the link's Closed event; returns how long that took in ms.
double CloseAndWait(std::unique_ptr<kw::HidLink>& link, HidInbox& inbox) {
  const auto start = std::chrono::steady_clock::now();
  link->BeginClose();
  for (;;) {
    const std::optional<Event> e = inbox.Next(5s);
    if (!e) {
      ADD_FAILURE() << "no Closed event";
      break;
    }
    if (e->kind == Event::Kind::Closed) break;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  link.reset();
  return ms;
}

// ---------------------------------------------------------------------------------------------
// Discovery and acceptance

TEST(HidDiscovery, OnePass) {
  for (const DiscoveryCase& c : DiscoveryCases()) {
    SCOPED_TRACE(c.name);
    kwsim::FakeHidBackend backend;
    for (const FakeHidConfig& config : c.devices) backend.Add(config);

    kw::HidFound found = kw::FindHidController(backend, kMatch);
    EXPECT_EQ(found.device != nullptr, c.accepted >= 0);
    ExpectExamined(backend, c.accepted);
    if (c.accepted < 0) continue;
    const FakeHidConfig& config = c.devices[c.accepted];
    EXPECT_EQ(found.manufacturer, "KORLIN");
    EXPECT_EQ(found.product, c.product);
    EXPECT_EQ(found.serialNumber, *config.serialNumber);
    EXPECT_EQ(found.inputReportLength, config.inputReportLength);
    EXPECT_EQ(found.outputReportLength, config.outputReportLength);
    // Discovery itself writes nothing; the handle it hands over closes the device.
    EXPECT_EQ(backend.device(c.accepted).WrittenCount(), 0u);
    found.device.reset();
    EXPECT_FALSE(backend.device(c.accepted).IsOpen());
  }
}

// ---------------------------------------------------------------------------------------------
// Reports

// Whole reports of the device's length are written in the order handed over, each with its
// Written event; a report of another length is refused without reaching the device; after the
// close begins nothing more is written.
TEST(HidLinkReports, WrittenInOrderOnlyWhileOpen) {
  kwsim::FakeHidBackend backend;
  FakeHidDevice& device = backend.Add(Device());
  HidInbox inbox;
  std::unique_ptr<kw::HidLink> link = OpenLink(backend, inbox);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->outputReportLength(), 65);

  const Report first = ReportOf(65, 0x11), second = ReportOf(65, 0x22);
  link->Send(first, kw::WriteKind::Once, 0, Tag(1));
  link->Send(ReportOf(64, 0x33), kw::WriteKind::Required, 0, Tag(2));  // another device's length
  link->Send(ReportOf(66, 0x44), kw::WriteKind::Once, 0, Tag(3));
  link->Send(second, kw::WriteKind::Image, 0, Tag(4));
  for (const auto& [tag, ok] : {std::pair<uint64_t, bool>{1, true}, {2, false}, {3, false}, {4, true}}) {
    SCOPED_TRACE("tag " + std::to_string(tag));
    const std::optional<Event> e = inbox.Next(2s);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind, Event::Kind::Written);
    EXPECT_EQ(e->tag.transfer, tag);
    EXPECT_EQ(e->ok, ok);
  }
  EXPECT_EQ(device.WrittenReports(), (std::vector<Report>{first, second}));
  EXPECT_EQ(device.FailedWrites(), 0);  // the refused ones never reached the device

  link->BeginClose();
  link->Send(first, kw::WriteKind::Once, 0, Tag(5));
  std::optional<Event> e = inbox.Next(2s);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, Event::Kind::Closed);
  link.reset();
  EXPECT_EQ(device.WrittenCount(), 2u);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_FALSE(inbox.Next(0ms).has_value());
}

// A failed write: a required report is repeated up to the bound and, once given up, takes the
// rest of its sequence with it; the other kinds are made once.
TEST(HidLinkReports, FailedWrites) {
  using K = kw::WriteKind;
  struct Send {
    K kind;
    kw::WriteSequence sequence;
    bool ok;  // as reported
  };
  struct Case {
    const char* name;
    int failures;  // the device's next writes that fail
    std::vector<Send> sends;
    int writtenAfter;  // reports the device took
  };
  const int n = kw::kRequiredWriteAttempts;
  const Case cases[] = {
      {"required: fails all but the last attempt", n - 1, {{K::Required, 1, true}}, 1},
      {"required: given up, its sequence dropped, the next sequence goes",
       n,
       {{K::Required, 1, false}, {K::Required, 1, false}, {K::Required, 2, true}},
       1},
      {"required on its own: given up, the next one goes",
       n,
       {{K::Required, 0, false}, {K::Required, 0, true}},
       1},
      {"once: not repeated", 1, {{K::Once, 0, false}, {K::Once, 0, true}}, 1},
      {"image: not repeated", 1, {{K::Image, 0, false}, {K::Once, 0, true}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kwsim::FakeHidBackend backend;
    FakeHidDevice& device = backend.Add(Device());
    HidInbox inbox;
    std::unique_ptr<kw::HidLink> link = OpenLink(backend, inbox);
    ASSERT_NE(link, nullptr);
    device.FailNextWrites(c.failures);
    for (size_t i = 0; i < c.sends.size(); ++i)
      link->Send(ReportOf(65, static_cast<uint8_t>(i)), c.sends[i].kind, c.sends[i].sequence, Tag(i));
    for (size_t i = 0; i < c.sends.size(); ++i) {
      SCOPED_TRACE("send " + std::to_string(i));
      const std::optional<Event> e = inbox.Next(2s);
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->kind, Event::Kind::Written);
      EXPECT_EQ(e->tag.transfer, i);
      EXPECT_EQ(e->write, c.sends[i].kind);
      EXPECT_EQ(e->ok, c.sends[i].ok);
    }
    EXPECT_EQ(device.FailedWrites(), c.failures);
    EXPECT_EQ(device.WrittenCount(), static_cast<size_t>(c.writtenAfter));
    CloseAndWait(link, inbox);
  }
}

// A device that stops taking reports holds each write for its time-out. Once an image report has
// failed, the image reports queued behind it fail without being tried: the writer (and a close)
// waits for one time-out, not one per report in flight. The next transfer's reports go out.
TEST(HidLinkReports, FailedImageReportTakesTheQueuedOnesWithIt) {
  kwsim::FakeHidBackend backend;
  FakeHidDevice& device = backend.Add(Device());
  HidInbox inbox;
  std::unique_ptr<kw::HidLink> link = OpenLink(backend, inbox);
  ASSERT_NE(link, nullptr);
  device.StallWrites(300);
  for (uint64_t tag = 0; tag < 4; ++tag)
    link->Send(ReportOf(65, static_cast<uint8_t>(tag)), kw::WriteKind::Image, 0, Tag(tag));
  for (uint64_t tag = 0; tag < 4; ++tag) {
    SCOPED_TRACE("tag " + std::to_string(tag));
    const std::optional<Event> e = inbox.Next(5s);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind, Event::Kind::Written);
    EXPECT_EQ(e->tag.transfer, tag);
    EXPECT_FALSE(e->ok);
  }
  EXPECT_EQ(device.FailedWrites(), 1);

  device.StallWrites(0);
  link->Send(ReportOf(65, 0x55), kw::WriteKind::Image, 0, Tag(10));
  const std::optional<Event> e = inbox.Next(2s);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->tag.transfer, 10u);
  EXPECT_TRUE(e->ok);
  EXPECT_EQ(device.WrittenReports(), std::vector<Report>{ReportOf(65, 0x55)});
  CloseAndWait(link, inbox);
}

// ---------------------------------------------------------------------------------------------
// Closing

// A device that never answers: the reader sits in a read when the close begins. The close still
// ends quickly, and the device is let go only after the reader has gone.
TEST(HidLinkClose, SilentDeviceClosesQuickly) {
  kwsim::FakeHidBackend backend;
  FakeHidDevice& device = backend.Add(Device());
  HidInbox inbox;
  std::unique_ptr<kw::HidLink> link = OpenLink(backend, inbox);
  ASSERT_NE(link, nullptr);
  link->RequestInput();
  ASSERT_TRUE(WaitUntil([&] { return device.ReadCalls() >= 2; }, 1000));

  const double ms = CloseAndWait(link, inbox);
  std::printf("[ figure ] close with a silent device (link): %.2f ms\n", ms);
  // The figure is the measurement (about one read time-out); the bound only proves that the
  // close does not wait on the device.
  EXPECT_LT(ms, 1000.0);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_EQ(device.CancelCalls(), 1);
  EXPECT_EQ(inbox.Pending(), 0u);  // no status byte came out of the aborted reads

  // The same device is found again.
  std::unique_ptr<kw::HidLink> again = OpenLink(backend, inbox);
  EXPECT_NE(again, nullptr);
}

// The device unplugged under an open link: the reader tells it once (Gone, so that the owner can
// close the link and look for the device again) and keeps trying until closed, writes fail, and
// the close is as quick as ever. Discovery does not list the device until it is back.
TEST(HidLinkClose, UnpluggedDeviceKeepsReaderTryingUntilClosed) {
  kwsim::FakeHidBackend backend;
  FakeHidDevice& device = backend.Add(Device());
  HidInbox inbox;
  std::unique_ptr<kw::HidLink> link = OpenLink(backend, inbox);
  ASSERT_NE(link, nullptr);
  link->RequestInput();
  device.Unplug();
  const int readsBefore = device.ReadCalls();
  EXPECT_TRUE(WaitUntil([&] { return device.ReadCalls() > readsBefore + 10; }, 2000));
  const std::optional<Event> gone = inbox.Next(2s);
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->kind, Event::Kind::Gone);
  EXPECT_EQ(inbox.Pending(), 0u) << "told once, not at every failed read";
  link->Send(ReportOf(65, 0x01), kw::WriteKind::Once, 0, Tag(7));
  const std::optional<Event> written = inbox.Next(2s);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->kind, Event::Kind::Written);
  EXPECT_FALSE(written->ok);
  EXPECT_EQ(inbox.Pending(), 0u);

  const double ms = CloseAndWait(link, inbox);
  EXPECT_LT(ms, 1000.0);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_EQ(kw::FindHidController(backend, kMatch).device, nullptr);  // gone from the list

  device.Plug();
  EXPECT_NE(kw::FindHidController(backend, kMatch).device, nullptr);
}

}  // namespace
