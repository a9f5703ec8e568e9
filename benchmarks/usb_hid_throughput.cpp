// Reports per second over a real USB stack: the window's programming handler (Button1Click)
// sends an image through hidapi, hidraw, usbhid and dummy_hcd to the bootloader as a USB HID
// gadget; then the same path without the handler (HidSendReport in a loop, to a gadget that only
// takes the reports). Runs inside the USB test guest (tests/usb/run-guest.sh), as root. The guest's
// CPU is emulated (qemu without KVM), so the figures compare runs of this guest with each other;
// real hardware is many times faster.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <memory>

#include "BootloaderCore.h"
#include "Gadget.h"
#include "app/Application.h"
#include "app/LinkState.h"
#include "app/TForm1.h"
#include "link/HidLink.h"
#include "support/HexImage.h"
#include "support/RunUntil.h"

namespace {

constexpr int kRecords = 1500;     // about 66 KB of Intel HEX: about 1,050 reports
constexpr int kRawReports = 1000;



int Fail(const char* why) {
  std::fprintf(stderr, "bench_usb_hid: %s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  KilnwiseApplication app(argc, argv);
  if (!kwsim::UsbHidGadget::Available()) return Fail("no USB gadget framework here");
  QTemporaryDir dir;
  TForm1::VersionRecordPathOverride = dir.filePath("console_parameters.ini");
  TForm1::MessageBoxHook = [](const MessageBoxRequest&) { return QMessageBox::Ok; };

  // The handler: a whole programming run.
  double handlerRate = 0;
  size_t reports = 0;
  {
    kwsim::GadgetOptions options;
    options.keepReports = false;
    kwsim::GadgetSimulator sim(options);
    std::string error;
    if (!sim.Start(&error)) return Fail(error.c_str());
    const QByteArray image = HexImage(kRecords);
    const QString path = dir.filePath("furn_bench.hex");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return Fail("cannot write the image");
    f.write(image);
    f.close();
    TForm1::OpenDialogHook = [&] { return path; };
    auto form = std::make_unique<TForm1>();
    form->Button2Click();
    if (!RunUntil([&] { return form->Button1->isEnabled(); }, 20000))
      return Fail("the bootloader did not get ready");
    const size_t before = sim.OutputReportCount();
    QElapsedTimer t;
    t.start();
    form->Button1Click();
    const double seconds = t.nsecsElapsed() / 1e9;
    reports = sim.OutputReportCount() - before;
    if (!sim.WaitFor([](const kwsim::BootloaderCore& c) {
          return c.state() == kwsim::BootloaderCore::State::Done;
        }, std::chrono::seconds(10)))
      return Fail("the image did not arrive whole");
    reports = sim.OutputReportCount() - before;
    handlerRate = reports / seconds;
    std::printf("KW-BENCH usb-hid handler, emulated CPU: %zu reports (%lld bytes) in %.2f s: %.0f reports/s, %.1f KB/s\n",
                reports, static_cast<long long>(image.size()), seconds, handlerRate,
                image.size() / seconds / 1000);
    CloseHidLink(HidCloseVariant::WindowClose);
    WaitForHidReaders(2000);
    form.reset();
    ResetLinkState();
  }

  // The link alone: one report after the other, nothing else on the GUI thread.
  {
    kwsim::GadgetOptions options;
    options.keepReports = false;
    options.silent = true;
    kwsim::GadgetSimulator sim(options);
    std::string error;
    if (!sim.Start(&error)) return Fail(error.c_str());
    if (!RunUntil([] { return HidDiscoveryTick(); }, 10000)) return Fail("no device found");
    sim.WaitForOutputReports(1, std::chrono::seconds(3));
    // The reader is idle, then waits in its reads (an answer asked for that never comes).
    const uint8_t payload[64] = {'0'};
    size_t arrived = 1;
    for (const bool readPending : {false, true}) {
      HidReadRequest = readPending;
      QThread::msleep(20);
      int failed = 0;
      QElapsedTimer t;
      t.start();
      for (int i = 0; i < kRawReports; ++i)
        if (!HidSendReport(payload, sizeof payload)) ++failed;
      const double seconds = t.nsecsElapsed() / 1e9;
      sim.WaitForOutputReports(arrived + kRawReports, std::chrono::seconds(10));
      const size_t now = sim.OutputReportCount();
      std::printf("KW-BENCH usb-hid HidSendReport loop, %s, emulated CPU: %d reports in %.2f s: %.0f reports/s (%d failed, %zu arrived)\n",
                  readPending ? "a read pending" : "reader idle", kRawReports, seconds,
                  kRawReports / seconds, failed, now - arrived);
      arrived = now;
    }
    CloseHidLink(HidCloseVariant::WindowClose);
    WaitForHidReaders(2000);
  }
  return 0;
}
