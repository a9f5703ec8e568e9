// The log's time stamp on Windows: the time of day in the user's long time format, as the
// regional settings give it ("15:05:30", "3:05:30 PM").
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "text/LogLine.h"
#include "text/Utf.h"

std::string LogTimeStamp(std::time_t now) {
  // time_t counts seconds from 1970, a FILETIME 100-ns steps from 1601.
  const uint64_t ticks = static_cast<uint64_t>(now) * 10000000ULL + 116444736000000000ULL;
  FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME universal{}, local{};
  if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    GetLocalTime(&local);
  }
  wchar_t buf[96];
  const int n = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &local, nullptr, buf, 96);
  if (n <= 1) {
    char plain[16];
    std::snprintf(plain, sizeof plain, "%02u:%02u:%02u", local.wHour, local.wMinute, local.wSecond);
    return plain;
  }
  std::string stamp = kw::Utf8Of(std::u16string_view(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n - 1)));
  while (!stamp.empty() && stamp.back() == ' ') stamp.pop_back();
  return stamp;
}
