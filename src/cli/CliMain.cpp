// kilnwise-cli: command-line flashing for service benches and production lines. The exit codes
// are listed in CliOptions.h and by --help.
#include <cerrno>
#include <clocale>
#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/CliCheck.h"
#include "cli/CliConsole.h"
#include "cli/CliOptions.h"
#include "cli/CliPlatform.h"
#include "cli/CliSession.h"
#include "cli/CliTexts.h"

namespace {

// False when the stream cannot take the bytes (a closed pipe, a full disk).
bool WriteAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// What Ctrl+C and its kin set (see InstallCliInterrupt).
CliInterrupt g_interrupt;

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);  // a write to a closed pipe fails instead, and is answered below
#endif
  const std::vector<std::string> args(argv, argv + argc);
  const CliParseResult parsed = ParseCliArguments(args);
  const unsigned language = parsed.options.language;

  // Output that cannot be written ends the command as a signal would (128 + SIGPIPE's number).
  bool written = true;
  auto out = [&written](const std::string& line) {
    written = WriteAll(STDOUT_FILENO, line + "\n") && written;
  };
  auto err = [&written](const std::string& line) {
    written = WriteAll(STDERR_FILENO, "kilnwise-cli: " + line + "\n") && written;
  };
  auto ended = [&written](int rc) { return written ? rc : 128 + kCliSigPipe; };

  switch (parsed.action) {
    case CliParseResult::Action::Print:
      written = WriteAll(STDOUT_FILENO, parsed.text);
      return ended(parsed.exitCode);
    case CliParseResult::Action::Fail:
      err(parsed.text + "\n" + TextIn(CliTexts[kCliTryHelp], language));
      return ended(parsed.exitCode);
    case CliParseResult::Action::List:
      return ended(ListCliDevices(out, language));
    case CliParseResult::Action::Check:
      return ended(CheckCliFile(parsed.options.file, language, out, err));
    case CliParseResult::Action::Run:
      break;
  }

  InstallCliInterrupt(g_interrupt);
  // A log that cannot be written ends the run: the port is put back before the exit.
  CliConsole console(
      [](const std::string& bytes) {
        if (!WriteAll(STDERR_FILENO, bytes)) RaiseCliInterrupt(g_interrupt, kCliSigPipe);
      },
      ::isatty(STDERR_FILENO) == 1, language);
  CliEnvironment env;
  env.interrupt = &g_interrupt;
  return RunCli(parsed.options, console, env);
}
