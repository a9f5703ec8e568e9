/*
 * Maps each byte to the char16_t of the same value (Latin-1), rewrites line ends as lineBreak and
 * breaks any line after 4096 characters; the reserve allows one break per 4096 bytes plus sixteen.
 */
#include "text/FirmwareView.h"

namespace kw {

std::u16string FirmwareViewText(const uint8_t* data, uint32_t size, std::u16string_view lineBreak) {
  constexpr int kLongestLine = 4096;
  std::u16string text;
  text.reserve(static_cast<std::size_t>(size) + (size / kLongestLine + 16) * lineBreak.size());
  int column = 0;
  for (uint32_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == '\r' || b == '\n') {
      // CR LF makes one break, not two.
      if (b == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
      text += lineBreak;
      column = 0;
      continue;
    }
    if (column == kLongestLine) {
      text += lineBreak;
      column = 0;
    }
    text += (b < 0x20 && b != '\t') || b == 0x7F ? u'.' : static_cast<char16_t>(b);
    ++column;
  }
  return text;
}

}  // namespace kw
