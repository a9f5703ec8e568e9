/*
 * Turns a path into a FirmwareLoad: it opens and reads the file through FirmwareFile, checks the
 * bytes with CheckIntelHex, and builds the log lines, each with its text key, fields and text in
 * the requested language. Every outcome is returned as a value; a failure shows only in opened,
 * image, whole and lines.
 */
#include "image/FirmwareLoad.h"

#include "image/HexCheckText.h"
#include "text/EscapeControls.h"
#include "text/Texts.h"

namespace {

FirmwareLogLine Line(const TextPair& text, unsigned language) {
  return {TextKey(&text), {}, TextIn(text, language)};
}

FirmwareLogLine CheckLine(const HexCheck& check, unsigned language) {
  return {TextKey(&CheckTexts[check.ok() ? kCheckSound : kCheckDamaged]), {}, HexCheckLine(check, language)};
}

}  // namespace

FirmwareLoad LoadFirmware(const std::string& path, unsigned language) {
  FirmwareLoad load;
  FirmwareFile file;
  if (!file.Open(path)) {
    load.failure = file.Failure();
    // Index 6 is for a file over kFirmwareFileLimit, and index 4 is for any other open failure.
    load.lines.push_back(Line(FileTexts[load.failure == FileOpenFailure::TooLarge ? 6 : 4], language));
    return load;
  }
  load.opened = true;
  const uint32_t size = file.Size();
  load.size = size;
  load.image = AllocateImage(size);
  // With no buffer the count is -1, so whole stays false below.
  const int64_t count = load.image ? file.ReadAll(load.image->data()) : -1;
  file.Close();
  // The bytes that would be sent are checked; an empty file is no image at all.
  load.check = load.image && size != 0 ? CheckIntelHex(load.image->data(), size) : HexCheck{};
  load.damaged = !load.check.ok();
  // A damaged file suggests no target, even when its name starts with 'c' or 'f'.
  load.suggested = load.damaged ? SuggestedTarget::None : SuggestTarget(path);
  if (!load.image) {
    load.lines.push_back(Line(FileTexts[4], language));
    return load;
  }
  // A read error (-1) and a short read both fail this test. The check above has still run on the
  // buffer, which is zero past what was read.
  load.whole = count == static_cast<int64_t>(size);
  if (load.whole) {
    // A name comes from outside: it must not split, colour or forge a log line.
    const std::string name = kw::EscapeControls(FirmwareBaseName(path));
    load.lines.push_back({TextKey(&FileTexts[0]),
                          {name, std::to_string(size)},
                          TextIn(FileTexts[0], language) + name + TextIn(FileTexts[1], language) +
                              std::to_string(size) + TextIn(FileTexts[2], language)});
    // An empty file logs only the name-and-size line, with size 0.
    if (size != 0) load.lines.push_back(CheckLine(load.check, language));
  } else {
    load.lines.push_back(Line(FileTexts[3], language));
    // After a short read, a check line is added only when the check failed.
    if (load.damaged) load.lines.push_back(CheckLine(load.check, language));
  }
  return load;
}
