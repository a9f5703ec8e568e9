// kilnwise-cli: command-line flashing for service benches and production lines. The exit codes
// are listed in CliOptions.h and by --help.
#include <clocale>
#include <string>
#include <vector>

#include "cli/CliCheck.h"
#include "cli/CliConsole.h"
#include "cli/CliOptions.h"
#include "cli/CliPlatform.h"
#include "cli/CliSession.h"
#include "cli/CliTexts.h"

namespace {

// What Ctrl+C and its kin set (see InstallCliInterrupt).
CliInterrupt g_interrupt;

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const CliParseResult parsed = ParseCliArguments(CliArguments(argc, argv), CliDefaultLanguage());
  const unsigned language = parsed.options.language;

  switch (parsed.action) {
    case CliParseResult::Action::Print:
      CliWrite(1, parsed.text);
      return parsed.exitCode;
    case CliParseResult::Action::Fail:
      CliWrite(2, "kilnwise-cli: " + parsed.text + "\n" +
                                  TextIn(CliTexts[kCliTryHelp], language) + "\n");
      return parsed.exitCode;
    case CliParseResult::Action::List:
      return ListCliDevices([](const std::string& line) { CliWrite(1, line + "\n"); },
                            language);
    case CliParseResult::Action::Check:
      return CheckCliFile(
          parsed.options.file, language,
          [](const std::string& line) { CliWrite(1, line + "\n"); },
          [](const std::string& line) { CliWrite(2, "kilnwise-cli: " + line + "\n"); });
    case CliParseResult::Action::Run:
      break;
  }

  InstallCliInterrupt(g_interrupt);
  CliConsole console([](const std::string& bytes) { CliWrite(2, bytes); },
                     CliIsTerminal(2), language);
  CliEnvironment env;
  env.interrupt = &g_interrupt;
  return RunCli(parsed.options, console, env);
}
