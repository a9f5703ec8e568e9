#include "cli/CliCheck.h"

#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "image/Firmware.h"
#include "image/HexCheckText.h"
#include "image/IntelHex.h"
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
                 const std::function<void(const std::string&)>& err) {
  auto T = [language](CliText e, std::string_view arg) {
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
    err(WithoutLeadingBlank(TextIn(FileTexts[3], language)));
    return kExitUsage;
  }
  const HexCheck check = CheckIntelHex(image->data(), size);
  out(WithoutLeadingBlank(HexCheckLine(check, language)));
  return check.ok() ? kExitOk : kExitUsage;
}
