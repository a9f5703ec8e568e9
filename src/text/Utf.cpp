/*
 * Converts text between UTF-8, UTF-16 and plain code points. Every UTF-8 byte is written by
 * PutUtf8, and UTF-8 is read through DecodeUtf8. Unreadable input becomes U+FFFD and is never
 * dropped.
 */
#include "text/Utf.h"

#include <cstdint>

#include "text/EscapeControls.h"

namespace kw {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Writes 1 to 4 bytes, chosen by the value's range. For example, U+20AC is below 0x10000, so it
// gives E2 82 AC. Callers keep cp at or below 0x10FFFF.
void PutUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string Utf8Of(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    uint32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      // A high surrogate followed by a low one joins into one code point. For example, D83D DE00
      // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    PutUtf8(out, cp);
  }
  return out;
}

std::string Utf8OfCodePoints(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (char32_t c : codePoints) {
    const uint32_t cp = static_cast<uint32_t>(c);
    PutUtf8(out, cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacement : cp);
  }
  return out;
}

std::u16string Utf16Of(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    uint32_t cp = static_cast<unsigned char>(utf8[i]);
    std::size_t len = 1;
    if (cp >= 0x80) {
      len = DecodeUtf8(utf8, i, cp);
      // A length of 0 counts as malformed. One byte becomes U+FFFD, and decoding resumes at the
      // next byte.
      if (len == 0) {
        cp = kReplacement;
        len = 1;
      }
    }
    i += len;
    // Code points above the BMP are split back into a surrogate pair.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace kw
