// How an image is cut into writes, and the progress figures: widget-free.
#pragma once

#include <cstdint>
#include <vector>

struct TransferBlock {
  uint32_t offset;
  uint32_t length;  // image bytes in this write (the last HID report is padded to the full length)
  bool last;        // the final write of 1..payload bytes
};

// Full blocks of `payload` bytes while more than one payload remains, then one last block with
// the rest. An image of at most one payload is a single last block; an empty image has none.
std::vector<TransferBlock> PlanBlocks(uint32_t imageSize, uint32_t payload);

// position * 100 / size, rounded down, without overflow for any 32-bit size.
uint32_t ProgressPercent(uint32_t position, uint32_t size);
