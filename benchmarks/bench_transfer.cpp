// Sends a 1 MiB Intel HEX image through the window's real transfer handler: to the bootloader
// simulator (a process of its own) over a pseudo-terminal without pacing, and to the fake HID
// device. Prints bytes per second, the program's own CPU time per 500-byte block and per report,
// and the idle CPU share of the window with both timers running.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <sys/resource.h>

#include "BootloaderCore.h"
#include "FakeHidDevice.h"
#include "app/Application.h"
#include "app/LinkState.h"
#include "app/TForm1.h"
#include "link/HidDevice.h"
#include "link/HidLink.h"
#include "link/SerialLink.h"
#include "support/HexImage.h"
#include "support/RunUntil.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}



void IdleShare(const char* what) {
  const double cpu0 = CpuSeconds();
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double share = (CpuSeconds() - cpu0) / (t.nsecsElapsed() / 1e9) * 100.0;
  std::printf("idle CPU, %-34s %5.2f %% of one core\n", what, share);
}

// Runs the window's transfer handler and measures it: wall-clock and own CPU seconds.
struct Measured {
  double wall;
  double cpu;
};
Measured TimeTransfer(TForm1& form) {
  const double cpu0 = CpuSeconds();
  QElapsedTimer t;
  t.start();
  form.Button1Click();
  return {t.nsecsElapsed() / 1e9, CpuSeconds() - cpu0};
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  KilnwiseApplication app(argc, argv);
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("furn_bench.hex"));
  const QByteArray image = HexImage((1 << 20) / 45);  // 45 bytes a record: 1 MiB
  {
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(image);
  }
  TForm1::VersionRecordPathOverride = dir.filePath(QStringLiteral("v.ini"));
  TForm1::OpenDialogHook = [&] { return file; };

  {
    TForm1 form;
    form.show();
    IdleShare("no link (discovery every 50 ms):");
  }

  // Serial: the simulator as a process of its own, so the CPU time measured is the program's.
  {
    QProcess sim;
    sim.start(QStringLiteral(KILNWISE_SIM_PATH), {QStringLiteral("--no-pace"), QStringLiteral("--target"),
                                                 QStringLiteral("furnace"), QStringLiteral("--generation"),
                                                 QStringLiteral("2.0")});
    sim.setStandardErrorFile(QProcess::nullDevice());
    if (!sim.waitForReadyRead(5000)) {
      std::fprintf(stderr, "the simulator did not start\n");
      return 1;
    }
    const QString port = QString::fromLocal8Bit(sim.readLine()).trimmed();
    TForm1 form;
    form.show();
    form.Button2Click();
    form.ComboBox1->setEditText(port);
    form.ComboBox1Change();
    if (!RunUntil([&] { return form.Button1->isEnabled(); }, 5000)) {
      std::fprintf(stderr, "the simulator did not get ready\n");
      return 1;
    }
    IdleShare("serial link open, nothing arriving:");
    const auto [wall, cpu] = TimeTransfer(form);
    const double blocks = (image.size() + 499) / 500;
    std::printf("serial, pty, no pacing: %d bytes in %.2f s = %.0f bytes/s; own CPU %.3f ms per 500-byte block "
                "(the 9600 baud wire needs 573 ms)\n",
                static_cast<int>(image.size()), wall, image.size() / wall, cpu / blocks * 1000.0);
    CloseSerialLink();
    sim.terminate();
    sim.waitForFinished(3000);
  }
  ResetLinkState();

  // HID: the fake device driven by the bootloader core, in this process.
  {
    kwsim::Config cfg;
    kwsim::BootloaderCore core(cfg);
    kwsim::FakeHidBackend backend;
    kwsim::FakeHidDevice& device = backend.Add();
    device.DriveWith(&core);
    kw::SetHidBackend(&backend);
    TForm1 form;
    form.show();
    form.Button2Click();
    if (!RunUntil([&] { return form.Button1->isEnabled(); }, 5000)) {
      std::fprintf(stderr, "the fake device did not get ready\n");
      return 1;
    }
    device.ClearWritten();
    const auto [wall, cpu] = TimeTransfer(form);
    const double reports = static_cast<double>(device.WrittenCount());
    std::printf("HID, fake device: %.0f reports in %.2f s = %.0f reports/s, %.0f bytes/s; own CPU %.4f ms per report "
                "(including the fake device and its bootloader)\n",
                reports, wall, reports / wall, image.size() / wall, cpu / reports * 1000.0);
    CloseHidLink(HidCloseVariant::WindowClose);
    WaitForHidReaders(2000);
    kw::SetHidBackend(nullptr);
  }
  return 0;
}
