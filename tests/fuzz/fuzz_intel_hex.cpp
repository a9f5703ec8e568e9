// The Intel HEX check on any bytes: no crash, no hang, and a file it accepts says the same when
// read again by a plain reading written here, and when written back out from that reading and
// checked once more.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "image/IntelHex.h"

namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a file writes: address -> byte, and how many records it has up to its end-of-file record.
struct Reading {
  std::map<uint64_t, uint8_t> memory;
  uint32_t records = 0;
  bool ended = false;
};

[[noreturn]] void Broken(const char* why) {
  std::fprintf(stderr, "intel hex: %s\n", why);
  std::abort();
}

// Reads a file the check accepted: line by line, each record's bytes, the address base of the
// last 02 or 04 record; data of a segment wraps within its 64 KiB, linear data within 4 GiB.
Reading Read(const std::string& text) {
  Reading r;
  uint64_t base = 0;
  bool segmented = false;
  size_t start = 0;
  while (start < text.size() && !r.ended) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] != ':' || line.size() % 2 == 0) Broken("accepted a line that is no record");
    std::string bytes;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
      const int hi = Digit(line[i]), lo = Digit(line[i + 1]);
      if (hi < 0 || lo < 0) Broken("accepted a record with a non-hex digit");
      bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    if (bytes.size() < 5) Broken("accepted a short record");
    auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const size_t count = at(0);
    if (bytes.size() != count + 5) Broken("accepted a wrong byte count");
    uint8_t sum = 0;
    for (char b : bytes) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(b));
    if (sum != 0) Broken("accepted a wrong checksum");
    const uint32_t offset = static_cast<uint32_t>(at(1)) << 8 | at(2);
    ++r.records;
    switch (at(3)) {
      case 0:
        for (size_t i = 0; i < count; ++i) {
          const uint64_t address = segmented ? base + ((offset + i) & 0xFFFF)
                                             : (base + offset + i) & 0xFFFFFFFFull;
          if (!r.memory.emplace(address, at(4 + i)).second) Broken("accepted an address written twice");
        }
        break;
      case 1:
        r.ended = true;
        break;
      case 2:
        base = (static_cast<uint64_t>(at(4)) << 8 | at(5)) << 4;
        segmented = true;
        break;
      case 4:
        base = (static_cast<uint64_t>(at(4)) << 8 | at(5)) << 16;
        segmented = false;
        break;
      case 3:
      case 5:
        break;  // start addresses: nothing is written
      default:
        Broken("accepted an unknown record type");
    }
  }
  if (!r.ended) Broken("accepted a file without an end-of-file record");
  return r;
}

std::string Record(uint8_t type, uint16_t address, const std::string& data) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  bytes.push_back(static_cast<char>(data.size()));
  bytes.push_back(static_cast<char>(address >> 8));
  bytes.push_back(static_cast<char>(address & 0xFF));
  bytes.push_back(static_cast<char>(type));
  bytes += data;
  uint8_t sum = 0;
  for (char b : bytes) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(b));
  bytes.push_back(static_cast<char>(-sum));
  std::string out = ":";
  for (char b : bytes) {
    out.push_back(kHex[static_cast<uint8_t>(b) >> 4]);
    out.push_back(kHex[static_cast<uint8_t>(b) & 0xF]);
  }
  return out + "\n";
}

// The memory written back out as the plainest file: runs of up to 16 bytes within one 64 KiB
// page, an extended linear address record before each page.
std::string Write(const std::map<uint64_t, uint8_t>& memory) {
  std::string out;
  uint64_t page = 0;
  auto it = memory.begin();
  while (it != memory.end()) {
    const uint64_t start = it->first;
    if (start >> 16 != page) {
      page = start >> 16;
      out += Record(4, 0, std::string{static_cast<char>(page >> 8), static_cast<char>(page & 0xFF)});
    }
    std::string data;
    uint64_t next = start;
    while (it != memory.end() && it->first == next && data.size() < 16 && next >> 16 == page) {
      data.push_back(static_cast<char>(it->second));
      ++it;
      ++next;
    }
    out += Record(0, static_cast<uint16_t>(start & 0xFFFF), data);
  }
  return out + Record(1, 0, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const HexCheck check = CheckIntelHex(data, size);
  if (!check.ok()) {
    if (check.line == 0) Broken("a fault without its line");
    return 0;
  }
  const Reading first = Read(std::string(reinterpret_cast<const char*>(data), size));
  if (first.records != check.records) Broken("record count differs from the reading");
  if (first.memory.size() != check.dataBytes) Broken("data byte count differs from the reading");
  if (first.memory.empty()) Broken("accepted a file without data");
  if (first.memory.begin()->first != check.lowest) Broken("lowest address differs from the reading");
  if (first.memory.rbegin()->first != check.highest) Broken("highest address differs from the reading");

  const std::string again = Write(first.memory);
  const HexCheck second =
      CheckIntelHex(reinterpret_cast<const uint8_t*>(again.data()), again.size());
  if (!second.ok()) Broken("the file written back is refused");
  if (second.dataBytes != check.dataBytes || second.lowest != check.lowest ||
      second.highest != check.highest) {
    Broken("the file written back says otherwise");
  }
  if (Read(again).memory != first.memory) Broken("the file written back writes other bytes");
  return 0;
}
