// The HID link over a real USB stack: the window with the hidapi back end against the bootloader
// as a USB HID gadget (dummy_hcd, usb_f_hid, usbhid, hidraw). Runs only inside the test guest
// (tests/usb/run-guest.sh), where it is root and the gadget framework is loaded. Without the
// framework or the two device controllers nothing here could be tested, so every case fails.
// The times printed come from the guest's emulated CPU (qemu without KVM): they show the order of
// things, not what real hardware takes.
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <fcntl.h>
#include <hidapi.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BootloaderCore.h"
#include "Gadget.h"
#include "boot/Protocol.h"
#include "link/HidDevice.h"
#include "link/HidLink.h"
#include "support/SessionOf.h"
#include "support/WindowFixture.h"
#include "support/HexImage.h"
#include "support/HidImageCheck.h"

#ifndef KILNWISE_SIM_PATH
#error "KILNWISE_SIM_PATH must name the kilnwise-sim program"
#endif

namespace {

using namespace std::chrono_literals;
using kwsim::Controller;
using kwsim::GadgetSimulator;
using kwsim::Generation;
using Report = std::vector<uint8_t>;

const QString kOpened = QStringLiteral(" HID-устройство открыто.");
const QString kOurDevice = QStringLiteral(" 'Kiln controller bootloader' s/n:KW0001");
const QString kSent = QStringLiteral(" Данные успешно переданы");
const QString kNotSent = QStringLiteral(" Данные не переданы. ");

// Command bytes as the bootloader expects them.
constexpr uint8_t kOpeningByte = 0xA5;  // the report after each opening
constexpr uint8_t kResetBytes[] = {0xFF, 0x01, 0x02, 0x00, 0x03};
constexpr uint8_t kNewProgramStart = '(';

Report CommandReport(uint8_t command) {
  Report r(kwsim::kGadgetReportLength, 0);
  r[0] = 1;  // the output report's ID
  r[1] = command;
  return r;
}

// Manufacturer strings of the HID interfaces with our vendor ID, in hidapi's enumeration order.
std::vector<std::wstring> EnumeratedManufacturers() {
  std::vector<std::wstring> out;
  hid_device_info* list = hid_enumerate(kw::proto::kHidVendorId, 0);
  for (const hid_device_info* d = list; d; d = d->next)
    out.emplace_back(d->manufacturer_string ? d->manufacturer_string : L"");
  hid_free_enumeration(list);
  return out;
}

// The hidraw node of our one device, or empty.
std::string OurHidrawPath() {
  std::string path;
  hid_device_info* list = hid_enumerate(kw::proto::kHidVendorId, 0);
  if (list && list->path && !list->next) path = list->path;
  hid_free_enumeration(list);
  return path;
}

// A second reader on a hidraw node. hidraw hands each input report to every open file of the
// node at once, so a report this reader has seen waits in the buffer of every other open file.
class HidrawWatcher {
 public:
  explicit HidrawWatcher(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~HidrawWatcher() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Takes what has come (waiting up to 10 ms) and returns every report seen so far.
  const std::vector<Report>& Poll() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      Report r(kwsim::kGadgetReportLength);
      for (ssize_t n; (n = ::read(fd_, r.data(), r.size())) > 0;)
        seen_.emplace_back(r.begin(), r.begin() + n);
    }
    return seen_;
  }

 private:
  int fd_;
  std::vector<Report> seen_;
};

// Closes the link and prints how long that took. The figure is the measurement; the bound only
// catches a close that waits on the device, so the slow emulated CPU cannot fail it.
// The figure printed is the measurement (goal: 100 ms); the bound only proves that the close does
// not wait on the device, so a slow emulated guest cannot fail it.
void PrintCloseTime(const char* what, std::chrono::steady_clock::duration took) {
  const double ms = std::chrono::duration<double, std::milli>(took).count();
  std::printf("[   INFO   ] close %s: %.1f ms (emulated CPU)\n", what, ms);
  EXPECT_LT(took, 2000ms) << "close " << what << ": " << ms << " ms";
}

// The image as a kilnwise-sim process recorded it: the file byte for byte and nothing more (the
// padding of the last report is checked on the run in this process, where the report is kept as
// it came).
void ExpectImage(const std::vector<uint8_t>& got, const QByteArray& image) {
  EXPECT_EQ(got, std::vector<uint8_t>(image.begin(), image.end()));
}

}  // namespace

class UsbHidTest : public WindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kwsim::UsbHidGadget::Available()) << "no USB gadget framework here";
    ASSERT_GE(kwsim::UsbHidGadget::Controllers().size(), 2u) << "two USB device controllers needed";
    WindowFixture::SetUp();
  }

  // The window looks for the device with hidapi, as the program does.
  void Customize(TForm1Setup& s) override { s.hidBackend = nullptr; }

  void TearDown() override {
    if (!form) return;  // SetUp failed
    WindowFixture::TearDown();
    gadgets.clear();
    // The next case starts with no device of ours left on the bus.
    for (int i = 0; i < 300 && !EnumeratedManufacturers().empty(); ++i)
      std::this_thread::sleep_for(10ms);
  }

  GadgetSimulator& StartGadget(kwsim::GadgetOptions options) {
    gadgets.push_back(std::make_unique<GadgetSimulator>(std::move(options)));
    std::string error;
    EXPECT_TRUE(gadgets.back()->Start(&error)) << error;
    return *gadgets.back();
  }
  GadgetSimulator& StartBootloader(Controller c, Generation g, kwsim::Faults faults = {}) {
    kwsim::GadgetOptions options;
    options.config.controller = c;
    options.config.generation = g;
    options.config.faults = std::move(faults);
    return StartGadget(std::move(options));
  }

  QString WriteImage(Controller c, int records) {
    image = HexImage(records);
    const QString path = dir.filePath(c == Controller::Furnace ? "furn_usb.hex" : "cons_usb.hex");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(image);
    return path;
  }

  int Count(const QString& line) const { return static_cast<int>(LogTexts().count(line)); }
  std::string Log() const { return LogTexts().join('|').toStdString(); }

  // Loads an image for the controller and waits until the bootloader has been found, has
  // announced itself and programming is enabled.
  void OpenReady(Controller c, int records = 40) {
    Load(WriteImage(c, records));
    ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 20000)) << Log();
  }

  void ProgramAndExpectSuccess(Controller c) {
    form->Button1Click();
    const QString done = c == Controller::Furnace
                             ? QStringLiteral(" Программирование печи завершено")
                             : QStringLiteral(" Программирование пульта завершено");
    ASSERT_TRUE(RunUntil([&] { return LogTexts().contains(done); }, 30000)) << Log();
    EXPECT_EQ(Count(kSent), 1) << Log();
    EXPECT_EQ(Count(kNotSent), 0);
    EXPECT_EQ(form->StaticText1->text(), QString::number(image.size()));
    EXPECT_FALSE(SessionOf(form->runner()).Programming());
  }

  // Waits until the transfer that a click started has ended; returns how long that took.
  std::chrono::steady_clock::duration ProgramUntilEnded() {
    const auto start = std::chrono::steady_clock::now();
    form->Button1Click();
    EXPECT_TRUE(RunUntil([&] { return !SessionOf(form->runner()).transferring(); }, 30000)) << Log();
    return std::chrono::steady_clock::now() - start;
  }

  // A target choice closes the link; returns how long until it has closed (both threads ended).
  // The button is clicked as a person clicks it: it must be enabled.
  std::chrono::steady_clock::duration CloseByTargetChoice() {
    const auto start = std::chrono::steady_clock::now();
    QRadioButton* other = form->RadioButton1->isChecked() ? form->RadioButton2 : form->RadioButton1;
    EXPECT_TRUE(other->isEnabled());
    other->click();
    EXPECT_TRUE(other->isChecked());
    EXPECT_TRUE(RunUntil([&] { return !form->HidCloseInProgress(); }, 10000));
    return std::chrono::steady_clock::now() - start;
  }
  // The window's close; returns how long it took.
  std::chrono::steady_clock::duration WindowClose() {
    const auto start = std::chrono::steady_clock::now();
    form->close();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(form->HidLinkOpen());
    return took;
  }

  std::vector<std::unique_ptr<GadgetSimulator>> gadgets;
  QByteArray image;
};

// Discovery over hidapi: the strings come from the USB device, the report lengths from the
// descriptor in sysfs. A device of our vendor whose manufacturer string differs (in letter case
// only) is enumerated first and passed over without a report written to it.
TEST_F(UsbHidTest, DiscoveryPassesOverOtherManufacturerAndOpensOurs) {
  const std::vector<std::string> udcs = kwsim::UsbHidGadget::Controllers();
  kwsim::GadgetOptions decoy;
  decoy.identity.name = "decoy";
  decoy.identity.udc = udcs[0];
  decoy.identity.manufacturer = "Korlin";
  decoy.identity.product = "Other controller";
  decoy.identity.serialNumber = "OT0001";
  GadgetSimulator& other = StartGadget(decoy);
  kwsim::GadgetOptions ours;
  ours.identity.udc = udcs[1];
  GadgetSimulator& sim = StartGadget(ours);

  ASSERT_TRUE(RunUntil([] { return EnumeratedManufacturers().size() == 2; }, 10000));
  EXPECT_EQ(EnumeratedManufacturers(), (std::vector<std::wstring>{L"Korlin", L"KORLIN"}));

  ASSERT_TRUE(RunUntil([&] { return form->HidLinkOpen(); }, 5000)) << Log();
  const QStringList log = LogTexts();
  const qsizetype opened = log.indexOf(kOpened);
  ASSERT_GE(opened, 0) << Log();
  ASSERT_LT(opened + 1, log.size());
  EXPECT_EQ(log[opened + 1], kOurDevice);
  EXPECT_EQ(Count(kOpened), 1);

  ASSERT_TRUE(sim.WaitForOutputReports(1, 3s));
  EXPECT_EQ(sim.OutputReports().front(), CommandReport(kOpeningByte));
  // The announcement comes back through hidraw and the reader thread.
  EXPECT_TRUE(RunUntil([&] { return form->StaticText1->text() == "1"; }, 5000)) << Log();
  EXPECT_EQ(other.OutputReportCount(), 0u);
  EXPECT_FALSE(form->ComboBox1->isEnabled());

  // One pass on its own, with the window's link closed: the lengths come from the descriptor.
  form->close();
  std::unique_ptr<kw::HidBackend> hidapi = kw::MakeHidapiBackend();
  kw::HidFound found =
      kw::FindHidController(*hidapi, {kw::proto::kHidVendorId, kw::proto::kHidManufacturer});
  ASSERT_NE(found.device, nullptr);
  EXPECT_EQ(found.product, "Kiln controller bootloader");
  EXPECT_EQ(found.inputReportLength, 65);
  EXPECT_EQ(found.outputReportLength, 65);

  // The list of controllers takes them by the same test: ours alone. Held (by the pass above), it
  // is busy to a look that opens, and free to one that only reads what the system tells (the
  // strings from the USB device's sysfs attributes, the lengths from the descriptor).
  const kw::HidMatch match{kw::proto::kHidVendorId, kw::proto::kHidManufacturer};
  auto list = [&](kw::HidLook look) {
    std::vector<std::string> out;
    for (const kw::HidControllerListing& c : kw::ListHidControllers(*hidapi, match, look)) {
      const char* state = c.state == kw::HidControllerState::Free   ? "free"
                          : c.state == kw::HidControllerState::Busy ? "busy"
                                                                    : "no-access";
      out.push_back(c.path + " " + state + " '" + c.product + "' " + c.serialNumber);
    }
    return out;
  };
  auto with = [&](const char* state) {
    return std::vector<std::string>{found.path + " " + state + " 'Kiln controller bootloader' KW0001"};
  };
  const size_t written = sim.OutputReportCount();
  EXPECT_EQ(list(kw::HidLook::Open), with("busy"));
  EXPECT_EQ(list(kw::HidLook::Describe), with("free"));
  found.device.reset();
  EXPECT_EQ(list(kw::HidLook::Open), with("free"));
  EXPECT_EQ(sim.OutputReportCount(), written) << "a list writes nothing";
  EXPECT_EQ(other.OutputReportCount(), 0u);
}

// Complete programming runs over USB: in-process for v2.0 (the host bytes before the image are
// checked too), and through kilnwise-sim's gadget mode for v3.0.
TEST_F(UsbHidTest, ProgrammingRunsEndToEnd) {
  struct Run {
    const char* name;
    Controller controller;
    Generation generation;
    bool simProgram;  // the bootloader is a kilnwise-sim process
  } runs[] = {
      {"furnace v2.0 in-process", Controller::Furnace, Generation::V2_0, false},
      {"console v3.0 kilnwise-sim --gadget", Controller::Console, Generation::V3_0, true},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    if (!r.simProgram) {
      GadgetSimulator& sim = StartBootloader(r.controller, r.generation);
      OpenReady(r.controller, 200);  // about 9 KB: 140 reports
      ProgramAndExpectSuccess(r.controller);
      ASSERT_TRUE(sim.WaitFor([](const kwsim::BootloaderCore& c) {
        return c.state() == kwsim::BootloaderCore::State::Done;
      }, 5s));
      kwtest::ExpectHidImage(sim.Image(), sim.LastImageReport(),
                             std::vector<uint8_t>(image.begin(), image.end()));
      // The opening report, then the v2 furnace entry: selector and key.
      const std::vector<uint8_t> preamble{kOpeningByte, 0x2F, 0x55, 0xAA, 0x46};
      const std::vector<uint8_t> received = sim.Received();
      ASSERT_GE(received.size(), preamble.size());
      EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.begin() + preamble.size()),
                preamble);
    } else {
      const QString record = dir.filePath("received.bin");
      QProcess sim;
      sim.start(QStringLiteral(KILNWISE_SIM_PATH),
                {"--gadget", "--gadget-name", "kwsim", "--target", "console", "--generation",
                 "3.0", "--record", record});
      ASSERT_TRUE(sim.waitForStarted(5000));
      ASSERT_TRUE(sim.waitForReadyRead(10000)) << sim.readAllStandardError().toStdString();
      EXPECT_TRUE(sim.readLine().startsWith("/dev/hidg"));
      OpenReady(r.controller, 200);
      ProgramAndExpectSuccess(r.controller);
      form->close();
      sim.terminate();
      ASSERT_TRUE(sim.waitForFinished(5000));
      EXPECT_EQ(sim.exitCode(), 0) << sim.readAllStandardError().toStdString();
      QFile f(record);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      const QByteArray got = f.readAll();
      ExpectImage(std::vector<uint8_t>(got.begin(), got.end()), image);
    }
    form.reset();
    gadgets.clear();
    form = std::make_unique<TForm1>(setup);
  }
}

// The reset goes out as five reports, each with one command byte; the bootloader (waiting for its
// v3 entry, where a reset is taken) restarts and announces itself again, and the window
// identifies it again.
TEST_F(UsbHidTest, ResetSendsFiveReports) {
  GadgetSimulator& sim = StartBootloader(Controller::Furnace, Generation::V3_0);
  OpenReady(Controller::Furnace);
  ASSERT_TRUE(sim.WaitFor([](const kwsim::BootloaderCore& c) {
    return c.state() == kwsim::BootloaderCore::State::AwaitV3Entry;
  }, 3s));
  const size_t before = sim.OutputReportCount();
  form->bbBRClick();
  ASSERT_TRUE(sim.WaitForOutputReports(before + 5, 3s));
  const std::vector<Report> reports = sim.OutputReports();
  for (size_t i = 0; i < std::size(kResetBytes); ++i)
    EXPECT_EQ(reports[before + i], CommandReport(kResetBytes[i])) << "report " << i;
  EXPECT_TRUE(sim.WaitFor([](const kwsim::BootloaderCore& c) { return c.Resets() == 1; }, 3s));
  EXPECT_TRUE(RunUntil([&] { return Count(QStringLiteral(" btldrpch v3.0")) == 2; }, 5000)) << Log();
}

// A target choice closes the link; discovery opens the device again, logs it again and sends a
// new opening report, and the bootloader's new announcement is read for the new target.
TEST_F(UsbHidTest, TargetChoiceClosesAndReopens) {
  GadgetSimulator& sim = StartBootloader(Controller::Furnace, Generation::V2_0);
  OpenReady(Controller::Furnace);
  ASSERT_EQ(Count(kOpened), 1);
  EXPECT_EQ(Count(QStringLiteral(" btldrpch v2.0")), 1);

  // The furnace's file fixed the target; a console file chooses the console.
  Load(WriteImage(Controller::Console, 40));
  ASSERT_TRUE(form->RadioButton1->isChecked());
  ASSERT_TRUE(RunUntil([&] { return Count(kOpened) == 2; }, 5000)) << Log();
  EXPECT_EQ(Count(kOurDevice), 2);
  ASSERT_TRUE(RunUntil([&] { return Count(QStringLiteral(" btldrplt v2.0")) == 1; }, 5000)) << Log();
  const std::vector<Report> reports = sim.OutputReports();
  EXPECT_EQ(std::count(reports.begin(), reports.end(), CommandReport(kOpeningByte)),
            2);
  EXPECT_EQ(sim.Announcements(), 2);
}

// Reports that nobody asked for wait in hidraw's buffer of the open file, and that buffer goes
// with the file: after a target choice the window reads the bootloader's new announcement, not
// the old reports.
TEST_F(UsbHidTest, UnaskedReportsGoWithTheClosedLink) {
  GadgetSimulator& sim = StartBootloader(Controller::Furnace, Generation::V2_0);
  OpenReady(Controller::Furnace);
  ASSERT_TRUE(RunUntil([&] { return !SessionOf(form->runner()).HidReadRequest(); }, 3000));
  {
    HidrawWatcher watcher(OurHidrawPath());
    ASSERT_TRUE(watcher.ok());
    sim.SendStatus({kNewProgramStart, kNewProgramStart});
    // Once the watcher has both, the window's open file holds them too.
    ASSERT_TRUE(RunUntil([&] { return watcher.Poll().size() >= 2; }, 5000));
    Report unasked(kwsim::kGadgetReportLength, 0);
    unasked[0] = 2;  // the input report's ID
    unasked[1] = kNewProgramStart;
    EXPECT_EQ(watcher.Poll(), (std::vector<Report>{unasked, unasked}));
  }

  Load(WriteImage(Controller::Console, 40));  // chooses the console
  ASSERT_TRUE(RunUntil([&] { return Count(QStringLiteral(" btldrplt v2.0")) == 1; }, 5000)) << Log();
  EXPECT_EQ(Count(QStringLiteral(" Начало новой программы")), 0) << Log();
}

// A controller that stops taking reports mid-transfer (its cable still in): the function's few
// queued requests take the next reports, then a write waits for the kernel's time-out (5 s) and
// fails. The transfer ends there without its success line; nothing hangs.
TEST_F(UsbHidTest, ControllerStopsTakingReportsMidTransfer) {
  kwsim::GadgetOptions options;
  options.config.faults.hangupAfterImageBytes = 3000;
  options.hangUpStalls = true;
  GadgetSimulator& sim = StartGadget(options);
  OpenReady(Controller::Furnace, 600);
  const auto took = ProgramUntilEnded();
  std::printf("[   INFO   ] the transfer ended %.0f ms after the click (emulated CPU)\n",
              std::chrono::duration<double, std::milli>(took).count());
  EXPECT_TRUE(RunUntil([&] { return sim.HungUp(); }, 3000));
  EXPECT_LT(took, 15s);
  EXPECT_FALSE(SessionOf(form->runner()).Programming());
  EXPECT_EQ(Count(kSent), 0) << Log();
  EXPECT_EQ(Count(kNotSent), 1) << Log();
  PrintCloseTime("after the controller stopped taking reports", WindowClose());
}

// With a device that answers nothing the reader is always waiting in a read; a close still ends
// quickly, from the window's close and from a target choice alike.
TEST_F(UsbHidTest, CloseWithSilentDeviceIsQuick) {
  kwsim::GadgetOptions options;
  options.silent = true;
  GadgetSimulator& sim = StartGadget(options);
  for (const bool byTargetChoice : {true, false}) {
    ASSERT_TRUE(RunUntil([&] { return form->HidLinkOpen(); }, 5000)) << Log();
    const size_t opened = static_cast<size_t>(Count(kOpened));
    ASSERT_TRUE(sim.WaitForOutputReports(opened, 3s));
    RunUntil([] { return false; }, 50);  // the reader is in its reads by now
    ASSERT_TRUE(SessionOf(form->runner()).HidReadRequest());
    std::chrono::steady_clock::duration took{};
    if (byTargetChoice) {
      // Until both threads have ended (and discovery has looked again).
      took = CloseByTargetChoice();
    } else {
      const auto start = std::chrono::steady_clock::now();
      form->close();
      took = std::chrono::steady_clock::now() - start;
      EXPECT_FALSE(form->HidLinkOpen());
    }
    PrintCloseTime(byTargetChoice ? "with a read pending, from a target choice"
                                  : "with a read pending, from the window's close",
                   took);
  }
}

// The cable pulled mid-transfer: the transfer ends by itself without its success line, the dead
// link is closed by itself (the device is gone from the list, its reads fail) and discovery looks
// again, and the window offers what it takes to try again.
TEST_F(UsbHidTest, CablePulledMidTransfer) {
  kwsim::Faults faults;
  faults.hangupAfterImageBytes = 3000;
  GadgetSimulator& sim = StartBootloader(Controller::Furnace, Generation::V2_0, faults);
  OpenReady(Controller::Furnace, 600);  // about 26 KB: 410 reports
  const auto took = ProgramUntilEnded();
  std::printf("[   INFO   ] the transfer ended %.0f ms after the click (emulated CPU)\n",
              std::chrono::duration<double, std::milli>(took).count());
  EXPECT_TRUE(RunUntil([&] { return sim.HungUp(); }, 3000));
  EXPECT_FALSE(SessionOf(form->runner()).Programming());
  EXPECT_EQ(Count(kSent), 0) << Log();
  EXPECT_EQ(Count(kNotSent), 1) << Log();
  EXPECT_LT(form->CGauge->value(), 100);
  // What arrived is the start of the file, nothing else.
  const std::vector<uint8_t> got = sim.Image();
  EXPECT_GE(got.size(), 3000u);
  EXPECT_LT(got.size(), static_cast<size_t>(image.size()));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin()));

  const auto pulled = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntil([&] { return !form->HidLinkOpen() && !form->HidCloseInProgress(); }, 10000)) << Log();
  PrintCloseTime("after the cable was pulled (by itself)", std::chrono::steady_clock::now() - pulled);
  EXPECT_TRUE(EnumeratedManufacturers().empty());
  EXPECT_EQ(Count(kOpened), 1);
  EXPECT_TRUE(form->Button2->isEnabled());
  EXPECT_TRUE(form->RadioButton1->isEnabled());
  EXPECT_TRUE(form->bbBR->isEnabled());
}

// The window has no discovery timer: a device plugged in after its first look is found through
// the watch on /dev (inotify on the guest's devtmpfs), once its hidraw node appears.
TEST_F(UsbHidTest, PluggedInDeviceIsFoundThroughTheWatch) {
  RunUntil([] { return false; }, 300);  // the window's first look has found nothing
  ASSERT_FALSE(form->HidLinkOpen());
  const auto start = std::chrono::steady_clock::now();
  StartBootloader(Controller::Furnace, Generation::V2_0);
  ASSERT_TRUE(RunUntil([&] { return form->HidLinkOpen(); }, 10000)) << Log();
  std::printf("[   INFO   ] found %.0f ms after the gadget was started\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
  EXPECT_EQ(Count(kOpened), 1);
  EXPECT_EQ(Count(kOurDevice), 1);
}
