// kilnwise-cli: command-line flashing for service benches and production lines. The exit codes
// are listed in CliOptions.h and by --help.
#include <cerrno>
#include <clocale>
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

// What Ctrl+C and its kin set (see InstallCliInterrupt).
CliInterrupt g_interrupt;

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

  InstallCliInterrupt(g_interrupt);
  CliConsole console([](const std::string& bytes) { WriteAll(STDERR_FILENO, bytes); },
                     ::isatty(STDERR_FILENO) == 1, language);
  CliEnvironment env;
  env.interrupt = &g_interrupt;
  return RunCli(parsed.options, console, env);
}
