// The log line for a checked firmware file, the same in the window and on the command line.
#pragma once

#include <string>

#include "image/IntelHex.h"

// " File checked: 1,442 records, 23,040 data bytes, 0000-59FF" for a sound file,
// " File damaged: line 17, checksum 3C expected, 3D found" for a damaged one; in the given
// language (0 Russian, 1 English), UTF-8.
std::string HexCheckLine(const HexCheck& check, unsigned language);
