// The command line's options on any arguments: no crash, and every outcome is whole: a refusal
// says why in text that cannot move the cursor or colour a terminal, a run has one link and time
// limits within their bounds. (An empty argument is taken as a file name like any other; the
// file's reading then says it cannot be read.)
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/CliOptions.h"

namespace {

[[noreturn]] void Broken(const char* why, const std::string& text) {
  std::fprintf(stderr, "options: %s: %s\n", why, text.c_str());
  std::abort();
}

bool Bounded(double seconds) { return seconds > 0 && seconds <= 1e6; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const unsigned language = in.ConsumeBool() ? kEnglish : kRussian;
  std::vector<std::string> args = {"kilnwise-cli"};
  while (in.remaining_bytes() > 0 && args.size() < 16) args.push_back(in.ConsumeRandomLengthString(64));
  const CliParseResult r = ParseCliArguments(args, language);
  for (char c : r.text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7F) Broken("a control character in the text", r.text);
  }
  switch (r.action) {
    case CliParseResult::Action::Fail:
      if (r.text.empty()) Broken("a refusal without a reason", r.text);
      if (r.exitCode != kExitUsage) Broken("a refusal with another exit code", r.text);
      break;
    case CliParseResult::Action::Run: {
      const CliOptions& o = r.options;
      if (o.hid == !o.port.empty()) Broken("a run without exactly one link", o.port);
      const CliTimeouts& t = o.timeouts;
      if (!Bounded(t.identification) || !Bounded(t.readiness) || !Bounded(t.entry) ||
          !Bounded(t.completion) || !Bounded(t.hidAppearance)) {
        Broken("a time limit out of its bounds", r.text);
      }
      break;
    }
    case CliParseResult::Action::Print:
      if (r.text.empty()) Broken("nothing to print", r.text);
      break;
    case CliParseResult::Action::Check:
    case CliParseResult::Action::List:
      break;
  }
  return 0;
}
