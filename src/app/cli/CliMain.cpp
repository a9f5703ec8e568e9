// kilnwise-cli: command-line flashing for service benches and production lines. The exit codes
// are listed in CliOptions.h and by --help.
#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "app/LinkState.h"
#include "app/cli/CliCheck.h"
#include "app/cli/CliConsole.h"
#include "app/cli/CliOptions.h"
#include "app/cli/CliSession.h"
#include "app/cli/CliTexts.h"
#include "text/AppendLog.h"

namespace {

void WriteAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= n;
  }
}

// The first Ctrl+C asks the run to stop between blocks; a second one ends the process at once.
void OnSignal(int signal) {
  RequestCliInterrupt();
  std::signal(signal, SIG_DFL);
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a closed log pipe must not end a programming run
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const CliParseResult parsed = ParseCliArguments(QCoreApplication::arguments());
  Language = parsed.options.language;

  switch (parsed.action) {
    case CliParseResult::Action::Print:
      WriteAll(STDOUT_FILENO, parsed.text.toUtf8());
      return parsed.exitCode;
    case CliParseResult::Action::Fail:
      WriteAll(STDERR_FILENO, (QStringLiteral("kilnwise-cli: ") + parsed.text + QChar('\n') +
                               Txt(CliTexts, kCliTryHelp) + QChar('\n'))
                                  .toUtf8());
      return parsed.exitCode;
    case CliParseResult::Action::List:
      return ListCliDevices([](const QString& line) { WriteAll(STDOUT_FILENO, (line + QChar('\n')).toUtf8()); });
    case CliParseResult::Action::Check:
      return CheckCliFile(
          parsed.options.file,
          [](const QString& line) { WriteAll(STDOUT_FILENO, (line + QChar('\n')).toUtf8()); },
          [](const QString& line) {
            WriteAll(STDERR_FILENO, (QStringLiteral("kilnwise-cli: ") + line + QChar('\n')).toUtf8());
          });
    case CliParseResult::Action::Run:
      break;
  }

  InstallSignalHandlers();
  CliConsole console([](const QByteArray& bytes) { WriteAll(STDERR_FILENO, bytes); },
                     ::isatty(STDERR_FILENO) == 1);
  InstallConsoleLogSink(console);
  const int rc = RunCli(parsed.options, console);
  SetLogSink({});
  return rc;
}
