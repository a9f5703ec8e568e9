// Reports per second over a real USB stack: the window's programming run (Button1Click until the
// transfer has ended) sends an image through hidapi, hidraw, usbhid and dummy_hcd to the
// bootloader as a USB HID gadget; then the same path without the window (reports handed to the
// link's writer as fast as it takes them, to a gadget that only takes the reports). Runs inside
// the USB test guest (tests/usb/run-guest.sh), as root. The guest's CPU is emulated (qemu without
// KVM), so the figures compare runs of this guest with each other; real hardware is many times
// faster.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "BootloaderCore.h"
#include "Gadget.h"
#include "app/Application.h"
#include "app/TForm1.h"
#include "boot/Protocol.h"
#include "link/HidLink.h"
#include "support/HexImage.h"
#include "support/HidInbox.h"
#include "support/RunUntil.h"
#include "support/SessionOf.h"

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
  TForm1Setup setup;
  setup.versionRecordPath = dir.filePath("console_parameters.ini");
  setup.messageBox = [](const MessageBoxRequest&) { return QMessageBox::Ok; };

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
    setup.openDialog = [&] { return path; };
    auto form = std::make_unique<TForm1>(setup);
    form->Button2Click();
    if (!RunUntil([&] { return form->Button1->isEnabled(); }, 20000))
      return Fail("the bootloader did not get ready");
    const size_t before = sim.OutputReportCount();
    QElapsedTimer t;
    t.start();
    form->Button1Click();
    if (!RunUntil([&] { return !SessionOf(form->runner()).transferring(); }, 60000))
      return Fail("the transfer did not end");
    const double seconds = t.nsecsElapsed() / 1e9;
    if (!sim.WaitFor([](const kwsim::BootloaderCore& c) {
          return c.state() == kwsim::BootloaderCore::State::Done;
        }, std::chrono::seconds(10)))
      return Fail("the image did not arrive whole");
    reports = sim.OutputReportCount() - before;
    handlerRate = reports / seconds;
    std::printf("KW-BENCH usb-hid handler, emulated CPU: %zu reports (%lld bytes) in %.2f s: %.0f reports/s, %.1f KB/s\n",
                reports, static_cast<long long>(image.size()), seconds, handlerRate,
                image.size() / seconds / 1000);
    form.reset();
  }

  // The link alone: one report after the other, nothing else on the GUI thread.
  {
    kwsim::GadgetOptions options;
    options.keepReports = false;
    options.silent = true;
    kwsim::GadgetSimulator sim(options);
    std::string error;
    if (!sim.Start(&error)) return Fail(error.c_str());
    std::unique_ptr<kw::HidBackend> backend = kw::MakeHidapiBackend();
    kw::HidFound found;
    if (!RunUntil([&] {
          found = kw::FindHidController(*backend,
                                        {kw::proto::kHidVendorId, kw::proto::kHidManufacturer});
          return found.device != nullptr;
        }, 10000))
      return Fail("no device found");
    HidInbox inbox;
    kw::HidLink link(std::move(found.device), found.inputReportLength, found.outputReportLength,
                     kw::proto::kInputReportIdPreset, inbox.Sink());
    // The reader is idle, then waits in its reads (an answer asked for that never comes).
    std::vector<uint8_t> report(link.outputReportLength(), '0');
    report[0] = kw::proto::kOutputReportId;
    size_t arrived = 0;
    for (const bool readPending : {false, true}) {
      if (readPending) link.RequestInput();
      QThread::msleep(20);
      int failed = 0;
      QElapsedTimer t;
      t.start();
      for (int i = 0; i < kRawReports; ++i) link.Send(report, kw::WriteKind::Image, 0, kw::WriteTag{static_cast<uint64_t>(i), 0, 0});
      for (int i = 0; i < kRawReports; ++i) {
        const std::optional<HidInbox::Event> e = inbox.Next(std::chrono::seconds(10));
        if (!e) return Fail("a report was not written");
        if (!e->ok) ++failed;
      }
      const double seconds = t.nsecsElapsed() / 1e9;
      sim.WaitForOutputReports(arrived + kRawReports, std::chrono::seconds(10));
      const size_t now = sim.OutputReportCount();
      std::printf("KW-BENCH usb-hid link writer, %s, emulated CPU: %d reports in %.2f s: %.0f reports/s (%d failed, %zu arrived)\n",
                  readPending ? "a read pending" : "reader idle", kRawReports, seconds,
                  kRawReports / seconds, failed, now - arrived);
      arrived = now;
    }
  }
  return 0;
}
