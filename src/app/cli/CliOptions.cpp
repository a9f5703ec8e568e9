/*
 * Turns the kilnwise-cli arguments into a CliParseResult: an action (print, fail, list or run), an
 * exit code, a text and the options. The language is settled first, then come unknown options,
 * help and version, time limits, --list, the link choice, the target and the file, each failure
 * returning at once. Without --target the target is guessed from the file. The default language
 * comes from the locale variables.
 */
#include "app/cli/CliOptions.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/LinkState.h"
#include "app/cli/CliTexts.h"
#include "image/Firmware.h"
#include "text/EscapeControlsQt.h"

namespace {

QString T(CliText entry, uint8_t language) { return TextIn(CliTexts[entry], language); }

// Pairs an option name with a pointer to its CliTimeouts member, so one table drives both
// registering and reading the time limits.
struct TimeLimitOption {
  const char* name;
  double CliTimeouts::*field;
};

constexpr TimeLimitOption kTimeLimits[] = {
    {"timeout-id", &CliTimeouts::identification}, {"timeout-ready", &CliTimeouts::readiness},
    {"timeout-entry", &CliTimeouts::entry},       {"timeout-done", &CliTimeouts::completion},
    {"timeout-hid", &CliTimeouts::hidAppearance},
};

bool ParseSeconds(const QString& text, double& out) {
  bool ok = false;
  const double v = text.toDouble(&ok);
  // Only finite values in (0, 1e6] seconds pass; "0", "-1", "inf" and "nan" fail, and out is left
  // untouched on failure.
  if (!ok || !std::isfinite(v) || v <= 0 || v > 1e6) return false;
  out = v;
  return true;
}

// The argument that QCommandLineParser reports as the unknown option name, as it was typed.
QString TypedOption(const QStringList& args, const QString& name) {
  // Starts at 1 to skip the program name and stops at "--", after which every argument is
  // positional.
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QStringLiteral("--")) break;
    if (!a.startsWith('-') || a.size() < 2) continue;
    QString bare = a.mid(a.startsWith(QStringLiteral("--")) ? 2 : 1);
    // With no '=', indexOf gives -1 and left(-1) keeps the whole name; "--timeout-id=5" becomes
    // "timeout-id".
    bare = bare.left(bare.indexOf('='));
    if (bare == name || a.mid(1) == name) return a;
  }
  return name.size() == 1 ? "-" + name : "--" + name;
}

// An option that names a file: the user meant the file.
bool LooksLikeFile(const QString& typed) {
  const QString name = typed.left(typed.indexOf('='));
  // Example: "--fw.hex" has a dot, so the hint about the dash before a file name is shown instead
  // of a bare unknown-option message.
  return QFileInfo::exists(typed) || name.contains('.') || name.contains('/');
}

}  // namespace

uint8_t CliLanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* v : {lcAll, lcMessages, lang}) {
    // The first non-empty variable decides, in the order LC_ALL, LC_MESSAGES, LANG: "ru_RU.UTF-8"
    // gives 0, "C" gives 1, and none set gives 1.
    if (v && *v) return std::strncmp(v, "ru", 2) == 0 ? 0 : 1;
  }
  return 1;
}

uint8_t CliLanguageFromEnvironment() {
  return CliLanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

CliParseResult ParseCliArguments(const QStringList& args, uint8_t defaultLanguage) {
  QCommandLineParser parser;
  // Single-dash words are read as long options, so "-port" means "--port" and is not split into -p
  // plus a value.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption port(QStringList{"p", "port"}, QString(), "name");
  const QCommandLineOption hid("hid");
  const QCommandLineOption target(QStringList{"t", "target"}, QString(), "target");
  const QCommandLineOption lang(QStringList{"l", "lang"}, QString(), "lang");
  const QCommandLineOption list("list");
  const QCommandLineOption reset("reset");
  const QCommandLineOption help(QStringList{"h", "help"});
  const QCommandLineOption version(QStringList{"V", "version"});
  for (const auto& o : {port, hid, target, lang, list, reset, help, version}) parser.addOption(o);
  for (const TimeLimitOption& t : kTimeLimits) {
    parser.addOption(QCommandLineOption(QString::fromLatin1(t.name), QString(), "seconds"));
  }
  parser.addPositionalArgument("file", {});

  CliParseResult r;
  // The outcome is kept rather than acted on at once, so that even a parse error is reported in
  // the language named by --lang.
  const bool parsed = parser.parse(args);

  // The language first, so that every later complaint is in it.
  uint8_t language = defaultLanguage;
  if (parser.isSet(lang)) {
    const QString l = parser.value(lang).toLower();
    if (l == "en") {
      language = 1;
    } else if (l == "ru") {
      language = 0;
    } else {
      // This early return bypasses fail, so action and exitCode keep CliParseResult's defaults.
      r.text = T(kCliUnknownLanguage, language).arg(kw::EscapeControls(parser.value(lang)));
      return r;
    }
  }
  r.options.language = language;
  auto fail = [&](const QString& why) {
    r.action = CliParseResult::Action::Fail;
    r.exitCode = kExitUsage;
    r.text = why;
    return r;
  };

  if (!parsed) {
    // Unknown option names are reported as the user typed them, with the file hint where it fits;
    // other parser errors use Qt's own text.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      const QString typed = TypedOption(args, unknown.constFirst());
      return fail(T(LooksLikeFile(typed) ? kCliDashFileHint : kCliUnknownOption, language)
                      .arg(kw::EscapeControls(typed)));
    }
    return fail(parser.errorText());
  }

  // --help wins over --version, and both win over every check below.
  if (parser.isSet(help)) {
    r.action = CliParseResult::Action::Print;
    r.exitCode = kExitOk;
    r.text = T(kCliHelp, language);
    return r;
  }
  if (parser.isSet(version)) {
    r.action = CliParseResult::Action::Print;
    r.exitCode = kExitOk;
    r.text = QStringLiteral("kilnwise-cli %1.%2\n").arg(ProgramVersion[0], ProgramVersion[1]);
    return r;
  }

  CliOptions& o = r.options;
  // Time limits are read before --list, so a bad value fails the run even when --list is given;
  // good values go straight into o.timeouts.
  for (const TimeLimitOption& t : kTimeLimits) {
    const QString name = QString::fromLatin1(t.name);
    if (!parser.isSet(name)) continue;
    if (!ParseSeconds(parser.value(name), o.timeouts.*t.field)) {
      return fail(T(kCliBadTimeLimit, language).arg("--" + name, kw::EscapeControls(parser.value(name))));
    }
  }

  if (parser.isSet(list)) {
    r.action = CliParseResult::Action::List;
    r.exitCode = kExitOk;
    return r;
  }

  o.reset = parser.isSet(reset);
  o.hid = parser.isSet(hid);
  if (parser.isSet(port)) o.port = parser.value(port);
  // Exactly one link is required: both --port and --hid, or neither, fails.
  if (parser.isSet(port) && o.hid) return fail(T(kCliTwoLinks, language));
  if (!parser.isSet(port) && !o.hid) return fail(T(kCliNoLink, language));

  if (parser.isSet(target)) {
    const QString t = parser.value(target).toLower();
    if (t == "furnace") {
      o.target = Target::Furnace;
    } else if (t == "console") {
      o.target = Target::Console;
    } else {
      return fail(T(kCliUnknownTarget, language).arg(kw::EscapeControls(parser.value(target))));
    }
  }

  const QStringList files = parser.positionalArguments();
  // --reset takes no file; otherwise exactly one file must be named.
  if (o.reset) {
    if (!files.isEmpty()) return fail(T(kCliResetWithFile, language));
  } else {
    if (files.isEmpty()) return fail(T(kCliNoFile, language));
    if (files.size() > 1) return fail(T(kCliTooManyFiles, language));
    o.file = files.constFirst();
    // Without --target the file decides; when it suggests nothing, an unreadable file is reported
    // before the missing target.
    if (o.target == Target::None) {
      switch (SuggestTarget(o.file)) {
        case SuggestedTarget::Console: o.target = Target::Console; break;
        case SuggestedTarget::Furnace: o.target = Target::Furnace; break;
        case SuggestedTarget::None: {
          // A file that cannot be read is the first thing to say.
          FirmwareFile probe;
          if (!probe.Open(o.file)) {
            return fail(T(CliFileFailureText(probe.Failure()), language).arg(kw::EscapeControls(o.file)).trimmed());
          }
          return fail(T(kCliNoTarget, language).arg(kw::EscapeControls(FirmwareBaseName(o.file))));
        }
      }
    }
  }
  r.action = CliParseResult::Action::Run;
  r.exitCode = kExitOk;
  return r;
}
