// HID report descriptors as a device may send them: any bytes. The parser must not crash, read
// out of bounds or loop, and what it accepts must make sense.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/HidDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kw::HidReportLayout layout;
  std::string error;
  const bool ok = kw::ParseHidReportDescriptor(data, size, layout, &error);
  if (!ok) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  // A report has at most 65534 bytes, so a length with its ID byte fits in 16 bits.
  for (const auto* kind : {&layout.inputBits, &layout.outputBits, &layout.featureBits}) {
    for (const auto& [id, bits] : *kind) {
      if (!layout.usesReportIds && id != 0) std::abort();
      if ((bits + 7) / 8 > 65534) std::abort();
    }
  }
  (void)layout.InputReportByteLength();
  (void)layout.OutputReportByteLength();
  (void)layout.FeatureReportByteLength();
  return 0;
}
