#include "cli/CliOptions.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/stat.h>

#include "cli/CliPlatform.h"
#include "cli/CliTexts.h"
#include "image/Firmware.h"
#include "text/EscapeControls.h"
#include "text/Version.h"

namespace {

struct TimeLimitOption {
  const char* name;
  double CliTimeouts::*field;
};

constexpr TimeLimitOption kTimeLimits[] = {
    {"timeout-id", &CliTimeouts::identification}, {"timeout-ready", &CliTimeouts::readiness},
    {"timeout-entry", &CliTimeouts::entry},       {"timeout-done", &CliTimeouts::completion},
    {"timeout-hid", &CliTimeouts::hidAppearance},
};

// The longest time limit: some eleven days, far beyond any wait of a bench; and the shortest, below
// which no bootloader can answer (a limit of 1e-300 s would erase a controller and give up after a
// few bytes). The refusal names both.
constexpr double kLongestTimeLimit = 1e6;
constexpr double kShortestTimeLimit = 0.1;

// Seconds with a point as the decimal separator, whatever the locale says (a Russian locale's
// strtod stops at the point).
bool ParseSeconds(const std::string& text, double& out) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, v);
  if (error != std::errc() || stop != end || !std::isfinite(v) || v < kShortestTimeLimit || v > kLongestTimeLimit) {
    return false;
  }
  out = v;
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One option as written: "--name", "--name=value", "-n", or a word after a single dash
// ("-port"), which counts as the long option.
struct Written {
  std::string name;
  std::optional<std::string> value;  // given with '=' or attached to a short option
};

// The long name of each short option.
const char* LongName(char c) {
  switch (c) {
    case 'p': return "port";
    case 't': return "target";
    case 'l': return "lang";
    case 'h': return "help";
    case 'V': return "version";
    default: return nullptr;
  }
}

bool TakesValue(const std::string& name) {
  if (name == "port" || name == "target" || name == "lang" || name == "serial" || name == "audit" ||
      name == "count" || name == "hold-off") {
    return true;
  }
  for (const TimeLimitOption& t : kTimeLimits) {
    if (name == t.name) return true;
  }
  return false;
}

bool IsFlag(const std::string& name) {
  return name == "hid" || name == "list" || name == "reset" || name == "check" || name == "force" ||
         name == "help" || name == "version" || name == "all" || name == "json" || name == "repeat";
}

// An option that names a file: the user meant the file.
bool LooksLikeFile(const std::string& typed) {
  const std::string name = typed.substr(0, typed.find('='));
  struct stat st {};
  return ::stat(typed.c_str(), &st) == 0 || name.find('.') != std::string::npos ||
         name.find('/') != std::string::npos;
}

}  // namespace

unsigned CliLanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* v : {lcAll, lcMessages, lang}) {
    if (v && *v) return std::strncmp(v, "ru", 2) == 0 ? kRussian : kEnglish;
  }
  return kEnglish;
}

unsigned CliLanguageFromEnvironment() {
  return CliLanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

CliParseResult ParseCliArguments(const std::vector<std::string>& args, unsigned defaultLanguage) {
  CliParseResult r;
  struct Given {
    std::string name, value;
  };
  std::vector<Given> given;
  std::vector<std::string> files;
  std::optional<std::string> unknown, missingValue;

  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      for (++i; i < args.size(); ++i) files.push_back(args[i]);
      break;
    }
    if (a == "/?") {  // as Windows programs are asked for help
      given.push_back({"help", {}});
      continue;
    }
    if (a.size() < 2 || a[0] != '-') {
      files.push_back(a);
      continue;
    }
    Written w;
    if (a[1] == '-') {
      const size_t eq = a.find('=');
      w.name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (eq != std::string::npos) w.value = a.substr(eq + 1);
    } else if (const char* name = a.size() == 2 ? LongName(a[1]) : nullptr) {
      w.name = name;
    } else {
      const size_t eq = a.find('=');
      w.name = a.substr(1, eq == std::string::npos ? std::string::npos : eq - 1);
      if (eq != std::string::npos) w.value = a.substr(eq + 1);
    }
    if (TakesValue(w.name)) {
      if (!w.value) {
        if (i + 1 >= args.size()) {
          if (!missingValue) missingValue = "--" + w.name;
          continue;
        }
        w.value = args[++i];
      }
      given.push_back({w.name, *w.value});
    } else if (IsFlag(w.name) && !w.value) {
      given.push_back({w.name, {}});
    } else if (!unknown) {
      unknown = a;
    }
  }
  auto isSet = [&](const char* name) {
    for (const Given& g : given) {
      if (g.name == name) return true;
    }
    return false;
  };
  auto value = [&](const char* name) {
    std::string v;
    for (const Given& g : given) {
      if (g.name == name) v = g.value;
    }
    return v;
  };
  auto values = [&](const char* name) {
    std::vector<std::string> v;
    for (const Given& g : given) {
      if (g.name == name) v.push_back(g.value);
    }
    return v;
  };

  // --json first of all: a refusal of the arguments is an event too.
  r.options.json = isSet("json");
  // The language first, so that every later complaint is in it.
  unsigned language = defaultLanguage;
  if (isSet("lang")) {
    const std::string l = Lower(value("lang"));
    if (l == "en") {
      language = kEnglish;
    } else if (l == "ru") {
      language = kRussian;
    } else {
      // Said in the locale's language, and so is the hint that follows it.
      r.options.language = language;
      r.text = FormatText(TextIn(CliTexts[kCliUnknownLanguage], language), {kw::EscapeControls(value("lang"))});
      return r;
    }
  }
  r.options.language = language;
  auto T = [language](CliText entry) { return TextIn(CliTexts[entry], language); };
  auto fail = [&](const std::string& why) {
    r.action = CliParseResult::Action::Fail;
    r.exitCode = kExitUsage;
    r.text = why;
    return r;
  };

  if (unknown) {
    return fail(FormatText(T(LooksLikeFile(*unknown) ? kCliDashFileHint : kCliUnknownOption),
                           {kw::EscapeControls(*unknown)}));
  }
  if (missingValue) return fail(FormatText(T(kCliMissingValue), {*missingValue}));
  // An option that takes one value, given twice: which one was meant cannot be told.
  for (const char* single : {"target", "audit", "lang", "count", "hold-off", "timeout-id", "timeout-ready",
                             "timeout-entry", "timeout-done", "timeout-hid"}) {
    if (values(single).size() > 1) return fail(FormatText(T(kCliOptionTwice), {std::string("--") + single}));
  }

  if (isSet("help")) {
    r.action = CliParseResult::Action::Print;
    r.exitCode = kExitOk;
    r.text = CliHelpText(language);
    r.printed = "help";
    return r;
  }
  if (isSet("version")) {
    r.action = CliParseResult::Action::Print;
    r.exitCode = kExitOk;
    r.text = std::string("kilnwise-cli ") + kw::kVersion + "\n";
    r.printed = "version";
    return r;
  }

  CliOptions& o = r.options;
  for (const TimeLimitOption& t : kTimeLimits) {
    if (!isSet(t.name)) continue;
    if (!ParseSeconds(value(t.name), o.timeouts.*t.field)) {
      return fail(FormatText(T(kCliBadTimeLimit), {std::string("--") + t.name, kw::EscapeControls(value(t.name))}));
    }
  }

  // --list and --check stand alone (--lang and --json aside): anything else given with them
  // would be silently ignored, so it is refused.
  for (const char* alone : {"list", "check"}) {
    if (!isSet(alone)) continue;
    for (const Given& g : given) {
      if (g.name != alone && g.name != "lang" && g.name != "json") {
        return fail(FormatText(T(kCliConflict), {std::string("--") + alone, "--" + g.name}));
      }
    }
  }
  if (isSet("list")) {
    if (!files.empty()) return fail(FormatText(T(kCliListTakesNoFile), {kw::EscapeControls(files.front())}));
    r.action = CliParseResult::Action::List;
    r.exitCode = kExitOk;
    return r;
  }

  // --check needs only the file: no link, no target.
  if (isSet("check")) {
    if (files.empty()) return fail(T(kCliNoFile));
    if (files.size() > 1) return fail(T(kCliTooManyFiles));
    o.file = files.front();
    r.action = CliParseResult::Action::Check;
    r.exitCode = kExitOk;
    return r;
  }

  o.reset = isSet("reset");
  o.force = isSet("force");
  o.hid = isSet("hid");
  o.allHid = isSet("all");
  o.serials = values("serial");
  o.ports = values("port");
  if (!o.ports.empty()) o.port = o.ports.front();
  if (isSet("port") && o.hid) return fail(T(kCliTwoLinks));
  for (const std::string& p : o.ports) {
    if (p.empty()) return fail(FormatText(T(kCliMissingValue), {"--port"}));
  }
  if (!isSet("port") && !o.hid) return fail(T(kCliNoLink));
  // --all and --serial choose among USB controllers, and exclude each other.
  for (const char* usb : {"all", "serial"}) {
    if (isSet(usb) && !o.hid) return fail(FormatText(T(kCliNeedsHid), {std::string("--") + usb}));
  }
  if (o.allHid && !o.serials.empty()) return fail(FormatText(T(kCliConflict), {"--all", "--serial"}));
  for (const std::string& sn : o.serials) {
    if (sn.empty()) return fail(FormatText(T(kCliMissingValue), {"--serial"}));
  }
  // The same controller twice would be two runs fighting over one line.
  for (const bool usb : {false, true}) {
    const std::vector<std::string>& list = usb ? o.serials : o.ports;
    for (size_t i = 0; i < list.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (usb ? list[i] == list[j] : CliSamePort(list[i], list[j])) {
          return fail(FormatText(T(kCliGivenTwice), {kw::EscapeControls(list[i])}));
        }
      }
    }
  }
  o.repeat = isSet("repeat");
  if (isSet("count")) {
    if (!o.repeat) return fail(T(kCliCountNeedsRepeat));
    const std::string c = value("count");
    const auto [stop, error] = std::from_chars(c.data(), c.data() + c.size(), o.count);
    if (error != std::errc() || stop != c.data() + c.size() || o.count == 0 || o.count > 1000000000) {
      return fail(FormatText(T(kCliBadCount), {kw::EscapeControls(c)}));
    }
  }
  if (isSet("hold-off")) {
    if (!o.repeat) return fail(T(kCliHoldOffNeedsRepeat));
    if (!ParseSeconds(value("hold-off"), o.holdOff)) {
      return fail(FormatText(T(kCliBadTimeLimit), {"--hold-off", kw::EscapeControls(value("hold-off"))}));
    }
  }
  if (o.repeat && o.reset) return fail(FormatText(T(kCliConflict), {"--repeat", "--reset"}));
  o.json = isSet("json");
  if (isSet("audit")) {
    o.audit = value("audit");
    if (o.audit.empty()) return fail(FormatText(T(kCliMissingValue), {"--audit"}));
  }

  if (isSet("target")) {
    const std::string t = Lower(value("target"));
    if (t == "furnace") {
      o.target = kw::Target::Furnace;
    } else if (t == "console") {
      o.target = kw::Target::Console;
    } else {
      return fail(FormatText(T(kCliUnknownTarget), {kw::EscapeControls(value("target"))}));
    }
  }

  if (o.reset) {
    if (!files.empty()) return fail(T(kCliResetWithFile));
  } else {
    if (files.empty()) return fail(T(kCliNoFile));
    if (files.size() > 1) return fail(T(kCliTooManyFiles));
    o.file = files.front();
    if (o.target == kw::Target::None) {
      switch (SuggestTarget(o.file)) {
        case SuggestedTarget::Console: o.target = kw::Target::Console; break;
        case SuggestedTarget::Furnace: o.target = kw::Target::Furnace; break;
        case SuggestedTarget::None: {
          // A file that cannot be read is the first thing to say.
          FirmwareFile probe;
          if (!probe.Open(o.file)) {
            std::string why = FormatText(T(CliFileFailureText(probe.Failure())), {kw::EscapeControls(o.file)});
            if (!why.empty() && why.front() == ' ') why.erase(0, 1);
            return fail(why);
          }
          return fail(FormatText(T(kCliNoTarget), {kw::EscapeControls(FirmwareBaseName(o.file))}));
        }
      }
    }
  }
  r.action = CliParseResult::Action::Run;
  r.exitCode = kExitOk;
  return r;
}
