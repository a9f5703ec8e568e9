/*
 * Carries out --check: the firmware file is loaded as a run would load it, then one line reports a
 * refusal, a load fault or the check's summary. Without events, the summary goes to out; with
 * events, every line goes to humanErr, and events receives a JSON log event followed by a result
 * event. The err and T lambdas share key and fields, so each event carries the text key and
 * argument of the line just formatted.
 */
#include "cli/CliCheck.h"

#include <vector>

#include "cli/CliJson.h"
#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "image/FirmwareLoad.h"
#include "image/Sha256.h"
#include "text/Texts.h"

namespace {
// Log texts start with one blank; only that first blank is removed.
std::string WithoutLeadingBlank(std::string s) {
  if (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}
}  // namespace

int CheckCliFile(const std::string& path, unsigned language,
                 const std::function<void(const std::string&)>& out,
                 const std::function<void(const std::string&)>& humanErr,
                 const std::function<void(const std::string&)>& events) {
  // With events, each line is a log event as well, and the result ends them.
  std::string key;
  std::vector<std::string> fields;
  // With events, every error path ends with a log event and a usage result, so a reader always
  // sees a result.
  auto err = [&](const std::string& line) {
    humanErr(line);
    if (!events) return;
    events(JsonLine().Text("event", "log").Text("key", key).Texts("fields", fields).Text("text", line).Line());
    events(CliResultEvent(kExitUsage).Line());
  };
  // Sets key and fields as a side effect; in err(T(...)) the argument is built first, so err sees
  // them.
  auto T = [&](CliText e, std::string_view arg) {
    key = TextKeyIn(&CliTexts[e], CliTexts, kCliTextCount, "cli");
    fields = {std::string(arg)};
    return WithoutLeadingBlank(FormatText(TextIn(CliTexts[e], language), {arg}));
  };
  // A name comes from outside: its control characters are shown escaped, as a run shows them.
  const FirmwareLoad load = LoadFirmware(path, language);
  CliText refusal{};
  std::string name;
  if (CliFileRefused(load, path, refusal, name)) {
    err(T(refusal, name));
    return kExitUsage;
  }
  const uint32_t size = load.size;
  // A file not read whole reports the load's first line, with its own key and no fields.
  if (!load.whole) {
    key = load.lines.front().key;
    fields.clear();
    err(WithoutLeadingBlank(load.lines.front().text));
    return kExitUsage;
  }
  const std::shared_ptr<std::vector<uint8_t>>& image = load.image;
  // The check's line is the last of the load's.
  const FirmwareLogLine& checked = load.lines.back();
  const std::string line = WithoutLeadingBlank(checked.text);
  // A whole file that fails the check still prints its summary, but returns the usage code.
  const int rc = load.check.ok() ? kExitOk : kExitUsage;
  if (!events) {
    out(line);
    return rc;
  }
  humanErr(line);
  events(JsonLine()
             .Text("event", "log")
             .Text("key", checked.key)
             .Texts("fields", {})
             .Text("text", line)
             .Line());
  // The hash covers the image's first size bytes, the loaded file size.
  events(CliResultEvent(rc)
             .Number("file_size", size)
             .Text("sha256", kw::Sha256Hex(image->data(), size))
             .Line());
  return rc;
}
