// Sending the image over the open link, block by block: the loop the window's transfer and the
// command line share. Widget-free; what happens between blocks is up to the caller.
#pragma once

#include <cstdint>
#include <functional>

#include "boot/BlockPlan.h"

struct SendImageHooks {
  // Checked before every block; false stops the transfer (a cancel, '.', tab, an interrupt).
  std::function<bool()> keepGoing;
  // After each write, whatever its result: the block just written.
  std::function<void(const TransferBlock& block)> written;
  // After each full block that was written: pending events are handled here.
  std::function<void()> betweenBlocks;
  // HID, before the last report: until an input report asked for earlier has been delivered.
  // False gives up (no last report is sent).
  std::function<bool()> waitForRequestedReport;
};

struct SendImageResult {
  bool linkOpen = false;     // a link was open to send over
  bool lastWriteOk = false;  // the result of the most recent write (false before any)
  bool writeFailed = false;  // a write failed; nothing was sent after it
  bool gaveUpWaiting = false;
};

// Sends image[0..size) over the serial link (500-byte blocks) or, when only the HID link is
// open, in output reports of HidOutReportLength bytes (the last one zero-padded, preceded by
// the wait for a requested input report and followed by a new request). The first failed write
// ends the transfer: a stream with a gap would only corrupt the controller's program. A write
// while the HID link is closed counts as failed. SendPosition follows the blocks. The image is
// not read again once keepGoing has said no.
SendImageResult SendImage(const uint8_t* image, uint32_t size, const SendImageHooks& hooks);
