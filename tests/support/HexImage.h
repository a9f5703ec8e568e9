// Intel HEX images for tests and benchmarks: sound files whose data differ from record to record.
#pragma once

#include <QByteArray>
#include <cstdint>

// One record without its line end: count, address, type, data and checksum, upper case.
inline QByteArray HexRecord(uint8_t type, uint16_t address, const QByteArray& data) {
  QByteArray bytes;
  bytes.append(static_cast<char>(data.size()));
  bytes.append(static_cast<char>(address >> 8));
  bytes.append(static_cast<char>(address & 0xFF));
  bytes.append(static_cast<char>(type));
  bytes.append(data);
  uint8_t sum = 0;
  for (char b : bytes) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(b));
  bytes.append(static_cast<char>(-sum));
  return ':' + bytes.toHex().toUpper();
}

// `records` data records of 16 bytes at rising addresses (an extended linear address record
// before each further 64 KiB) and, unless told otherwise, the end-of-file record; CR LF line ends.
inline QByteArray HexImage(int records, bool endRecord = true) {
  QByteArray out;
  QByteArray data(16, 0);
  for (int r = 0; r < records; ++r) {
    const int address = r * 16;
    if (address != 0 && (address & 0xFFFF) == 0) {
      QByteArray upper(2, 0);
      upper[0] = static_cast<char>(address >> 24);
      upper[1] = static_cast<char>((address >> 16) & 0xFF);
      out += HexRecord(0x04, 0, upper) + "\r\n";
    }
    for (int i = 0; i < 16; ++i) data[i] = static_cast<char>(r * 7 + i * 13);
    out += HexRecord(0x00, static_cast<uint16_t>(address & 0xFFFF), data) + "\r\n";
  }
  return endRecord ? out + ":00000001FF\r\n" : out;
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
