// Loading a firmware file, for the windows, the command line's runs and its --check alike: read
// it whole, check it as Intel HEX, and say what the log shows. The caller hands the image on,
// preselects the target or refuses the file as it does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/Firmware.h"
#include "image/IntelHex.h"

// One line of the log, with what programs that read the log see of it: the kind of line (the key
// of its first text) and its variable parts.
struct FirmwareLogLine {
  std::string key;
  std::vector<std::string> fields;
  std::string text;
};

struct FirmwareLoad {
  // False: the file could not be opened (failure says why); nothing changes but the log.
  bool opened = false;
  FileOpenFailure failure = FileOpenFailure::None;
  uint32_t size = 0;  // the file's size when it was opened
  // What was read (the rest zero after a short read); null when no buffer could be had.
  std::shared_ptr<std::vector<uint8_t>> image;
  // How the bytes read fare as Intel HEX. Not sound (an empty file included): no target is
  // preselected, and choosing one asks first.
  HexCheck check;
  bool damaged = false;
  // Read completely: the view shows it, the counter and the bar start again.
  bool whole = false;
  SuggestedTarget suggested = SuggestedTarget::None;
  // The log lines, in order, in the language asked for (written after the preselection).
  std::vector<FirmwareLogLine> lines;
};

// path in UTF-8; language 0 Russian, 1 English.
FirmwareLoad LoadFirmware(const std::string& path, unsigned language);
