#include "text/LogLine.h"

std::string LogTimeStamp(std::time_t now) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char buf[64];
  // %X is the locale's time representation; %Z is never part of it, but some locales end it with
  // an AM/PM mark, which stays.
  std::size_t n = std::strftime(buf, sizeof buf, "%X", &local);
  if (n == 0) n = std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  std::string stamp(buf, n);
  while (!stamp.empty() && stamp.back() == ' ') stamp.pop_back();
  return stamp;
}

std::string LogLine(std::string_view text) {
  std::string line = LogTimeStamp();
  line += text;
  return line;
}
