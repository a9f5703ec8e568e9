// kilnwise-cli: command-line flashing for service benches and production lines. The exit codes
// are listed in CliOptions.h and by --help.
#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "app/LinkState.h"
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

// The signal that ended the run; the exit code is 128 + its number.
volatile sig_atomic_t g_signal = 0;

// SIGINT, SIGTERM and SIGHUP (the terminal closed, an ssh session lost) all ask the run to stop;
// the port is then put back as it was found. A second Ctrl+C or SIGTERM ends the process at once.
// A hang-up often comes twice (from the kernel and from the shell that loses its terminal), so
// a further SIGHUP changes nothing.
void OnSignal(int signal) {
  if (g_signal == 0) g_signal = signal;
  RequestCliInterrupt();
  if (signal != SIGHUP) std::signal(signal, SIG_DFL);
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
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
    case CliParseResult::Action::Run:
      break;
  }

  InstallSignalHandlers();
  CliConsole console([](const QByteArray& bytes) { WriteAll(STDERR_FILENO, bytes); },
                     ::isatty(STDERR_FILENO) == 1);
  InstallConsoleLogSink(console);
  int rc = RunCli(parsed.options, console);
  SetLogSink({});
  if (rc == kExitInterrupted && g_signal != 0) rc = 128 + g_signal;
  return rc;
}
