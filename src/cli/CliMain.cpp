// kilnwise-cli: command-line flashing for service benches and production lines. The exit codes
// are listed in CliOptions.h and by --help.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "cli/CliCheck.h"
#include "cli/CliConsole.h"
#include "cli/CliJson.h"
#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "cli/CliPlatform.h"
#include "cli/CliSession.h"
#include "cli/CliTexts.h"

namespace {

// What Ctrl+C and its kin set (see InstallCliInterrupt).
CliInterrupt g_interrupt;

}  // namespace

int main(int argc, char** argv) {
  CliReadyProcess();
  std::setlocale(LC_ALL, "");
  const CliParseResult parsed = ParseCliArguments(CliArguments(argc, argv), CliDefaultLanguage());
  const unsigned language = parsed.options.language;

  // Output that cannot be written ends the command as a signal would (128 + SIGPIPE's number).
  bool written = true;
  auto out = [&written](const std::string& line) {
    written = CliWrite(1, line + "\n") && written;
  };
  auto err = [&written](const std::string& line) {
    written = CliWrite(2, "kilnwise-cli: " + line + "\n") && written;
  };
  auto ended = [&written](int rc) { return written ? rc : 128 + kCliSigPipe; };
  // --json: standard output carries the events and nothing else. A rig that stops reading them
  // ends the run as a closed standard error does: every port is put back first.
  std::function<void(const std::string&)> events;
  if (parsed.options.json) {
    events = [&written](const std::string& line) {
      if (!CliWrite(1, line)) {
        written = false;
        RaiseCliInterrupt(g_interrupt, kCliSigPipe);
      }
    };
  }

  switch (parsed.action) {
    case CliParseResult::Action::Print:
      // With --json standard output carries events only: the text comes as one.
      written = parsed.options.json
                    ? CliWrite(1, JsonLine().Text("event", parsed.printed).Text("text", parsed.text).Line())
                    : CliWrite(1, parsed.text);
      return ended(parsed.exitCode);
    case CliParseResult::Action::Fail:
      err(parsed.text + "\n" + TextIn(CliTexts[kCliTryHelp], language));
      if (events) {
        events(CliResultEvent(parsed.exitCode).Line());
      }
      return ended(parsed.exitCode);
    case CliParseResult::Action::List: {
      CliEnvironment env;
      env.events = events;
      return ended(ListCliDevices(out, language, env));
    }
    case CliParseResult::Action::Check:
      return ended(CheckCliFile(parsed.options.file, language, out, err, events));
    case CliParseResult::Action::Run:
      break;
  }

  InstallCliInterrupt(g_interrupt);
  // From here on nothing waits for a reader: standard output and standard error are written by
  // threads of their own, and output that cannot be written for longer than the longest wait
  // limit ends the run as a closed pipe does (every port is put back first).
  const CliTimeouts& limits = parsed.options.timeouts;
  const double longestLimit = std::max({limits.identification, limits.readiness, limits.entry, limits.completion,
                                         parsed.options.hid ? limits.hidAppearance : 0.0});
  const auto longestWait =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(longestLimit));
  auto broken = [] { RaiseCliInterrupt(g_interrupt, kCliSigPipe); };
  CliOutput stdoutWriter([](const std::string& bytes) { return CliWrite(1, bytes); }, broken);
  CliOutput stderrWriter([](const std::string& bytes) { return CliWrite(2, bytes); }, broken);
  CliConsole console([&stderrWriter](const std::string& bytes) { stderrWriter.Put(bytes); }, CliIsTerminal(2),
                     language);
  console.SetWidth([] { return CliTerminalWidth(2); });
  CliEnvironment env;
  env.interrupt = &g_interrupt;
  if (parsed.options.json) env.events = [&stdoutWriter](const std::string& line) { stdoutWriter.Put(line); };
  env.everyWake = [&] {
    if (std::max(stdoutWriter.Stuck(), stderrWriter.Stuck()) > longestWait) broken();
  };
  int rc = RunCli(parsed.options, console, env);
  // The ports are back. The reader gets what is left, unless it has stopped reading: after a
  // signal it gets a moment, otherwise as long as any wait may last.
  const int signal = g_interrupt.signal.load();
  const auto drainLimit = signal != 0 && signal != kCliSigPipe ? std::chrono::steady_clock::duration(std::chrono::seconds(1))
                                                                : longestWait;
  const bool outDone = stdoutWriter.Drain(drainLimit);
  const bool errDone = stderrWriter.Drain(drainLimit);
  if (!(outDone && errDone) && rc < 128) rc = 128 + kCliSigPipe;
  return rc;
}
