// What every window says of the program itself: the About box's text and the version record it
// leaves beside the executable.
#pragma once

#include <string>

#include "text/Version.h"

namespace kw {

// The version as the About box and the version record give it: "2", "33".
inline constexpr const char* kProgramVersion[2] = {kVersionMajor, kVersionMinor};

// The About box: the description, the version line ("Version: 2.33."), an empty line and the
// contact line; in the given language, UTF-8.
std::string AboutText(unsigned language);

// The version record: this key of this section in this file beside the executable, set to
// VersionRecordValue() ("2_33") at every start.
inline constexpr const char* kVersionRecordFile = "console_parameters.ini";
inline constexpr const char* kVersionRecordSection = "ZRN KILNWISE";
inline constexpr const char* kVersionRecordKey = "Version";
std::string VersionRecordValue();

}  // namespace kw
