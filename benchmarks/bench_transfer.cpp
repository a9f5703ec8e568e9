// Figures of the window's programming run, through its real handlers:
//  - idle CPU with the window open, with no link and with an open serial link where nothing
//    arrives;
//  - a paced 9600-baud transfer of the sample firmware to the simulator: the longest stall of the
//    event loop (the lateness of a 5 ms timer) and the largest lead of the shown byte count over
//    what the simulator has read (sampled every 100 ms);
//  - a 1 MiB image to the simulator (a process of its own) with the line clock lifted: bytes per
//    second and the program's own CPU time per 500-byte block, counted once the bootloader has
//    confirmed the image and what arrived has been compared with what was sent;
//  - the same image to the fake HID device: reports per second and own CPU per report.
// Exits non-zero when a transfer did not arrive whole.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "BootloaderCore.h"
#include "FakeHidDevice.h"
#include "PtySimulator.h"
#include "app/Application.h"
#include "app/TForm1.h"
#include "boot/Protocol.h"
#include "support/HexImage.h"
#include "support/RunUntil.h"
#include "support/SessionOf.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int Fail(const char* why) {
  std::fprintf(stderr, "bench_transfer: %s\n", why);
  return 1;
}

void IdleShare(const char* what) {
  QCoreApplication::processEvents();
  const double cpu0 = CpuSeconds();
  QElapsedTimer t;
  t.start();
  QEventLoop loop;
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  const double share = (CpuSeconds() - cpu0) / (t.nsecsElapsed() / 1e9) * 100.0;
  std::printf("idle CPU, %-38s %5.2f %% of one core (goal: at most 0.3 %%)\n", what, share);
}

bool Logged(TForm1& form, const QString& text) {
  return form.Messages->toPlainText().contains(text);
}

const QString kCompleted = QStringLiteral(" Программирование печи завершено");

// Until the bootloader has confirmed the image, or the transfer has ended without it.
bool Completed(TForm1& form, int timeoutMs) {
  RunUntil([&] { return Logged(form, kCompleted) || !SessionOf(form.runner()).transferring(); }, timeoutMs);
  // The confirmation follows the last byte by a moment.
  return RunUntil([&] { return Logged(form, kCompleted); }, 3000);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  KilnwiseApplication app(argc, argv);
  QTemporaryDir dir;
  // What every window of the benchmark works with: its version record, and the file "chosen".
  QString chosen;
  TForm1Setup base;
  base.versionRecordPath = dir.filePath(QStringLiteral("v.ini"));
  base.openDialog = [&] { return chosen; };
  const QString big = dir.filePath(QStringLiteral("furn_bench.hex"));
  const QByteArray image = HexImage((1 << 20) / 45);  // 45 bytes a record: 1 MiB
  {
    QFile f(big);
    f.open(QIODevice::WriteOnly);
    f.write(image);
  }
  const QString sample = QStringLiteral(KILNWISE_SAMPLE_SOURCE_DIR "/furn_demo.hex");

  // ---- Idle, with the real HID back end watching /dev.
  {
    TForm1 form(base);
    form.show();
    IdleShare("no link:");
    // A pseudo-terminal whose other side says nothing.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return Fail("no pseudo-terminal");
    form.ComboBox1->setEditText(QString::fromLocal8Bit(::ptsname(master)));
    form.ComboBox1Change();
    if (!form.SerialLinkOpen()) return Fail("the port did not open");
    chosen = sample;
    form.Button2Click();  // a target is chosen: the port is watched for input
    IdleShare("serial link open, nothing arriving:");
    form.close();
    ::close(master);
  }

  // ---- A paced transfer at the real line rate.
  {
    kwsim::PtyOptions options;  // paced
    kwsim::PtySimulator sim(options);
    if (!sim.Start()) return Fail("the simulator did not start");
    kwsim::FakeHidBackend none;
    TForm1Setup setup = base;
    setup.hidBackend = &none;
    TForm1 form(setup);
    form.show();
    chosen = sample;
    form.Button2Click();
    form.ComboBox1->setEditText(QString::fromStdString(sim.SlavePath()));
    form.ComboBox1Change();
    if (!RunUntil([&] { return form.Button1->isEnabled(); }, 5000)) return Fail("the simulator did not get ready");

    QElapsedTimer beat;
    double worstLateMs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      worstLateMs = std::max(worstLateMs, beat.nsecsElapsed() / 1e6 - 5.0);
      beat.restart();
    });
    long worstLead = 0;
    int samples = 0;
    QTimer sampler;
    sampler.setInterval(100);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
      const long shown = form.StaticText1->text().toLong();
      const long read = static_cast<long>(sim.Image().size());
      worstLead = std::max(worstLead, shown - read);
      ++samples;
    });
    QElapsedTimer t;
    t.start();
    form.Button1Click();
    beat.start();
    ticker.start();
    sampler.start();
    if (!Completed(form, 120000)) return Fail("the paced transfer did not complete");
    ticker.stop();
    sampler.stop();
    const double seconds = t.nsecsElapsed() / 1e9;
    const QByteArray sent = [&] {
      QFile f(sample);
      f.open(QIODevice::ReadOnly);
      return f.readAll();
    }();
    if (sim.Image() != std::vector<uint8_t>(sent.begin(), sent.end())) return Fail("the paced image did not arrive whole");
    std::printf("paced 9600 baud, sample file: %lld bytes in %.1f s = %.0f bytes/s (the line: %.1f)\n",
                static_cast<long long>(sent.size()), seconds, sent.size() / seconds,
                kw::proto::kLineBytesPerSecond);
    std::printf("  longest event-loop stall (lateness of a 5 ms timer): %.1f ms (goal: at most 20 ms)\n",
                worstLateMs);
    std::printf("  largest lead of the shown count over the bytes read: %ld bytes in %d samples "
                "(goal: at most 1000)\n",
                worstLead, samples);
    form.close();
    sim.Stop();
  }

  // ---- Serial, 1 MiB, the line clock lifted: the pseudo-terminal and the simulator set the pace.
  {
    const QString record = dir.filePath(QStringLiteral("received.bin"));
    QProcess sim;
    sim.setStandardErrorFile(QProcess::nullDevice());  // its log stays out of the measurement
    sim.start(QStringLiteral(KILNWISE_SIM_PATH),
              {QStringLiteral("--no-pace"), QStringLiteral("--target"), QStringLiteral("furnace"),
               QStringLiteral("--generation"), QStringLiteral("2.0"), QStringLiteral("--record"), record});
    if (!sim.waitForReadyRead(5000)) return Fail("the simulator did not start");
    const QString port = QString::fromLocal8Bit(sim.readLine()).trimmed();
    kwsim::FakeHidBackend none;
    TForm1Setup setup = base;
    setup.hidBackend = &none;
    setup.session.lineBytesPerSecond = 1e9;
    TForm1 form(setup);
    form.show();
    chosen = big;
    form.Button2Click();
    form.ComboBox1->setEditText(port);
    form.ComboBox1Change();
    if (!RunUntil([&] { return form.Button1->isEnabled(); }, 5000)) return Fail("the simulator did not get ready");
    const double cpu0 = CpuSeconds();
    QElapsedTimer t;
    t.start();
    form.Button1Click();
    if (!Completed(form, 300000)) return Fail("the 1 MiB transfer did not complete");
    const double wall = t.nsecsElapsed() / 1e9;
    const double cpu = CpuSeconds() - cpu0;
    form.close();
    sim.terminate();
    sim.waitForFinished(5000);
    QFile got(record);
    if (!got.open(QIODevice::ReadOnly) || got.readAll() != image) return Fail("the 1 MiB image did not arrive whole");
    const double blocks = (image.size() + kw::proto::kSerialBlockSize - 1) / kw::proto::kSerialBlockSize;
    std::printf("serial, pty, line clock lifted: %lld bytes in %.2f s = %.0f bytes/s, confirmed and compared; "
                "own CPU %.3f ms per %u-byte block (goal: under 0.2 ms; the 9600 baud line needs %.0f ms)\n",
                static_cast<long long>(image.size()), wall, image.size() / wall, cpu / blocks * 1000.0,
                kw::proto::kSerialBlockSize, kw::proto::kSerialBlockSize / kw::proto::kLineBytesPerSecond * 1000);
  }

  // ---- HID: the fake device driven by the bootloader core, in this process.
  {
    kwsim::BootloaderCore core(kwsim::Config{});
    kwsim::FakeHidBackend backend;
    kwsim::FakeHidDevice& device = backend.Add();
    device.DriveWith(&core);
    TForm1Setup setup = base;
    setup.hidBackend = &backend;
    TForm1 form(setup);
    form.show();
    chosen = big;
    form.Button2Click();
    if (!RunUntil([&] { return form.Button1->isEnabled(); }, 5000)) return Fail("the fake device did not get ready");
    device.ClearWritten();
    const double cpu0 = CpuSeconds();
    QElapsedTimer t;
    t.start();
    form.Button1Click();
    if (!Completed(form, 300000)) return Fail("the HID transfer did not complete");
    const double wall = t.nsecsElapsed() / 1e9;
    const double cpu = CpuSeconds() - cpu0;
    const std::vector<uint8_t> got = core.Image();
    if (got.size() < static_cast<size_t>(image.size()) || !std::equal(image.begin(), image.end(), got.begin())) {
      return Fail("the HID image did not arrive whole");
    }
    const double reports = static_cast<double>(device.WrittenCount());
    std::printf("HID, fake device: %.0f reports in %.2f s = %.0f reports/s (goal: at least 5000), %.0f bytes/s; "
                "own CPU %.4f ms per report (the fake device and its bootloader included)\n",
                reports, wall, reports / wall, image.size() / wall, cpu / reports * 1000.0);
    form.close();
    device.DriveWith(nullptr);
  }
  return 0;
}
