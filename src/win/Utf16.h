// UTF-8 and Windows' wide strings (UTF-16) into each other, by the text layer's conversion; the
// window and its test driver.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "text/Utf.h"

namespace kwwin {

inline std::wstring Wide(const std::string& utf8) {
  const std::u16string utf16 = kw::Utf16Of(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

inline std::string Utf8(const std::wstring& wide) {
  return kw::Utf8Of(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace kwwin
