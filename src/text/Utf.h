// UTF-8 and UTF-16, the one conversion between them. Malformed input (a byte sequence that is no
// UTF-8, a lone surrogate) becomes U+FFFD; nothing is dropped silently.
#pragma once

#include <string>
#include <string_view>

namespace kw {

std::string Utf8Of(std::u16string_view utf16);
// Code points one by one (a wide string where wchar_t holds 32 bits); one past U+10FFFF or a
// surrogate is no character and becomes U+FFFD.
std::string Utf8OfCodePoints(std::u32string_view codePoints);
std::u16string Utf16Of(std::string_view utf8);

}  // namespace kw
