// The log's time stamp on POSIX systems: the time of day in the locale's format. (On Windows it
// follows the user's long time format: LogTimeWin32.cpp.)
#include <ctime>
#include <string>

#include "text/LogLine.h"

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
