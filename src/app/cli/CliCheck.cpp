/*
 * Runs the --check option: reads the whole firmware file into memory, checks it as Intel HEX and
 * prints one summary line, returning kExitOk only when the check passes. Each read failure goes to
 * err and returns kExitUsage.
 */
#include "app/cli/CliCheck.h"

#include "app/cli/CliOptions.h"
#include "app/cli/CliTexts.h"
#include "image/Firmware.h"
#include "image/HexCheckText.h"
#include "image/IntelHex.h"
#include "text/Texts.h"

int CheckCliFile(const QString& path, const std::function<void(const QString&)>& out,
                 const std::function<void(const QString&)>& err) {
  FirmwareFile file;
  if (!file.Open(path)) {
    err(Txt(CliTexts, kCliFileUnreadable).arg(path).trimmed());
    return kExitUsage;
  }
  const uint32_t size = file.Size();
  if (size == 0) {
    err(Txt(CliTexts, kCliFileEmpty).arg(FirmwareBaseName(path)).trimmed());
    return kExitUsage;
  }
  const std::unique_ptr<uint8_t[]> image = AllocateImage(size);
  if (!image) {
    err(Txt(CliTexts, kCliFileUnreadable).arg(path).trimmed());
    return kExitUsage;
  }
  // A short read counts as a failure even when the file opened.
  if (file.ReadAll(image.get()) != static_cast<int64_t>(size)) {
    err(Txt(FileTexts, 3).trimmed());
    return kExitUsage;
  }
  const HexCheck check = CheckIntelHex(image.get(), size);
  out(QString::fromStdU16String(HexCheckLine(check, Language)).trimmed());
  return check.ok() ? kExitOk : kExitUsage;
}
