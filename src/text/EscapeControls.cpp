/*
 * Walks UTF-8 text character by character: ASCII controls and DEL become escapes, valid multi-byte
 * sequences are kept unless their code point is an invisible control, and a byte that starts no
 * valid sequence becomes \xNN while the walk moves on one byte.
 */
#include "text/EscapeControls.h"

#include <cstdint>
#include <cstdio>

namespace kw {
namespace {

void AppendByte(std::string& out, unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", b);
  out += buf;
}

void AppendCodePoint(std::string& out, uint32_t cp) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  out += buf;
}

// Code points above U+007F that change how a line looks without being seen themselves.
bool IsInvisibleControl(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) ||   // C1 controls (0x9B is CSI on many terminals)
         cp == 0x061C ||                  // Arabic letter mark
         cp == 0x200E || cp == 0x200F ||  // left-to-right / right-to-left marks
         cp == 0x2028 || cp == 0x2029 ||  // line and paragraph separators
         (cp >= 0x202A && cp <= 0x202E) ||  // embeddings and overrides
         (cp >= 0x2066 && cp <= 0x2069);    // isolates
}

}  // namespace

std::size_t DecodeUtf8(std::string_view s, std::size_t i, uint32_t& cp) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  std::size_t len = 0;
  uint32_t min = 0;
  // Continuation bytes, 0xC0, 0xC1 and 0xF5 upward never lead a valid sequence (they would be
  // overlong or beyond U+10FFFF), so all of them return 0.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char c = at(i + k);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // E.g. E0 80 80 decodes to 0, below the minimum 0x800 for three bytes, and is refused as
  // overlong; surrogates and values past U+10FFFF are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::string EscapeControls(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      switch (b) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
          if (b < 0x20 || b == 0x7F) {
            AppendByte(out, b);
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const std::size_t len = DecodeUtf8(utf8, i, cp);
    // Only the bad byte is escaped; the bytes after it are judged afresh, so E0 41 gives \xe0 and
    // then 'A'.
    if (len == 0) {
      AppendByte(out, b);
      ++i;
    } else {
      if (IsInvisibleControl(cp)) {
        AppendCodePoint(out, cp);
      } else {
        out.append(utf8.substr(i, len));
      }
      i += len;
    }
  }
  return out;
}

}  // namespace kw
