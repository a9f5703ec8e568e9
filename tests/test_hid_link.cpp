// The HID link against the fake back end: discovery and acceptance (one pass, and the window's),
// reports, closing (also with a silent or unplugged device), and the window's close / re-open
// cycle after a target choice, driven by the back end's watch rather than a timer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "BootloaderCore.h"
#include "FakeHidDevice.h"
#include "app/TForm1.h"
#include "boot/Protocol.h"
#include "link/HidLink.h"
#include "support/FakeSerialPort.h"
#include "support/HidInbox.h"
#include "support/RunUntil.h"
#include "support/SessionOf.h"
#include "support/WindowFixture.h"
#include "text/Texts.h"

namespace {

// A tag that tells the writes apart.
kw::WriteTag Tag(uint64_t n) { return kw::WriteTag{n, 0, 0}; }


using namespace std::chrono_literals;
using kwsim::FakeHidConfig;
using kwsim::FakeHidDevice;
using Event = HidInbox::Event;
using Report = std::vector<uint8_t>;

const kw::HidMatch kMatch{kw::proto::kHidVendorId, kw::proto::kHidManufacturer};

Report OpeningReport(size_t length) {
  Report r(length, 0);
  r[0] = kw::proto::kOutputReportId;
  r[1] = kw::proto::kOpeningPayload;
  return r;
}

Report ReportOf(size_t length, uint8_t fill) {
  Report r(length, fill);
  r[0] = kw::proto::kOutputReportId;
  return r;
}

FakeHidConfig Device(std::function<void(FakeHidConfig&)> change = {}) {
  static int serial = 0;
  FakeHidConfig c;
  c.path = "/dev/fakehid" + std::to_string(serial++);
  if (change) change(c);
  return c;
}

std::vector<FakeHidConfig> Repeat(int n, const FakeHidConfig& base) {
  std::vector<FakeHidConfig> v;
  for (int i = 0; i < n; ++i) {
    FakeHidConfig c = base;
    c.path = "/dev/fakehid-many" + std::to_string(i);
    v.push_back(c);
  }
  return v;
}

// The link on whatever discovery accepts, its events collected.
std::unique_ptr<kw::HidLink> OpenLink(kwsim::FakeHidBackend& backend, HidInbox& inbox) {
  kw::HidFound found = kw::FindHidController(backend, kMatch);
  if (!found.device) return nullptr;
  return std::make_unique<kw::HidLink>(std::move(found.device), found.inputReportLength,
                                       found.outputReportLength, kw::proto::kInputReportIdPreset,
                                       inbox.Sink());
}

// Begins the close and waits for the link's Closed event; returns how long that took in ms.
double CloseAndWait(std::unique_ptr<kw::HidLink>& link, HidInbox& inbox) {
  QElapsedTimer timer;
  timer.start();
  link->BeginClose();
  for (;;) {
    const std::optional<Event> e = inbox.Next(5s);
    if (!e) {
      ADD_FAILURE() << "no Closed event";
      break;
    }
    if (e->kind == Event::Kind::Closed) break;
  }
  const double ms = timer.nsecsElapsed() / 1e6;
  link.reset();
  return ms;
}

// ---------------------------------------------------------------------------------------------
// Discovery and acceptance

struct DiscoveryCase {
  const char* name;
  std::vector<FakeHidConfig> devices;
  int accepted;  // index of the device taken, -1 for none
  std::string product = "Kiln controller bootloader";  // as shown, when accepted
};

std::vector<DiscoveryCase> DiscoveryCases() {
  const FakeHidConfig logitech = Device([](FakeHidConfig& c) {
    c.vendorId = 0x046D;
    c.manufacturer = "Logitech";
    c.inputReportLength = 8;
    c.outputReportLength = 0;
  });
  std::vector<FakeHidConfig> tooMany = Repeat(128, logitech);
  tooMany.push_back(Device());

  return {
      {"exact KORLIN, any product ID, short reports",
       {Device([](FakeHidConfig& c) {
         c.productId = 0x1234;
         c.inputReportLength = 9;
         c.outputReportLength = 33;
       })},
       0},
      {"strings end at their first zero character",
       {Device([](FakeHidConfig& c) {
         c.manufacturer = std::string("KORLIN\0\0", 8);
         c.product = std::string("Kiln\0junk", 9);
       })},
       0, "Kiln"},
      {"manufacturer differs in case", {Device([](FakeHidConfig& c) { c.manufacturer = "Korlin"; })},
       -1},
      {"manufacturer with extra characters",
       {Device([](FakeHidConfig& c) { c.manufacturer = "KORLIN "; }),
        Device([](FakeHidConfig& c) { c.manufacturer = "KORLIN Ltd"; }),
        Device([](FakeHidConfig& c) { c.manufacturer = "KORLI"; })},
       -1},
      {"matching manufacturer, other vendor ID",
       {Device([](FakeHidConfig& c) { c.vendorId = 0x0484; })}, -1},
      {"vendor ID cannot be read", {Device([](FakeHidConfig& c) { c.vendorIdReadable = false; })},
       -1},
      {"no manufacturer string", {Device([](FakeHidConfig& c) { c.manufacturer.reset(); })}, -1},
      {"no serial-number string", {Device([](FakeHidConfig& c) { c.serialNumber.reset(); })}, -1},
      {"no product string", {Device([](FakeHidConfig& c) { c.product.reset(); })}, -1},
      {"report lengths cannot be read",
       {Device([](FakeHidConfig& c) { c.reportLengthsReadable = false; })}, -1},
      {"input report shorter than 2", {Device([](FakeHidConfig& c) { c.inputReportLength = 1; })},
       -1},
      {"output report shorter than 2",
       {Device([](FakeHidConfig& c) { c.outputReportLength = 1; })}, -1},
      {"others before the match are passed over",
       {logitech, Device([](FakeHidConfig& c) { c.openable = false; }),
        Device([](FakeHidConfig& c) { c.vendorId = 0x0484; }), Device()},
       3},
      {"two matching devices: the first is taken", {Device(), Device()}, 0},
      {"the only match is interface 129", tooMany, -1},
  };
}

// Interfaces after the accepted one, and past the 128th, are never opened; every one that was
// examined and not taken is closed again.
void ExpectExamined(kwsim::FakeHidBackend& backend, int accepted) {
  for (size_t i = 0; i < backend.size(); ++i) {
    SCOPED_TRACE("device " + std::to_string(i));
    FakeHidDevice& device = backend.device(i);
    const bool isAccepted = static_cast<int>(i) == accepted;
    EXPECT_EQ(device.IsOpen(), isAccepted);
    const bool examined = i < 128 && (accepted < 0 || static_cast<int>(i) <= accepted);
    EXPECT_EQ(device.OpenAttempts() > 0, examined);
    if (!isAccepted) {
      EXPECT_EQ(device.WrittenCount(), 0u);
    }
  }
}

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

class HidWindowTest : public WindowFixture {
 protected:
  // A window of its own on another back end (the fixture's stays empty).
  std::unique_ptr<TForm1> WindowOn(kw::HidBackend& backend) {
    TForm1Setup s = setup;
    s.hidBackend = &backend;
    return std::make_unique<TForm1>(s);
  }
  // Lets the window's first discovery (queued at construction) run.
  static void FirstSearch(kwsim::FakeHidBackend& backend) {
    ASSERT_TRUE(RunUntil([&] { return backend.EnumerateCalls() > 0; }, 2000));
  }
  // The log lines added since `from` without their time stamps.
  static QStringList TextsSince(const TForm1& w, int from) {
    QStringList out;
    const QStringList lines = w.Messages->toPlainText().split('\n');
    for (int i = from; i < lines.size(); ++i) out << lines[i].mid(lines[i].indexOf(' '));
    return out;
  }
};

// The same rules through the window: it opens what one pass accepts, logs it in two lines and
// writes the opening report to it, and to nothing else.
TEST_F(HidWindowTest, DiscoveryThroughTheWindow) {
  form.reset();
  for (const DiscoveryCase& c : DiscoveryCases()) {
    SCOPED_TRACE(c.name);
    kwsim::FakeHidBackend backend;
    for (const FakeHidConfig& config : c.devices) backend.Add(config);
    std::unique_ptr<TForm1> w = WindowOn(backend);
    const int linesBefore = w->Messages->blockCount();
    FirstSearch(backend);
    RunUntil([] { return false; }, 20);  // the watch's wake-up from the adds comes to nothing new

    EXPECT_EQ(w->HidLinkOpen(), c.accepted >= 0);
    EXPECT_EQ(w->ComboBox1->isEnabled(), c.accepted < 0);
    if (c.accepted < 0) {
      ExpectExamined(backend, c.accepted);
      EXPECT_EQ(w->Messages->blockCount(), linesBefore);
      continue;
    }
    const FakeHidConfig& config = c.devices[c.accepted];
    FakeHidDevice& device = backend.device(c.accepted);
    ASSERT_TRUE(device.WaitForWritten(1, 2000));
    ExpectExamined(backend, c.accepted);
    EXPECT_THAT(TextsSince(*w, linesBefore),
                ::testing::ElementsAre(w->Txt(HidOpenedText, 0),
                                       QString::fromStdString(" '" + c.product + "' s/n:" +
                                                              *config.serialNumber)));
    EXPECT_EQ(device.WrittenReports(), std::vector<Report>{OpeningReport(config.outputReportLength)});
    EXPECT_TRUE(SessionOf(w->runner()).HidReadRequest());
    w.reset();
    EXPECT_FALSE(device.IsOpen());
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
  ASSERT_TRUE(RunUntil([&] { return device.ReadCalls() >= 2; }, 1000));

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

TEST_F(HidWindowTest, WindowClosesQuicklyWithSilentDevice) {
  FakeHidDevice& device = hidBackend.Add(Device());
  ASSERT_TRUE(RunUntil([&] { return form->HidLinkOpen(); }, 2000));
  // The window asked for the announcement; the reader waits in its reads.
  ASSERT_TRUE(RunUntil([&] { return device.ReadCalls() >= 2; }, 1000));

  QElapsedTimer timer;
  timer.start();
  form->close();
  const double ms = timer.nsecsElapsed() / 1e6;
  std::printf("[ figure ] close with a silent device (window): %.2f ms\n", ms);
  EXPECT_LT(ms, 1000.0);
  EXPECT_FALSE(form->HidLinkOpen());
  EXPECT_FALSE(form->HidCloseInProgress());
  EXPECT_FALSE(device.IsOpen());
}

// The device unplugged under an open link: the reader keeps trying (and reports nothing), writes
// fail, and the close is as quick as ever. Discovery does not list the device until it is back.
TEST(HidLinkClose, UnpluggedDeviceKeepsReaderTryingUntilClosed) {
  kwsim::FakeHidBackend backend;
  FakeHidDevice& device = backend.Add(Device());
  HidInbox inbox;
  std::unique_ptr<kw::HidLink> link = OpenLink(backend, inbox);
  ASSERT_NE(link, nullptr);
  link->RequestInput();
  device.Unplug();
  const int readsBefore = device.ReadCalls();
  EXPECT_TRUE(RunUntil([&] { return device.ReadCalls() > readsBefore + 10; }, 2000));
  link->Send(OpeningReport(65), kw::WriteKind::Once, 0, Tag(7));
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

// ---------------------------------------------------------------------------------------------
// The window

// Driven by the bootloader core: the opening report makes it announce its generation, which the
// window reads through the link and shows.
TEST_F(HidWindowTest, OpeningReportMakesBootloaderAnnounceItself) {
  kwsim::BootloaderCore core(kwsim::Config{kwsim::Controller::Furnace, kwsim::Generation::V2_2, {}});
  FakeHidDevice& device = hidBackend.Add(Device());
  device.DriveWith(&core);
  ASSERT_TRUE(RunUntil([&] { return SessionOf(form->runner()).identified(); }, 2000));
  EXPECT_EQ(device.WrittenReports(), std::vector<Report>{OpeningReport(65)});
  EXPECT_EQ(form->StaticText1->text(), "2");  // v2.2
  EXPECT_FALSE(SessionOf(form->runner()).HidReadRequest());
  EXPECT_EQ(device.PendingInput(), 0u);
  form.reset();
  device.DriveWith(nullptr);
}

// A controller that another program holds when the window starts is taken as soon as that
// program lets it go, although nothing changes in the system's device list then.
TEST_F(HidWindowTest, BusyControllerIsTakenOnceItIsFree) {
  form.reset();
  FakeHidDevice& device = hidBackend.Add(Device());
  std::unique_ptr<kw::HidDevice> otherProgram = hidBackend.Open(device.config().path);
  ASSERT_TRUE(otherProgram);
  form = std::make_unique<TForm1>(setup);
  RunUntil([] { return false; }, 200);
  EXPECT_FALSE(form->HidLinkOpen());
  hidBackend.TakeWatchEvents();  // nothing left to tell
  otherProgram.reset();
  EXPECT_TRUE(RunUntil([&] { return form->HidLinkOpen(); }, 1000));
  EXPECT_EQ(device.Opens(), 2);  // the other program's, then the window's
}

// Choosing a target closes the link; once it has closed, discovery opens the first device again
// with two new log lines and a new opening report. While the close is under way discovery leaves
// every device alone.
TEST_F(HidWindowTest, TargetChoiceClosesAndDiscoveryReopens) {
  FakeHidDevice& device = hidBackend.Add(Device());
  FakeHidDevice& second = hidBackend.Add(Device());
  ASSERT_TRUE(RunUntil([&] { return form->HidLinkOpen(); }, 2000));
  ASSERT_TRUE(device.WaitForWritten(1, 2000));
  EXPECT_FALSE(form->ComboBox1->isEnabled());
  const QStringList lines = form->Messages->toPlainText().split('\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_TRUE(lines[lines.size() - 2].endsWith(form->Txt(HidOpenedText, 0)));
  EXPECT_TRUE(lines.last().endsWith(" 'Kiln controller bootloader' s/n:KW0001"));

  // Discovery leaves an open link alone.
  form->runner().OnDeadline();
  EXPECT_EQ(device.Opens(), 1);

  const int linesBefore = form->Messages->blockCount();
  QElapsedTimer timer;
  timer.start();
  form->RadioButton1->setChecked(true);
  EXPECT_FALSE(form->HidLinkOpen());
  EXPECT_TRUE(form->HidCloseInProgress());
  // (A fake device lets go within a millisecond: by the time discovery is asked, the close may
  // be over, and the same device is then rightly opened again.)
  form->runner().OnDeadline();
  if (form->HidCloseInProgress()) {
    EXPECT_EQ(device.Opens(), 1);
  }
  EXPECT_EQ(second.OpenAttempts(), 0);

  ASSERT_TRUE(RunUntil([&] { return device.Opens() == 2 && form->HidLinkOpen(); }, 2000));
  std::printf("[ figure ] re-opened %.2f ms after the target choice\n", timer.nsecsElapsed() / 1e6);
  ASSERT_TRUE(device.WaitForWritten(2, 2000));
  EXPECT_EQ(form->Messages->blockCount(), linesBefore + 2);
  EXPECT_EQ(device.WrittenReports(), (std::vector<Report>{OpeningReport(65), OpeningReport(65)}));
  EXPECT_EQ(second.OpenAttempts(), 0);

  // The other target does the same.
  form->RadioButton2->setChecked(true);
  ASSERT_TRUE(RunUntil([&] { return device.Opens() == 3 && form->HidLinkOpen(); }, 2000));
  EXPECT_EQ(form->Messages->blockCount(), linesBefore + 4);

  // The window's close closes the link, and discovery stays idle after it: neither the link's
  // late Closed event nor a change in the device list opens a device again.
  form->close();
  EXPECT_FALSE(form->HidLinkOpen());
  EXPECT_FALSE(device.IsOpen());
  device.Unplug();
  device.Plug();
  RunUntil([] { return false; }, 100);
  EXPECT_FALSE(form->HidLinkOpen());
  EXPECT_FALSE(device.IsOpen());
  EXPECT_EQ(device.Opens(), 3);
  EXPECT_EQ(second.Opens(), 0);
}

class HidWindowSerialTest : public HidWindowTest {
 protected:
  void Customize(TForm1Setup& s) override {
    s.openPort = [](const std::string&) -> std::unique_ptr<kw::SerialPort> {
      return std::make_unique<FakeSerialPort>();
    };
  }
};

// With a serial link open, discovery opens nothing: neither when the system's device list
// changes nor when it is asked directly.
TEST_F(HidWindowSerialTest, DiscoveryIdlesWhileSerialLinkOpen) {
  FirstSearch(hidBackend);
  form->ComboBox1->setEditText(QStringLiteral("/dev/ttyFAKE0"));
  form->ComboBox1Change();
  ASSERT_TRUE(form->SerialLinkOpen());

  FakeHidDevice& device = hidBackend.Add(Device());
  RunUntil([] { return false; }, 50);
  form->runner().OnDeadline();
  EXPECT_EQ(device.OpenAttempts(), 0);
  EXPECT_FALSE(form->HidLinkOpen());
}

// No timer looks for the device: the back end's watch does. A device plugged in is found at once;
// nothing is enumerated while nothing changes; an unplugged device under an open link leaves
// discovery idle, and once the link has been closed, plugging the device back in opens it again.
TEST_F(HidWindowTest, PluggedInDeviceIsFoundThroughTheWatch) {
  FirstSearch(hidBackend);
  RunUntil([] { return false; }, 200);
  EXPECT_EQ(hidBackend.EnumerateCalls(), 1);  // no polling

  QElapsedTimer timer;
  timer.start();
  FakeHidDevice& device = hidBackend.Add(Device());
  ASSERT_TRUE(RunUntil([&] { return form->HidLinkOpen(); }, 2000));
  std::printf("[ figure ] found %.2f ms after it was plugged in\n", timer.nsecsElapsed() / 1e6);
  EXPECT_EQ(hidBackend.EnumerateCalls(), 2);
  ASSERT_TRUE(device.WaitForWritten(1, 2000));

  // Unplugged under the open link: the watch wakes, discovery idles, the link stays.
  device.Unplug();
  RunUntil([] { return false; }, 100);
  EXPECT_TRUE(form->HidLinkOpen());
  EXPECT_EQ(hidBackend.EnumerateCalls(), 2);

  // A target choice closes the link; discovery looks once, finds nothing, and waits.
  form->RadioButton2->setChecked(true);
  ASSERT_TRUE(RunUntil([&] { return !form->HidCloseInProgress(); }, 2000));
  RunUntil([] { return false; }, 100);
  EXPECT_FALSE(form->HidLinkOpen());
  EXPECT_EQ(hidBackend.EnumerateCalls(), 3);
  EXPECT_FALSE(device.IsOpen());

  const int linesBefore = form->Messages->blockCount();
  device.Plug();
  ASSERT_TRUE(RunUntil([&] { return form->HidLinkOpen(); }, 2000));
  EXPECT_EQ(device.Opens(), 2);
  EXPECT_EQ(form->Messages->blockCount(), linesBefore + 2);
  ASSERT_TRUE(device.WaitForWritten(2, 2000));
  EXPECT_EQ(device.WrittenReports(), (std::vector<Report>{OpeningReport(65), OpeningReport(65)}));
}

}  // namespace
