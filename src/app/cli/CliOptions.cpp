#include "app/cli/CliOptions.h"

#include <QCommandLineParser>
#include <cmath>

#include "app/LinkState.h"
#include "app/cli/CliTexts.h"
#include "image/Firmware.h"

namespace {

QString T(CliText entry, uint8_t language) { return TextIn(CliTexts[entry], language); }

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
  if (!ok || !std::isfinite(v) || v <= 0 || v > 1e6) return false;
  out = v;
  return true;
}

}  // namespace

CliParseResult ParseCliArguments(const QStringList& args) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption port(QStringList{"p", "port"}, QString(), "name");
  const QCommandLineOption hid("hid");
  const QCommandLineOption target(QStringList{"t", "target"}, QString(), "target");
  const QCommandLineOption lang(QStringList{"l", "lang"}, QString(), "lang");
  const QCommandLineOption list("list");
  const QCommandLineOption reset("reset");
  const QCommandLineOption check("check");
  const QCommandLineOption force("force");
  const QCommandLineOption help(QStringList{"h", "help"});
  const QCommandLineOption version(QStringList{"V", "version"});
  for (const auto& o : {port, hid, target, lang, list, reset, check, force, help, version}) parser.addOption(o);
  for (const TimeLimitOption& t : kTimeLimits) {
    parser.addOption(QCommandLineOption(QString::fromLatin1(t.name), QString(), "seconds"));
  }
  parser.addPositionalArgument("file", {});

  CliParseResult r;
  const bool parsed = parser.parse(args);

  // The language first, so that every later complaint is in it.
  uint8_t language = 0;
  if (parser.isSet(lang)) {
    const QString l = parser.value(lang).toLower();
    if (l == "en") {
      language = 1;
    } else if (l != "ru") {
      r.text = T(kCliUnknownLanguage, language).arg(parser.value(lang));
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
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      const QString& name = unknown.constFirst();
      return fail(T(kCliUnknownOption, language).arg(name.size() == 1 ? "-" + name : "--" + name));
    }
    return fail(parser.errorText());
  }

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
  for (const TimeLimitOption& t : kTimeLimits) {
    const QString name = QString::fromLatin1(t.name);
    if (!parser.isSet(name)) continue;
    if (!ParseSeconds(parser.value(name), o.timeouts.*t.field)) {
      return fail(T(kCliBadTimeLimit, language).arg("--" + name, parser.value(name)));
    }
  }

  if (parser.isSet(list)) {
    r.action = CliParseResult::Action::List;
    r.exitCode = kExitOk;
    return r;
  }

  // --check needs only the file: no link, no target.
  if (parser.isSet(check)) {
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) return fail(T(kCliNoFile, language));
    if (files.size() > 1) return fail(T(kCliTooManyFiles, language));
    o.file = files.constFirst();
    r.action = CliParseResult::Action::Check;
    r.exitCode = kExitOk;
    return r;
  }

  o.reset = parser.isSet(reset);
  o.force = parser.isSet(force);
  o.hid = parser.isSet(hid);
  if (parser.isSet(port)) o.port = parser.value(port);
  if (parser.isSet(port) && o.hid) return fail(T(kCliTwoLinks, language));
  if (!parser.isSet(port) && !o.hid) return fail(T(kCliNoLink, language));

  if (parser.isSet(target)) {
    const QString t = parser.value(target).toLower();
    if (t == "furnace") {
      o.target = Target::Furnace;
    } else if (t == "console") {
      o.target = Target::Console;
    } else {
      return fail(T(kCliUnknownTarget, language).arg(parser.value(target)));
    }
  }

  const QStringList files = parser.positionalArguments();
  if (o.reset) {
    if (!files.isEmpty()) return fail(T(kCliResetWithFile, language));
  } else {
    if (files.isEmpty()) return fail(T(kCliNoFile, language));
    if (files.size() > 1) return fail(T(kCliTooManyFiles, language));
    o.file = files.constFirst();
    if (o.target == Target::None) {
      switch (SuggestTarget(o.file)) {
        case SuggestedTarget::Console: o.target = Target::Console; break;
        case SuggestedTarget::Furnace: o.target = Target::Furnace; break;
        case SuggestedTarget::None:
          return fail(T(kCliNoTarget, language).arg(FirmwareBaseName(o.file)));
      }
    }
  }
  r.action = CliParseResult::Action::Run;
  r.exitCode = kExitOk;
  return r;
}
