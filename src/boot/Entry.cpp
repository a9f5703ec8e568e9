/*
 * Builds the byte sequences that put a bootloader into programming mode, and sends them, single
 * answer bytes and the reset command over the serial port or as HID output reports. Sending reads
 * the shared ImageSize, BootloaderV3, ComOpen and HidOpen. HID entry and reset set HidReadRequest
 * afterwards.
 */
#include "boot/Entry.h"

#include "app/LinkState.h"
#include "boot/Protocol.h"
#include "link/HidLink.h"
#include "link/SerialLink.h"

using namespace kw::proto;

namespace {

// A one-byte output report: report ID, the byte, zero padding.
class ByteReport {
 public:
  // At least two bytes even if the stored output length is shorter, so index 1 exists; byte 0 is
  // the report ID and the rest stays zero.
  ByteReport() : buf_(std::max<size_t>(HidOutReportLength.load(), 2), 0) { buf_[0] = kOutputReportId; }
  bool Send(uint8_t byte) {
    buf_[1] = byte;
    return HidWriteReport(buf_.data(), buf_.size());
  }

 private:
  std::vector<uint8_t> buf_;
};

template <typename Write>
bool WriteRequired(Write write) {
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < kRequiredWriteAttempts; ++attempt) {
    if (write()) return true;
    if (std::chrono::steady_clock::now() - start >= kRequiredWriteBudget) break;
  }
  return false;
}

}  // namespace

std::vector<uint8_t> EntrySequence(Target target, bool bootloaderV3) {
  if (target == Target::None) return {};
  if (bootloaderV3) {
    const auto& key = target == Target::Furnace ? kV3FurnaceKey : kV3ConsoleKey;
    return {key.begin(), key.end()};
  }
  const auto& key = target == Target::Furnace ? kV2FurnaceKey : kV2ConsoleKey;
  std::vector<uint8_t> seq{target == Target::Furnace ? kSelectFurnace : kSelectConsole};
  seq.insert(seq.end(), key.begin(), key.end());
  return seq;
}

void SendSerialEntry(Target target) {
  if (target == Target::None) return;
  for (uint8_t byte : EntrySequence(target, BootloaderV3)) {
    if (ImageSize == 0) continue;
    if (!WriteRequired([&] { return ComSend(&byte, 1); })) break;
  }
}

void SendHidEntry(Target target) {
  if (target == Target::None) return;
  ByteReport report;
  if (ImageSize != 0) {
    for (uint8_t byte : EntrySequence(target, BootloaderV3)) {
      if (!WriteRequired([&] { return report.Send(byte); })) break;
    }
  }
  HidReadRequest = true;
}

void SendAnswer(uint8_t byte, bool viaHid) {
  if (ImageSize == 0) return;
  if (viaHid) {
    ByteReport report;
    WriteRequired([&] { return report.Send(byte); });
  } else {
    WriteRequired([&] { return ComSend(&byte, 1); });
  }
}

bool SendResetCommand() {
  if (ComOpen) return ComSend(ResetCommand, sizeof ResetCommand);
  if (HidOpen) {
    ByteReport report;
    bool all = true;
    // Send comes before && so every byte is still sent after a failure; the result is false if any
    // one failed.
    for (uint8_t byte : ResetCommand) all = report.Send(byte) && all;
    HidReadRequest = true;
    return all;
  }
  return false;
}
