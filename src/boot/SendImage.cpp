/*
 * Sends an image over the serial link when it is open, otherwise over HID, in blocks from
 * PlanBlocks, calling the caller's hooks around each write; the result records whether a link was
 * open and how the writes went.
 */
#include "boot/SendImage.h"

#include <cstring>
#include <vector>

#include "app/LinkState.h"
#include "boot/Protocol.h"
#include "link/HidLink.h"
#include "link/SerialLink.h"

SendImageResult SendImage(const uint8_t* image, uint32_t size, const SendImageHooks& hooks) {
  SendImageResult result;
  const bool serial = ComOpen;
  const bool hid = !serial && HidOpen;
  const uint16_t reportLength = HidOutReportLength;
  if (!serial && !hid) return result;
  result.linkOpen = true;
  auto record = [&](bool ok) {
    result.lastWriteOk = ok;
    if (!ok) result.writeFailed = true;
  };
  if (hid && reportLength < 2) {
    record(false);  // no payload fits such a report
    return result;
  }

  // A HID report gives its first byte to the report ID, so a 65-byte report carries 64 image
  // bytes.
  const uint32_t payload = serial ? kw::proto::kSerialBlockSize : reportLength - 1u;
  std::vector<uint8_t> report;
  if (hid) {
    report.assign(reportLength, 0);
    report[0] = kw::proto::kOutputReportId;
  }
  for (const TransferBlock& block : PlanBlocks(size, payload)) {
    if (!hooks.keepGoing()) break;
    const uint8_t* bytes = image + block.offset;
    if (serial) {
      record(ComSend(bytes, block.length));
    } else {
      std::memcpy(report.data() + 1, bytes, block.length);
      if (block.last) {
        // Clears the rest of the last report, which still holds the previous block's bytes.
        std::memset(report.data() + 1 + block.length, 0, payload - block.length);
        if (!hooks.waitForRequestedReport()) {
          result.gaveUpWaiting = true;
          break;
        }
      }
      record(HidWriteReport(report.data(), report.size()));
      if (block.last) HidReadRequest = true;
    }
    hooks.written(block);
    // A failed or last write ends the loop before betweenBlocks and the SendPosition update.
    if (result.writeFailed || block.last) break;
    hooks.betweenBlocks();
    SendPosition = static_cast<int32_t>(block.offset + block.length);
  }
  return result;
}
