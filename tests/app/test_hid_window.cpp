// The window's use of the HID link against the fake back end: discovery through the window (the
// same table as one pass), the opening report and the announcement it brings, closing, and the
// close / re-open cycle after a target choice, driven by the back end's watch rather than a timer.
// What the runner decides (when discovery looks again, what it leaves alone) is tested against
// the runner on a clock of its own (tests/run); here the window only has to be wired to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <cstdio>
#include <string>

#include "BootloaderCore.h"
#include "FakeHidDevice.h"
#include "app/TForm1.h"
#include "boot/Protocol.h"
#include "support/FakeSerialPort.h"
#include "support/HidCases.h"
#include "support/RunUntil.h"
#include "support/SessionOf.h"
#include "support/WindowFixture.h"
#include "text/Texts.h"

namespace {

using namespace hidcases;

Report OpeningReport(size_t length) {
  Report r(length, 0);
  r[0] = kw::proto::kOutputReportId;
  r[1] = kw::proto::kOpeningPayload;
  return r;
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
  // The window has taken the device list's change (and the runner has looked).
  static void WatchTaken(kwsim::FakeHidBackend& backend) {
    ASSERT_TRUE(RunUntil([&] { return !WatchPending(backend); }, 2000)) << "the window does not watch";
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
    WatchTaken(backend);  // the watch's wake-up from the adds comes to nothing new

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
// Closing

// Closing the window closes the runner's link, also on a device that never answers (how quickly
// is the runner's affair: tests/run).
TEST_F(HidWindowTest, WindowClosesWithSilentDevice) {
  FakeHidDevice& device = hidBackend.Add(Device());
  ASSERT_TRUE(RunUntil([&] { return form->HidLinkOpen(); }, 2000));
  // The window asked for the announcement; the reader waits in its reads.
  ASSERT_TRUE(RunUntil([&] { return device.ReadCalls() >= 2; }, 1000));

  form->close();
  EXPECT_FALSE(form->HidLinkOpen());
  EXPECT_FALSE(form->HidCloseInProgress());
  EXPECT_FALSE(device.IsOpen());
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
// program lets it go, although nothing changes in the system's device list then: the window's
// timer keeps the runner's deadline (when the runner looks again is tested in tests/run).
TEST_F(HidWindowTest, BusyControllerIsTakenOnceItIsFree) {
  form.reset();
  FakeHidDevice& device = hidBackend.Add(Device());
  std::unique_ptr<kw::HidDevice> otherProgram = hidBackend.Open(device.config().path);
  ASSERT_TRUE(otherProgram);
  const int attempts = device.OpenAttempts();
  form = std::make_unique<TForm1>(setup);
  // The first look, and one more at the runner's deadline.
  ASSERT_TRUE(RunUntil([&] { return device.OpenAttempts() >= attempts + 2; }, 2000));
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

  // The window's close closes the link (that discovery stays idle after it is the runner's:
  // tests/run).
  form->close();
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

// With a serial link open, discovery opens nothing: the window hands the device list's change to
// the runner, which leaves it (the runner's own test: tests/run).
TEST_F(HidWindowSerialTest, DiscoveryIdlesWhileSerialLinkOpen) {
  FirstSearch(hidBackend);
  form->ComboBox1->setEditText(QStringLiteral("/dev/ttyFAKE0"));
  form->ComboBox1Change();
  ASSERT_TRUE(form->SerialLinkOpen());

  FakeHidDevice& device = hidBackend.Add(Device());
  WatchTaken(hidBackend);
  EXPECT_EQ(device.OpenAttempts(), 0);
  EXPECT_FALSE(form->HidLinkOpen());
}

// No timer looks for the device: the back end's watch does (that the runner asks for no deadline
// while there is nothing to find is tested in tests/run). A device plugged in is found at once;
// a device unplugged under an open link closes the link (the system no longer lists it), and
// plugging it back in opens it again.
TEST_F(HidWindowTest, PluggedInDeviceIsFoundThroughTheWatch) {
  FirstSearch(hidBackend);
  EXPECT_EQ(hidBackend.EnumerateCalls(), 1);

  QElapsedTimer timer;
  timer.start();
  FakeHidDevice& device = hidBackend.Add(Device());
  ASSERT_TRUE(RunUntil([&] { return form->HidLinkOpen(); }, 2000));
  std::printf("[ figure ] found %.2f ms after it was plugged in\n", timer.nsecsElapsed() / 1e6);
  EXPECT_EQ(hidBackend.EnumerateCalls(), 2);
  ASSERT_TRUE(device.WaitForWritten(1, 2000));

  // Unplugged under the open link: the dead link is closed (the list no longer has it, or its
  // pending read fails first); discovery looks once more, finds nothing, and waits.
  device.Unplug();
  WatchTaken(hidBackend);
  ASSERT_TRUE(RunUntil([&] { return !form->HidLinkOpen() && !form->HidCloseInProgress(); }, 2000));
  ASSERT_TRUE(RunUntil([&] { return hidBackend.EnumerateCalls() >= 3; }, 2000));
  const int looked = hidBackend.EnumerateCalls();
  RunUntil([] { return false; }, 200);
  EXPECT_EQ(hidBackend.EnumerateCalls(), looked) << "discovery looked again with nothing changed";
  EXPECT_LE(looked, 4);  // at most the look at the list, and one search after the close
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
