// Loads Intel HEX files of 64 KiB, 1 MiB and 8 MiB through the real load handler into a real
// window (offscreen) and prints the time until the file is shown and the peak memory.
// Each size runs in a process of its own, so the peak belongs to that size alone.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/Application.h"
#include "app/LinkState.h"
#include "app/TForm1.h"

namespace {

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void WriteHex(const QString& path, qint64 size) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return;
  QByteArray chunk;
  int address = 0;
  while (chunk.size() < (1 << 20)) {
    QByteArray line = QStringLiteral(":10%1000102030405060708090A0B0C0D0E0F").arg(address & 0xFFFF, 4, 16, QChar('0')).toUpper().toLatin1();
    line += "00\r\n";
    chunk += line;
    address += 16;
  }
  qint64 written = 0;
  while (written < size) {
    const qint64 n = std::min<qint64>(chunk.size(), size - written);
    f.write(chunk.constData(), n);
    written += n;
  }
}

int RunOne(const QString& path, qint64 size) {
  int argc = 1;
  char name[] = "bench_load";
  char* argv[] = {name, nullptr};
  KilnwiseApplication app(argc, argv);
  TForm1::VersionRecordPathOverride = path + ".ini";
  TForm1 form;
  form.show();
  QCoreApplication::processEvents();
  const long before = PeakKiB();
  TForm1::OpenDialogHook = [&] { return path; };
  QElapsedTimer t;
  t.start();
  form.Button2Click();
  QCoreApplication::processEvents();  // the view lays out and paints
  const double ms = t.nsecsElapsed() / 1e6;
  const long peak = PeakKiB();
  std::printf("%8lld bytes  %8.1f ms  peak %7ld KiB (shown window before %ld KiB)  growth %.1f x file  loaded %u\n",
              static_cast<long long>(size), ms, peak, before, (peak - before) * 1024.0 / size,
              ImageSize);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return RunOne(QString::fromLocal8Bit(argv[1]), QByteArray(argv[2]).toLongLong());
  QTemporaryDir dir;
  std::printf("Loading Intel HEX files through the window's load handler (offscreen):\n");
  std::fflush(stdout);
  for (qint64 size : {qint64(64) << 10, qint64(1) << 20, qint64(8) << 20}) {
    const QString path = dir.filePath(QStringLiteral("furn_%1.hex").arg(size));
    WriteHex(path, size);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QString::fromLocal8Bit(argv[0]), {path, QString::number(size)});
    child.waitForFinished(-1);
  }
  return 0;
}
