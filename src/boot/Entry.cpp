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
  ByteReport() : buf_(std::max<size_t>(HidOutReportLength.load(), 2), 0) { buf_[0] = kOutputReportId; }
  bool Send(uint8_t byte) {
    buf_[1] = byte;
    return HidOutReportLength.load() >= 2 && HidWriteReport(buf_.data());
  }

 private:
  std::vector<uint8_t> buf_;
};

template <typename Write>
void WriteRequired(Write write) {
  for (int attempt = 0; attempt < kRequiredWriteAttempts; ++attempt) {
    if (write()) return;
  }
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
    WriteRequired([&] { return ComSend(&byte, 1); });
  }
}

void SendHidEntry(Target target) {
  if (target == Target::None) return;
  ByteReport report;
  if (ImageSize != 0) {
    for (uint8_t byte : EntrySequence(target, BootloaderV3)) {
      WriteRequired([&] { return report.Send(byte); });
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
    for (uint8_t byte : ResetCommand) all = report.Send(byte) && all;
    HidReadRequest = true;
    return all;
  }
  return false;
}
