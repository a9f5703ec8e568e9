#include "text/LogLine.h"

#ifndef _WIN32
// On Windows the stamp follows the user's long time format (LogTimeWin32.cpp).
std::string LogTimeStamp(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  // %X is the locale's time representation; %Z is never part of it, but some locales end it with
  // an AM/PM mark, which stays.
  std::size_t n = std::strftime(buf, sizeof buf, "%X", &local);
  if (n == 0) n = std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  std::string stamp(buf, n);
  while (!stamp.empty() && stamp.back() == ' ') stamp.pop_back();
  return stamp;
}
#endif

std::string LogLine(std::string_view text) {
  std::string line = LogTimeStamp();
  line += text;
  return line;
}
