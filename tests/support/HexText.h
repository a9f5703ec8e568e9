// Intel HEX images for tests: sound files whose data differ from record to record, as
// std::string (support/HexImage.h hands them to Qt code).
#pragma once

#include <cstdint>
#include <string>

namespace kwtest {

// One record without its line end: count, address, type, data and checksum, upper case.
inline std::string HexRecord(uint8_t type, uint16_t address, const std::string& data) {
  std::string bytes;
  bytes += static_cast<char>(data.size());
  bytes += static_cast<char>(address >> 8);
  bytes += static_cast<char>(address & 0xFF);
  bytes += static_cast<char>(type);
  bytes += data;
  uint8_t sum = 0;
  for (char b : bytes) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(b));
  bytes += static_cast<char>(-sum);
  static const char digits[] = "0123456789ABCDEF";
  std::string out(1, ':');
  for (char b : bytes) {
    const auto u = static_cast<uint8_t>(b);
    out += digits[u >> 4];
    out += digits[u & 0x0F];
  }
  return out;
}

// `records` data records of 16 bytes at rising addresses (an extended linear address record
// before each further 64 KiB) and, unless told otherwise, the end-of-file record; CR LF line ends.
inline std::string HexImage(int records, bool endRecord = true) {
  std::string out;
  std::string data(16, '\0');
  for (int r = 0; r < records; ++r) {
    const int address = r * 16;
    if (address != 0 && (address & 0xFFFF) == 0) {
      std::string upper(2, '\0');
      upper[0] = static_cast<char>(address >> 24);
      upper[1] = static_cast<char>((address >> 16) & 0xFF);
      out += HexRecord(0x04, 0, upper) + "\r\n";
    }
    for (int i = 0; i < 16; ++i) data[i] = static_cast<char>(r * 7 + i * 13);
    out += HexRecord(0x00, static_cast<uint16_t>(address & 0xFFFF), data) + "\r\n";
  }
  return endRecord ? out + ":00000001FF\r\n" : out;
}

}  // namespace kwtest
