/*
 * Turns raw firmware bytes into viewable text. CR, LF and CRLF each become one newline, runs
 * longer than 4096 characters are broken, and control bytes other than tab, plus DEL, show as '.'.
 */
#include "app/FirmwareView.h"

QString FirmwareViewText(const uint8_t* data, uint32_t size) {
  constexpr int kLongestLine = 4096;
  QString text;
  text.reserve(static_cast<qsizetype>(size) + size / kLongestLine + 16);
  int column = 0;
  for (uint32_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == '\r') {
      if (i + 1 < size && data[i + 1] == '\n') ++i;
      text += QChar('\n');
      column = 0;
      continue;
    }
    if (b == '\n') {
      text += QChar('\n');
      column = 0;
      continue;
    }
    if (column == kLongestLine) {
      text += QChar('\n');
      column = 0;
    }
    text += (b < 0x20 && b != '\t') || b == 0x7F ? QChar('.') : QChar(b);
    ++column;
  }
  return text;
}
