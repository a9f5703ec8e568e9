// Report descriptor parsing: how long each report of a HID interface is.
// Used by the hidapi back end, which has no HidP_GetCaps, to give the report lengths the rest of
// the program expects (report ID byte included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace kw {

struct HidReportLayout {
  // True when the descriptor declares report IDs. Without them every report has the implicit
  // ID 0, which is not sent over the wire.
  bool usesReportIds = false;
  // Data bits of every report, keyed by report ID (0 for a device without report IDs).
  std::map<uint8_t, uint64_t> inputBits;
  std::map<uint8_t, uint64_t> outputBits;
  std::map<uint8_t, uint64_t> featureBits;

  // Length of the longest report of each kind in bytes, plus one byte for the report ID. The ID
  // byte is counted even for a device without report IDs; 0 when there is no report of that kind.
  uint16_t InputReportByteLength() const;
  uint16_t OutputReportByteLength() const;
  uint16_t FeatureReportByteLength() const;
};

// Parses a report descriptor. Handles short items of 0, 1, 2 and 4 data bytes, skips long items,
// keeps Report Size, Report Count and Report ID across Push/Pop, and sums the bits of every
// Input, Output and Feature item into the report it belongs to.
// Returns false (with a reason in *error) for a truncated item, Pop without Push, Report ID 0, or
// a report longer than 65534 bytes.
bool ParseHidReportDescriptor(const uint8_t* data, size_t size, HidReportLayout& layout,
                              std::string* error = nullptr);

}  // namespace kw
