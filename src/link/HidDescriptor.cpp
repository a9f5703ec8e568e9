#include "link/HidDescriptor.h"

#include <vector>

namespace kw {
namespace {

// Item types and tags of the short item prefix (HID 1.11, 6.2.2).
constexpr unsigned kTypeMain = 0;
constexpr unsigned kTypeGlobal = 1;
constexpr unsigned kMainInput = 0x8;
constexpr unsigned kMainOutput = 0x9;
constexpr unsigned kMainFeature = 0xB;
constexpr unsigned kGlobalReportSize = 0x7;
constexpr unsigned kGlobalReportId = 0x8;
constexpr unsigned kGlobalReportCount = 0x9;
constexpr unsigned kGlobalPush = 0xA;
constexpr unsigned kGlobalPop = 0xB;
constexpr uint8_t kLongItemPrefix = 0xFE;

// Longest report whose length, ID byte included, still fits 16 bits.
constexpr uint64_t kMaxReportBits = 65534ull * 8;
// Push nesting allowed; deeper stacks only come from broken descriptors.
constexpr size_t kMaxPushDepth = 64;

struct Globals {
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint8_t reportId = 0;
};

uint16_t ByteLength(const std::map<uint8_t, uint64_t>& reports) {
  uint64_t longest = 0;
  bool any = false;
  for (const auto& [id, bits] : reports) {
    any = true;
    const uint64_t bytes = (bits + 7) / 8;
    if (bytes > longest) longest = bytes;
  }
  return any ? static_cast<uint16_t>(longest + 1) : 0;
}

bool Fail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return false;
}

}  // namespace

uint16_t HidReportLayout::InputReportByteLength() const { return ByteLength(inputBits); }
uint16_t HidReportLayout::OutputReportByteLength() const { return ByteLength(outputBits); }
uint16_t HidReportLayout::FeatureReportByteLength() const { return ByteLength(featureBits); }

bool ParseHidReportDescriptor(const uint8_t* data, size_t size, HidReportLayout& layout,
                              std::string* error) {
  layout = HidReportLayout{};
  Globals globals;
  std::vector<Globals> stack;

  size_t pos = 0;
  while (pos < size) {
    const uint8_t prefix = data[pos];
    if (prefix == kLongItemPrefix) {
      // Long item: prefix, data size, tag, then the data. No long item tags are defined, so the
      // whole item is skipped.
      if (size - pos < 3) return Fail(error, "truncated long item");
      const size_t itemSize = 3 + static_cast<size_t>(data[pos + 1]);
      if (size - pos < itemSize) return Fail(error, "truncated long item");
      pos += itemSize;
      continue;
    }

    static constexpr size_t kDataBytes[4] = {0, 1, 2, 4};
    const size_t dataBytes = kDataBytes[prefix & 0x3];
    const unsigned type = (prefix >> 2) & 0x3;
    const unsigned tag = prefix >> 4;
    if (size - pos - 1 < dataBytes) return Fail(error, "truncated short item");
    uint32_t value = 0;
    for (size_t i = 0; i < dataBytes; ++i) value |= uint32_t{data[pos + 1 + i]} << (8 * i);
    pos += 1 + dataBytes;

    if (type == kTypeMain) {
      std::map<uint8_t, uint64_t>* reports = nullptr;
      if (tag == kMainInput) reports = &layout.inputBits;
      if (tag == kMainOutput) reports = &layout.outputBits;
      if (tag == kMainFeature) reports = &layout.featureBits;
      if (reports) {
        uint64_t& bits = (*reports)[globals.reportId];
        bits += uint64_t{globals.reportSize} * globals.reportCount;
        if (bits > kMaxReportBits) return Fail(error, "report too long");
      }
    } else if (type == kTypeGlobal) {
      switch (tag) {
        case kGlobalReportSize:
          globals.reportSize = value;
          break;
        case kGlobalReportCount:
          globals.reportCount = value;
          break;
        case kGlobalReportId:
          if (value == 0 || value > 0xFF) return Fail(error, "invalid report ID");
          globals.reportId = static_cast<uint8_t>(value);
          layout.usesReportIds = true;
          break;
        case kGlobalPush:
          if (stack.size() >= kMaxPushDepth) return Fail(error, "push nesting too deep");
          stack.push_back(globals);
          break;
        case kGlobalPop:
          if (stack.empty()) return Fail(error, "pop without push");
          globals = stack.back();
          stack.pop_back();
          break;
        default:
          break;  // usage page, logical and physical ranges, units: no effect on lengths
      }
    }
    // Local items and reserved short items do not affect report lengths.
  }
  return true;
}

}  // namespace kw
