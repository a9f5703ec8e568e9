// UTF-8 and UTF-16, the one conversion between them. Malformed input (a byte sequence that is no
// UTF-8, a lone surrogate) becomes U+FFFD; nothing is dropped silently.
#pragma once

#include <string>
#include <string_view>

namespace kw {

std::string Utf8Of(std::u16string_view utf16);
std::u16string Utf16Of(std::string_view utf8);

}  // namespace kw
