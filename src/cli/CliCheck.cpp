#include "cli/CliCheck.h"

#include <vector>

#include "cli/CliJson.h"
#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "image/Firmware.h"
#include "image/HexCheckText.h"
#include "image/IntelHex.h"
#include "image/Sha256.h"
#include "text/EscapeControls.h"
#include "text/Texts.h"

namespace {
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
  auto err = [&](const std::string& line) {
    humanErr(line);
    if (!events) return;
    events(JsonLine().Text("event", "log").Text("key", key).Texts("fields", fields).Text("text", line).Line());
    events(CliResultEvent(kExitUsage).Line());
  };
  auto T = [&](CliText e, std::string_view arg) {
    key = TextKeyIn(&CliTexts[e], CliTexts, kCliTextCount, "cli");
    fields = {std::string(arg)};
    return WithoutLeadingBlank(FormatText(TextIn(CliTexts[e], language), {arg}));
  };
  // A name comes from outside: its control characters are shown escaped, as a run shows them.
  FirmwareFile file;
  if (!file.Open(path)) {
    err(T(CliFileFailureText(file.Failure()), kw::EscapeControls(path)));
    return kExitUsage;
  }
  const uint32_t size = file.Size();
  if (size == 0) {
    err(T(kCliFileEmpty, kw::EscapeControls(FirmwareBaseName(path))));
    return kExitUsage;
  }
  const std::shared_ptr<std::vector<uint8_t>> image = AllocateImage(size);
  if (!image) {
    err(T(kCliFileUnreadable, kw::EscapeControls(path)));
    return kExitUsage;
  }
  if (file.ReadAll(image->data()) != static_cast<int64_t>(size)) {
    key = TextKey(&FileTexts[3]);
    fields.clear();
    err(WithoutLeadingBlank(TextIn(FileTexts[3], language)));
    return kExitUsage;
  }
  const HexCheck check = CheckIntelHex(image->data(), size);
  const std::string line = WithoutLeadingBlank(HexCheckLine(check, language));
  const int rc = check.ok() ? kExitOk : kExitUsage;
  if (!events) {
    out(line);
    return rc;
  }
  humanErr(line);
  events(JsonLine()
             .Text("event", "log")
             .Text("key", TextKey(&CheckTexts[check.ok() ? kCheckSound : kCheckDamaged]))
             .Texts("fields", {})
             .Text("text", line)
             .Line());
  events(CliResultEvent(rc)
             .Number("file_size", size)
             .Text("sha256", kw::Sha256Hex(image->data(), size))
             .Line());
  return rc;
}
