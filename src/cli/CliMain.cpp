// kilnwise-cli: command-line flashing for service benches and production lines. The exit codes
// are listed in CliOptions.h and by --help.
#include <cerrno>
#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/CliCheck.h"
#include "cli/CliConsole.h"
#include "cli/CliOptions.h"
#include "cli/CliSession.h"
#include "cli/CliTexts.h"

namespace {

void WriteAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The one piece of state a signal handler can reach.
CliInterrupt g_interrupt;

// SIGINT, SIGTERM and SIGHUP (the terminal closed, an ssh session lost) all ask the run to end:
// it does at once, wherever it waits, and the port is put back as it was found; the exit code is
// 128 + the signal's number. A second Ctrl+C or SIGTERM ends the process at once. A hang-up often
// comes twice (from the kernel and from the shell that loses its terminal), so a further SIGHUP
// changes nothing.
void OnSignal(int signal) {
  int none = 0;
  g_interrupt.signal.compare_exchange_strong(none, signal);
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_interrupt.writeFd, &b, 1);
  if (signal != SIGHUP) std::signal(signal, SIG_DFL);
}

void InstallSignalHandlers() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    g_interrupt.readFd = fds[0];
    g_interrupt.writeFd = fds[1];
  }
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
  std::setlocale(LC_ALL, "");
  const std::vector<std::string> args(argv, argv + argc);
  const CliParseResult parsed = ParseCliArguments(args);
  const unsigned language = parsed.options.language;

  switch (parsed.action) {
    case CliParseResult::Action::Print:
      WriteAll(STDOUT_FILENO, parsed.text);
      return parsed.exitCode;
    case CliParseResult::Action::Fail:
      WriteAll(STDERR_FILENO, "kilnwise-cli: " + parsed.text + "\n" +
                                  TextIn(CliTexts[kCliTryHelp], language) + "\n");
      return parsed.exitCode;
    case CliParseResult::Action::List:
      return ListCliDevices([](const std::string& line) { WriteAll(STDOUT_FILENO, line + "\n"); },
                            language);
    case CliParseResult::Action::Check:
      return CheckCliFile(
          parsed.options.file, language,
          [](const std::string& line) { WriteAll(STDOUT_FILENO, line + "\n"); },
          [](const std::string& line) { WriteAll(STDERR_FILENO, "kilnwise-cli: " + line + "\n"); });
    case CliParseResult::Action::Run:
      break;
  }

  InstallSignalHandlers();
  CliConsole console([](const std::string& bytes) { WriteAll(STDERR_FILENO, bytes); },
                     ::isatty(STDERR_FILENO) == 1, language);
  CliEnvironment env;
  env.interrupt = &g_interrupt;
  return RunCli(parsed.options, console, env);
}
