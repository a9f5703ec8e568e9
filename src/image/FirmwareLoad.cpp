#include "image/FirmwareLoad.h"

#include "image/HexCheckText.h"
#include "image/IntelHex.h"
#include "text/EscapeControls.h"
#include "text/Texts.h"

FirmwareLoad LoadFirmware(const std::string& path, unsigned language) {
  FirmwareLoad load;
  FirmwareFile file;
  if (!file.Open(path)) {
    load.lines.push_back(Txt(FileTexts, file.Failure() == FileOpenFailure::TooLarge ? 6 : 4, language));
    return load;
  }
  load.opened = true;
  const uint32_t size = file.Size();
  load.image = AllocateImage(size);
  const int64_t count = load.image ? file.ReadAll(load.image->data()) : -1;
  file.Close();
  // The bytes that would be sent are checked; an empty file is no image at all.
  const HexCheck check = load.image && size != 0 ? CheckIntelHex(load.image->data(), size) : HexCheck{};
  load.damaged = !check.ok();
  load.suggested = load.damaged ? SuggestedTarget::None : SuggestTarget(path);
  if (!load.image) {
    load.lines.push_back(Txt(FileTexts, 4, language));
    return load;
  }
  load.whole = count == static_cast<int64_t>(size);
  if (load.whole) {
    // A name comes from outside: it must not split, colour or forge a log line.
    load.lines.push_back(Txt(FileTexts, 0, language) + kw::EscapeControls(FirmwareBaseName(path)) +
                         Txt(FileTexts, 1, language) + std::to_string(size) + Txt(FileTexts, 2, language));
    if (size != 0) load.lines.push_back(HexCheckLine(check, language));
  } else {
    load.lines.push_back(Txt(FileTexts, 3, language));
    if (load.damaged) load.lines.push_back(HexCheckLine(check, language));
  }
  return load;
}
