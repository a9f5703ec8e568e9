// Intel HEX images for the window's tests and the benchmarks, as QByteArray (support/HexText.h
// makes them): sound files whose data differ from record to record.
#pragma once

#include <QByteArray>
#include <cstdint>

#include "support/HexText.h"

// One record without its line end: count, address, type, data and checksum, upper case.
inline QByteArray HexRecord(uint8_t type, uint16_t address, const QByteArray& data) {
  return QByteArray::fromStdString(kwtest::HexRecord(type, address, data.toStdString()));
}

// `records` data records of 16 bytes at rising addresses (an extended linear address record
// before each further 64 KiB) and, unless told otherwise, the end-of-file record; CR LF line ends.
inline QByteArray HexImage(int records, bool endRecord = true) {
  return QByteArray::fromStdString(kwtest::HexImage(records, endRecord));
}

// A sound image of exactly `size` bytes (at least 11, at most some 180 KB): data records with LF
// line ends (one with CR LF where the size is odd), the end-of-file record without a line end,
// and below 23 bytes the end-of-file record followed by line ends.
inline QByteArray HexImageOfSize(int size) {
  const QByteArray end = ":00000001FF";
  int left = size - end.size();
  QByteArray out;
  if (left > 0 && left < 12) return end + QByteArray(left, '\n');
  int address = 0, r = 0;
  while (left > 0) {
    // A record of n data bytes takes 12 + 2n characters with LF, 13 + 2n with CR LF.
    const int n = left >= 56 ? 16 : (left - 12) / 2;
    const bool crlf = left < 56 && (left - 12) % 2 != 0;
    QByteArray data(n, 0);
    for (int i = 0; i < n; ++i) data[i] = static_cast<char>(r * 11 + i * 5 + 3);
    const QByteArray line = HexRecord(0x00, static_cast<uint16_t>(address), data) + (crlf ? "\r\n" : "\n");
    out += line;
    left -= static_cast<int>(line.size());
    address += n;
    ++r;
  }
  return out + end;
}
