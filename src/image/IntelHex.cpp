#include "image/IntelHex.h"

#include <array>
#include <cstring>
#include <iterator>
#include <map>

namespace {

// The value of each byte as a hex digit, or -1.
constexpr std::array<int8_t, 256> MakeHexTable() {
  std::array<int8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = -1;
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    t['A' + i] = static_cast<int8_t>(10 + i);
    t['a' + i] = static_cast<int8_t>(10 + i);
  }
  return t;
}
constexpr std::array<int8_t, 256> kHexValue = MakeHexTable();

constexpr uint8_t kData = 0x00, kEndOfFile = 0x01, kSegmentBase = 0x02, kLinearBase = 0x04;
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// The data length that records of types 01..05 must carry.
constexpr int kFixedLength[6] = {-1, 0, 2, 4, 2, 4};

// The addresses written so far, as disjoint spans [start, end) merged where they touch, so that
// a file written from bottom to top stays one span whatever its size.
class WrittenSpans {
 public:
  // Adds [from, to). False when part of it was written before; clash is its first such address.
  bool Add(uint64_t from, uint64_t to, uint64_t& clash) {
    auto next = spans_.upper_bound(from);
    auto prev = next == spans_.begin() ? spans_.end() : std::prev(next);
    if (prev != spans_.end() && prev->second > from) {
      clash = from;
      return false;
    }
    if (next != spans_.end() && next->first < to) {
      clash = next->first;
      return false;
    }
    const bool joinsNext = next != spans_.end() && next->first == to;
    if (prev != spans_.end() && prev->second == from) {
      prev->second = joinsNext ? next->second : to;
      if (joinsNext) spans_.erase(next);
      return true;
    }
    if (joinsNext) {
      const uint64_t end = next->second;
      next = spans_.erase(next);
      spans_.emplace_hint(next, from, end);
      return true;
    }
    spans_.emplace_hint(next, from, to);
    return true;
  }

 private:
  std::map<uint64_t, uint64_t> spans_;
};

HexCheck Fault(HexFault kind, uint32_t line, uint32_t expected = 0, uint32_t found = 0) {
  HexCheck c;
  c.fault = kind;
  c.line = line;
  c.expected = expected;
  c.found = found;
  return c;
}

}  // namespace

HexCheck CheckIntelHex(const uint8_t* data, size_t size) {
  HexCheck sum;
  WrittenSpans written;
  uint64_t lowest = k4GiB, highest = 0;
  uint32_t base = 0;          // from the last 02 or 04 record
  bool segmented = false;     // 02: offsets wrap within the 64 KiB segment
  uint8_t bytes[5 + 255];     // one record's bytes: count, address, type, data, checksum
  uint32_t line = 0;
  size_t pos = 0;

  while (pos < size) {
    ++line;
    const uint8_t* begin = data + pos;
    const auto* newline = static_cast<const uint8_t*>(std::memchr(begin, '\n', size - pos));
    const uint8_t* end = newline ? newline : data + size;
    pos = newline ? static_cast<size_t>(newline - data) + 1 : size;
    if (end > begin && end[-1] == '\r') --end;

    if (end == begin || *begin != ':') return Fault(HexFault::NoColon, line);
    const uint8_t* digit = begin + 1;
    const size_t digits = static_cast<size_t>(end - digit);
    const size_t pairs = digits / 2;
    // Every character must be a digit whatever the line's length, so look at them all first.
    for (const uint8_t* p = digit; p < end; ++p) {
      if (kHexValue[*p] < 0) return Fault(HexFault::BadCharacter, line, 0, *p);
    }
    if (digits % 2 != 0) return Fault(HexFault::OddDigits, line);
    if (pairs < 5) return Fault(HexFault::ShortRecord, line);
    const uint32_t count = static_cast<uint32_t>(kHexValue[digit[0]] * 16 + kHexValue[digit[1]]);
    if (pairs - 5 != count) {
      return Fault(HexFault::ByteCount, line, static_cast<uint32_t>(pairs - 5), count);
    }
    uint8_t total = 0;
    for (size_t i = 0; i < pairs; ++i) {
      bytes[i] = static_cast<uint8_t>(kHexValue[digit[2 * i]] * 16 + kHexValue[digit[2 * i + 1]]);
      total = static_cast<uint8_t>(total + bytes[i]);
    }
    if (total != 0) {
      const uint8_t own = bytes[pairs - 1];
      return Fault(HexFault::Checksum, line, static_cast<uint8_t>(own - total), own);
    }
    const uint8_t type = bytes[3];
    if (type > 5) return Fault(HexFault::UnknownType, line, 0, type);
    if (type != kData && static_cast<int>(count) != kFixedLength[type]) {
      HexCheck c = Fault(HexFault::TypeLength, line, static_cast<uint32_t>(kFixedLength[type]), count);
      c.type = type;
      return c;
    }
    ++sum.records;

    if (type == kData) {
      if (count == 0) continue;
      const uint32_t offset = static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
      // One or two pieces: a record may run past the end of its segment (or of the 4 GiB).
      uint64_t from[2], to[2];
      int pieces = 1;
      if (segmented) {
        from[0] = uint64_t{base} + offset;
        to[0] = from[0] + count;
        if (offset + count > 0x10000) {
          to[0] = uint64_t{base} + 0x10000;
          from[1] = base;
          to[1] = uint64_t{base} + (offset + count - 0x10000);
          pieces = 2;
        }
      } else {
        from[0] = uint64_t{base} + offset;
        to[0] = from[0] + count;
        if (to[0] > k4GiB) {
          from[1] = 0;
          to[1] = to[0] - k4GiB;
          to[0] = k4GiB;
          pieces = 2;
        }
      }
      for (int i = 0; i < pieces; ++i) {
        uint64_t clash = 0;
        if (!written.Add(from[i], to[i], clash)) {
          return Fault(HexFault::Overlap, line, 0, static_cast<uint32_t>(clash));
        }
        if (from[i] < lowest) lowest = from[i];
        if (to[i] - 1 > highest) highest = to[i] - 1;
      }
      sum.dataBytes += count;
    } else if (type == kSegmentBase) {
      base = (static_cast<uint32_t>(bytes[4]) << 8 | bytes[5]) << 4;
      segmented = true;
    } else if (type == kLinearBase) {
      base = (static_cast<uint32_t>(bytes[4]) << 8 | bytes[5]) << 16;
      segmented = false;
    } else if (type == kEndOfFile) {
      // Nothing may follow but line ends.
      uint32_t at = line + 1;
      for (size_t p = pos; p < size; ++p) {
        if (data[p] == '\n') {
          ++at;
        } else if (data[p] != '\r') {
          return Fault(HexFault::AfterEnd, at);
        }
      }
      // An image without a byte to write would leave the controller erased and empty.
      if (sum.dataBytes == 0) return Fault(HexFault::NoData, line);
      sum.lowest = static_cast<uint32_t>(lowest);
      sum.highest = static_cast<uint32_t>(highest);
      return sum;
    }
  }
  return Fault(HexFault::NoEndRecord, line + 1);
}
