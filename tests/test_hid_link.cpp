// The HID link against the fake back end: discovery and acceptance, reports, closing (also with
// a silent or unplugged device), and the window's close / re-open cycle after a target choice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "BootloaderCore.h"
#include "FakeHidDevice.h"
#include "app/LinkState.h"
#include "app/TForm1.h"
#include "link/HidLink.h"
#include "support/RunUntil.h"
#include "text/AppendLog.h"
#include "text/Texts.h"

namespace {

using kwsim::FakeHidConfig;
using kwsim::FakeHidDevice;
using Report = std::vector<uint8_t>;

Report OpeningReport(size_t length) {
  Report r(length, 0);
  r[0] = 0x01;
  r[1] = 0xA5;
  return r;
}

// Closes the link before a back end that goes out of scope takes its devices with it.
struct CloseAtExit {
  ~CloseAtExit() {
    CloseHidLink(HidCloseVariant::WindowClose);
    EXPECT_TRUE(WaitForHidReaders(2000));
  }
};

class HidLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLinkState();
    kw::SetHidBackend(&backend);
    log.clear();
    SetLogSink([this](const QString& line) { log.push_back(line); });
  }

  void TearDown() override {
    CloseHidLink(HidCloseVariant::WindowClose);
    EXPECT_TRUE(WaitForHidReaders(2000));
    kw::SetHidBackend(nullptr);
    SetLogSink({});
    ResetLinkState();
  }

  // Accepts device 0, asserting that it happened.
  FakeHidDevice& OpenOne(FakeHidConfig config = {}) {
    FakeHidDevice& device = backend.Add(std::move(config));
    EXPECT_TRUE(HidDiscoveryTick());
    EXPECT_TRUE(HidOpen.load());
    return device;
  }

  kwsim::FakeHidBackend backend;
  QStringList log;
};

FakeHidConfig Device(std::function<void(FakeHidConfig&)> change = {}) {
  static int serial = 0;
  FakeHidConfig c;
  c.path = "/dev/fakehid" + std::to_string(serial++);
  if (change) change(c);
  return c;
}

struct DiscoveryCase {
  const char* name;
  std::vector<FakeHidConfig> devices;
  int accepted;  // index of the device taken, -1 for none
  enum class Situation { Idle, SerialOpen, CloseInProgress } situation = Situation::Idle;
};

std::vector<FakeHidConfig> Repeat(int n, const FakeHidConfig& base) {
  std::vector<FakeHidConfig> v;
  for (int i = 0; i < n; ++i) {
    FakeHidConfig c = base;
    c.path = "/dev/fakehid-many" + std::to_string(i);
    v.push_back(c);
  }
  return v;
}

std::vector<DiscoveryCase> DiscoveryCases() {
  const FakeHidConfig logitech = Device([](FakeHidConfig& c) {
    c.vendorId = 0x046D;
    c.manufacturer = QStringLiteral("Logitech");
    c.inputReportLength = 8;
    c.outputReportLength = 0;
  });
  std::vector<FakeHidConfig> tooMany = Repeat(128, logitech);
  tooMany.push_back(Device());

  using S = DiscoveryCase::Situation;
  return {
      {"exact KORLIN, any product ID, short reports",
       {Device([](FakeHidConfig& c) {
         c.productId = 0x1234;
         c.inputReportLength = 9;
         c.outputReportLength = 33;
       })},
       0},
      {"manufacturer differs in case",
       {Device([](FakeHidConfig& c) { c.manufacturer = QStringLiteral("Korlin"); })}, -1},
      {"manufacturer with extra characters",
       {Device([](FakeHidConfig& c) { c.manufacturer = QStringLiteral("KORLIN "); }),
        Device([](FakeHidConfig& c) { c.manufacturer = QStringLiteral("KORLIN Ltd"); }),
        Device([](FakeHidConfig& c) { c.manufacturer = QStringLiteral("KORLI"); })},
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
      {"serial link open", {Device()}, -1, S::SerialOpen},
      {"a close in progress", {Device(), Device()}, -1, S::CloseInProgress},
  };
}

TEST_F(HidLinkTest, Discovery) {
  for (const DiscoveryCase& c : DiscoveryCases()) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    kwsim::FakeHidBackend fresh;
    CloseAtExit closeAtExit;
    kw::SetHidBackend(&fresh);
    for (const FakeHidConfig& config : c.devices) fresh.Add(config);

    int beforeOpenCalls = 0;
    const auto beforeOpen = [&] { ++beforeOpenCalls; };
    bool accepted = false;
    switch (c.situation) {
      case DiscoveryCase::Situation::Idle:
        accepted = HidDiscoveryTick(beforeOpen);
        break;
      case DiscoveryCase::Situation::SerialOpen:
        ComOpen = true;
        accepted = HidDiscoveryTick(beforeOpen);
        ComOpen = false;
        break;
      case DiscoveryCase::Situation::CloseInProgress: {
        // Device 0 is open and being closed; a tick that runs inside the close's event
        // dispatching must leave device 1 alone.
        ASSERT_TRUE(HidDiscoveryTick());
        const qsizetype linesBefore = log.size();
        fresh.device(0).SetSilent(true);
        bool tickRan = false;
        QTimer::singleShot(0, [&] {
          EXPECT_TRUE(HidCloseInProgress());
          accepted = HidDiscoveryTick(beforeOpen);
          tickRan = true;
        });
        CloseHidLink(HidCloseVariant::DispatchMessages);
        EXPECT_TRUE(tickRan);
        EXPECT_FALSE(HidCloseInProgress());
        EXPECT_FALSE(fresh.device(0).IsOpen());
        log = log.mid(linesBefore);
        fresh.device(0).ClearWritten();
        break;
      }
    }

    EXPECT_EQ(accepted, c.accepted >= 0);
    EXPECT_EQ(HidOpen.load(), c.accepted >= 0);
    EXPECT_EQ(beforeOpenCalls, c.accepted >= 0 ? 1 : 0);
    for (size_t i = 0; i < fresh.size(); ++i) {
      SCOPED_TRACE("device " + std::to_string(i));
      FakeHidDevice& device = fresh.device(i);
      const bool isAccepted = static_cast<int>(i) == c.accepted;
      EXPECT_EQ(device.IsOpen(), isAccepted);
      if (!isAccepted) {
        EXPECT_EQ(device.WrittenCount(), 0u);
      }
      // Interfaces after the accepted one, and past the 128th, are never opened.
      const bool examined = c.situation == DiscoveryCase::Situation::Idle &&
                            i < 128 && (c.accepted < 0 || static_cast<int>(i) <= c.accepted);
      if (c.situation != DiscoveryCase::Situation::CloseInProgress || i > 0) {
        EXPECT_EQ(device.OpenAttempts() > 0, examined);
      }
    }

    if (c.accepted < 0) {
      EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
      EXPECT_EQ(HidHandle.load(), nullptr);
      continue;
    }
    const FakeHidConfig& config = c.devices[c.accepted];
    FakeHidDevice& device = fresh.device(c.accepted);
    EXPECT_NE(HidHandle.load(), nullptr);
    EXPECT_EQ(HidInReportLength.load(), config.inputReportLength);
    EXPECT_EQ(HidOutReportLength.load(), config.outputReportLength);
    ASSERT_EQ(log.size(), 2);
    EXPECT_THAT(log[0].toStdString(), ::testing::EndsWith(Txt(HidOpenedText, 0).toStdString()));
    EXPECT_THAT(log[1].toStdString(),
                ::testing::EndsWith((" '" + *config.product + "' s/n:" + *config.serialNumber)
                                        .toStdString()));
    EXPECT_EQ(device.WrittenReports(),
              std::vector<Report>{OpeningReport(config.outputReportLength)});
    EXPECT_TRUE(HidReadRequest.load());
  }
}

TEST_F(HidLinkTest, ReportsAreWrittenOnlyWhileOpen) {
  const uint8_t payload[3] = {0x2F, 0x55, 0xAA};
  Report whole(65, 0);
  whole[0] = 1;
  whole[1] = 0xFF;
  EXPECT_FALSE(HidSendReport(payload, 1));
  EXPECT_FALSE(HidWriteReport(whole.data(), whole.size()));

  FakeHidDevice& device = OpenOne();
  device.ClearWritten();
  EXPECT_TRUE(HidSendReport(payload, 3));
  EXPECT_TRUE(HidSendReport(payload, 1));
  EXPECT_TRUE(HidWriteReport(whole.data(), whole.size()));
  // A buffer made for another device's report length is refused, never overrun.
  EXPECT_FALSE(HidWriteReport(whole.data(), 64));
  // The payload must fit behind the report ID.
  std::vector<uint8_t> tooLong(65, 0x11);
  EXPECT_FALSE(HidSendReport(tooLong.data(), 65));
  EXPECT_FALSE(HidSendReport(payload, 0));

  Report first(65, 0), second(65, 0);
  first[0] = second[0] = 1;
  first[1] = 0x2F, first[2] = 0x55, first[3] = 0xAA;
  second[1] = 0x2F;
  EXPECT_EQ(device.WrittenReports(), (std::vector<Report>{first, second, whole}));

  CloseHidLink(HidCloseVariant::WindowClose);
  EXPECT_FALSE(HidSendReport(payload, 1));
  EXPECT_FALSE(HidWriteReport(whole.data(), whole.size()));
  EXPECT_EQ(device.WrittenCount(), 3u);
  EXPECT_EQ(device.FailedWrites(), 0);
}

// A device that never answers: the reader sits in a read when the close begins. The close must
// still end quickly and close the device only after the reader has gone.
TEST_F(HidLinkTest, CloseWithSilentDeviceIsQuick) {
  for (HidCloseVariant variant : {HidCloseVariant::DispatchMessages, HidCloseVariant::WindowClose}) {
    const bool dispatch = variant == HidCloseVariant::DispatchMessages;
    SCOPED_TRACE(dispatch ? "dispatching" : "window close");
    kwsim::FakeHidBackend fresh;
    CloseAtExit closeAtExit;
    kw::SetHidBackend(&fresh);
    FakeHidDevice& device = fresh.Add(Device());
    ASSERT_TRUE(HidDiscoveryTick());
    // Let the reader get into its read.
    ASSERT_TRUE(RunUntil([&] { return device.ReadCalls() >= 2; }, 1000));

    QElapsedTimer timer;
    timer.start();
    CloseHidLink(variant);
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("[ figure ] close with a silent device (%s): %.2f ms\n",
                dispatch ? "dispatching" : "window close", ms);
    // The figure above is the measurement (a read time-out and one reader turn, about 11 ms);
    // the bound here only proves the close does not wait on the silent device.
    EXPECT_LT(ms, 1000.0);

    EXPECT_FALSE(HidOpen.load());
    EXPECT_TRUE(HidReaderDone.load());
    EXPECT_EQ(HidHandle.load(), nullptr);
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(device.CancelCalls(), 1);
    EXPECT_FALSE(HidByteReady.load());
    EXPECT_TRUE(WaitForHidReaders(2000));
    // The same device is found again at the next tick.
    log.clear();
    device.ClearWritten();
    EXPECT_TRUE(HidDiscoveryTick());
    EXPECT_EQ(log.size(), 2);
    EXPECT_EQ(device.WrittenReports(), std::vector<Report>{OpeningReport(65)});
    CloseHidLink(HidCloseVariant::WindowClose);
    EXPECT_TRUE(WaitForHidReaders(2000));
  }
}

TEST_F(HidLinkTest, UnpluggedDeviceKeepsReaderTryingUntilClosed) {
  FakeHidDevice& device = OpenOne();
  device.Unplug();
  const int readsBefore = device.ReadCalls();
  // Each failed read is retried (about every millisecond).
  EXPECT_TRUE(RunUntil([&] { return device.ReadCalls() > readsBefore + 10; }, 2000));
  EXPECT_TRUE(HidOpen.load());
  EXPECT_TRUE(HidReadRequest.load());
  EXPECT_FALSE(HidByteReady.load());
  EXPECT_FALSE(HidDiscoveryTick());  // discovery idles while the link counts as open
  const uint8_t b = 0x21;
  EXPECT_FALSE(HidSendReport(&b, 1));

  QElapsedTimer timer;
  timer.start();
  CloseHidLink(HidCloseVariant::DispatchMessages);
  EXPECT_LT(timer.elapsed(), 1000);  // does not wait on the unplugged device
  EXPECT_FALSE(HidOpen.load());
  EXPECT_FALSE(device.IsOpen());
  EXPECT_FALSE(HidDiscoveryTick());  // gone from the list

  device.Plug();
  EXPECT_TRUE(HidDiscoveryTick());
}

// Driven by the bootloader core: the opening report makes it announce its generation, which the
// reader hands over as the status byte.
TEST_F(HidLinkTest, OpeningReportMakesBootloaderAnnounceItself) {
  kwsim::BootloaderCore core(kwsim::Config{kwsim::Controller::Furnace, kwsim::Generation::V2_2, {}});
  FakeHidDevice& device = backend.Add(Device());
  device.DriveWith(&core);
  ASSERT_TRUE(HidDiscoveryTick());
  ASSERT_TRUE(RunUntil([] { return HidByteReady.load(std::memory_order_acquire); }, 2000));
  EXPECT_EQ(HidByte.load(), kwsim::BootloaderCore::IdentificationCode(kwsim::Generation::V2_2));
  EXPECT_FALSE(HidReadRequest.load());
  EXPECT_EQ(device.PendingInput(), 0u);
  CloseHidLink(HidCloseVariant::WindowClose);
  device.DriveWith(nullptr);
}

// The window: choosing a target closes the link; the discovery timer opens it again with two new
// log lines and a new opening report.
TEST_F(HidLinkTest, TargetChoiceClosesAndDiscoveryReopens) {
  FakeHidDevice& device = backend.Add(Device());
  TForm1 w;
  ASSERT_TRUE(w.Timer2SearchHid->isActive());
  ASSERT_TRUE(RunUntil([] { return HidOpen.load(); }, 2000));
  EXPECT_FALSE(w.ComboBox1->isEnabled());
  EXPECT_TRUE(w.Timer2SearchHid->isActive());
  const QStringList lines = w.Messages->toPlainText().split('\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_TRUE(lines[lines.size() - 2].endsWith(Txt(HidOpenedText, 0)));
  EXPECT_TRUE(lines.last().endsWith(" 'Kiln controller bootloader' s/n:KW0001"));
  EXPECT_EQ(device.WrittenReports(), std::vector<Report>{OpeningReport(65)});

  // Discovery leaves an open link alone and keeps its timer running.
  w.Timer2SearchHidTimer();
  EXPECT_EQ(device.Opens(), 1);
  EXPECT_TRUE(w.Timer2SearchHid->isActive());

  const int linesBefore = w.Messages->blockCount();
  w.RadioButton1->setChecked(true);
  EXPECT_EQ(device.Opens(), 1);
  EXPECT_FALSE(HidOpen.load());
  EXPECT_FALSE(device.IsOpen());

  QElapsedTimer timer;
  timer.start();
  ASSERT_TRUE(RunUntil([&] { return device.Opens() == 2 && HidOpen.load(); }, 2000));
  std::printf("[ figure ] re-opened %lld ms after the target choice\n",
              static_cast<long long>(timer.elapsed()));
  EXPECT_EQ(w.Messages->blockCount(), linesBefore + 2);
  EXPECT_EQ(device.WrittenReports(), (std::vector<Report>{OpeningReport(65), OpeningReport(65)}));

  // The other target does the same.
  w.RadioButton2->setChecked(true);
  ASSERT_TRUE(RunUntil([&] { return device.Opens() == 3 && HidOpen.load(); }, 2000));
  EXPECT_EQ(w.Messages->blockCount(), linesBefore + 4);

  // The window's close stops discovery and closes the link.
  w.close();
  EXPECT_FALSE(HidOpen.load());
  EXPECT_FALSE(device.IsOpen());
  EXPECT_FALSE(w.Timer2SearchHid->isActive());
  EXPECT_TRUE(WaitForHidReaders(2000));
}

TEST_F(HidLinkTest, DiscoveryTimerIdlesWhileSerialLinkOpen) {
  FakeHidDevice& device = backend.Add(Device());
  TForm1 w;
  ComOpen = true;
  w.Timer2SearchHidTimer();
  EXPECT_EQ(device.OpenAttempts(), 0);
  EXPECT_TRUE(w.Timer2SearchHid->isActive());
  EXPECT_TRUE(w.ComboBox1->isEnabled());
  ComOpen = false;
  w.Timer2SearchHid->stop();
}

}  // namespace
