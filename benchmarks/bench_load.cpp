// Loads Intel HEX files of 64 KiB, 1 MiB and 2 MiB (the largest taken) through the real load
// handler into a real window (offscreen) and prints the time until the file is shown and the
// peak memory.
// Each size runs in a process of its own, so the peak belongs to that size alone.
// Then, for 1 MiB, the load with the Intel HEX check against the load without it, side by side
// in one process: the same bytes with the first colon replaced, so that the check stops at the
// first byte and everything else the handler does stays the same.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/TForm1.h"
#include "image/Firmware.h"
#include "image/IntelHex.h"
#include "support/HexImage.h"
#include "support/SessionOf.h"

namespace {

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A sound file of about `size` bytes (45-byte records of 16 data bytes); with breakFirst, the
// same bytes with its first colon replaced.
QByteArray HexOfSize(qint64 size, bool breakFirst = false) {
  QByteArray hex = HexImage(static_cast<int>(size / 45));
  if (breakFirst) hex[0] = ';';
  return hex;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

struct App {
  int argc = 1;
  char name[11] = "bench_load";
  char* argv[2] = {name, nullptr};
  KilnwiseApplication app{argc, argv};
};

// Milliseconds from the click until the view has laid out and painted.
double TimedLoad(TForm1& form) {
  QElapsedTimer t;
  t.start();
  form.Button2Click();
  QCoreApplication::processEvents();
  return t.nsecsElapsed() / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int RunOne(const QString& path) {
  App a;
  TForm1Setup setup;
  setup.versionRecordPath = path + ".ini";
  setup.openDialog = [&] { return path; };
  TForm1 form(setup);
  form.show();
  QCoreApplication::processEvents();
  const long before = PeakKiB();
  const double ms = TimedLoad(form);
  const long peak = PeakKiB();
  std::printf("%8u bytes  %8.1f ms  peak %7ld KiB (shown window before %ld KiB)  growth %.1f x file\n",
              SessionOf(form.runner()).ImageSize(), ms, peak, before, (peak - before) * 1024.0 / SessionOf(form.runner()).ImageSize());
  return 0;
}

int RunCompare(const QString& sound, const QString& unchecked) {
  App a;
  QString next;
  TForm1Setup setup;
  setup.versionRecordPath = sound + ".ini";
  setup.openDialog = [&] { return next; };
  TForm1 form(setup);
  form.show();
  QCoreApplication::processEvents();
  constexpr int kRounds = 9;
  std::vector<double> with, without, check;
  for (int i = 0; i < kRounds + 1; ++i) {
    next = unchecked;
    const double w0 = TimedLoad(form);
    next = sound;
    const double w1 = TimedLoad(form);
    if (i == 0) continue;  // warm-up
    without.push_back(w0);
    with.push_back(w1);
    QElapsedTimer t;
    t.start();
    const HexCheck c = CheckIntelHex(SessionOf(form.runner()).image()->data(), SessionOf(form.runner()).ImageSize());
    check.push_back(t.nsecsElapsed() / 1e6);
    if (!c.ok()) std::printf("  (the sound file failed its check?)\n");
  }
  const double mWith = Median(with), mWithout = Median(without), mCheck = Median(check);
  std::printf("%8u bytes  without the check %7.1f ms   with it %7.1f ms   (%+.1f %%)   "
              "the check alone %5.2f ms (%.1f %% of the load)   medians of %d\n",
              SessionOf(form.runner()).ImageSize(), mWithout, mWith, (mWith - mWithout) * 100 / mWithout, mCheck,
              mCheck * 100 / mWithout, kRounds);
  return 0;
}

void RunChild(const char* self, const QStringList& args) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  child.setProcessEnvironment(env);
  child.start(QString::fromLocal8Bit(self), args);
  child.waitForFinished(-1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return RunOne(QString::fromLocal8Bit(argv[1]));
  if (argc == 3) return RunCompare(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  QTemporaryDir dir;
  std::printf("Loading Intel HEX files through the window's load handler (offscreen):\n");
  std::fflush(stdout);
  for (qint64 size : {qint64(64) << 10, qint64(1) << 20, qint64(kFirmwareFileLimit)}) {  // the largest taken
    const QString path = dir.filePath(QStringLiteral("furn_%1.hex").arg(size));
    if (!WriteFile(path, HexOfSize(size))) return 1;
    RunChild(argv[0], {path});
  }
  std::printf("The Intel HEX check's share of loading 1 MiB, side by side in one process:\n");
  std::fflush(stdout);
  const QString sound = dir.filePath(QStringLiteral("furn_sound.hex"));
  const QString unchecked = dir.filePath(QStringLiteral("furn_unchecked.hex"));
  if (!WriteFile(sound, HexOfSize(qint64(1) << 20)) || !WriteFile(unchecked, HexOfSize(qint64(1) << 20, true))) return 1;
  RunChild(argv[0], {sound, unchecked});
  return 0;
}
