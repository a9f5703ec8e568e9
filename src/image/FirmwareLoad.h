// Loading a firmware file as a window does it: read it whole, check it as Intel HEX, and say
// what the log shows. The window itself hands the image to the runner, preselects the target and
// shows the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/Firmware.h"

struct FirmwareLoad {
  // False: the file could not be opened; nothing changes but the log (lines).
  bool opened = false;
  // What was read (the rest zero after a short read); null when no buffer could be had.
  std::shared_ptr<std::vector<uint8_t>> image;
  // Not sound Intel HEX (an empty file included): no target is preselected, and choosing one
  // asks first.
  bool damaged = false;
  // Read completely: the view shows it, the counter and the bar start again.
  bool whole = false;
  SuggestedTarget suggested = SuggestedTarget::None;
  // The log lines, in order, in the language asked for (written after the preselection).
  std::vector<std::string> lines;
};

// path in UTF-8; language 0 Russian, 1 English.
FirmwareLoad LoadFirmware(const std::string& path, unsigned language);
