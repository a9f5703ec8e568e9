// The format of a message-log line: the local time of day, then the text (which starts with a
// blank). The window and the command line both write their lines this way.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The time of day in the locale's time format, without a time zone name.
std::string LogTimeStamp(std::time_t now = std::time(nullptr));

// The time stamp joined with text, as one line (no line end).
std::string LogLine(std::string_view text);
