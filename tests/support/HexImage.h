// Intel HEX images for tests and benchmarks: `records` data records of 16 bytes (a pattern
// that differs from record to record) and, unless told otherwise, the end-of-file record.
#pragma once

#include <QByteArray>
#include <cstdint>

inline QByteArray HexImage(int records, bool endRecord = true) {
  QByteArray out;
  for (int r = 0; r < records; ++r) {
    const int address = (r * 16) & 0xFFFF;
    uint8_t sum = static_cast<uint8_t>(16 + (address >> 8) + (address & 0xFF));
    QByteArray line = ":10" + QByteArray::number(address, 16).rightJustified(4, '0').toUpper() + "00";
    for (int i = 0; i < 16; ++i) {
      const uint8_t b = static_cast<uint8_t>(r * 7 + i * 13);
      sum = static_cast<uint8_t>(sum + b);
      line += QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
    }
    line += QByteArray::number(static_cast<uint8_t>(-sum), 16).rightJustified(2, '0').toUpper();
    out += line + "\r\n";
  }
  return endRecord ? out + ":00000001FF\r\n" : out;
}
