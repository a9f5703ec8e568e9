/*
 * Splits an image into sequential writes and turns a position into a whole percent of the image.
 */
#include "boot/BlockPlan.h"

std::vector<TransferBlock> PlanBlocks(uint32_t imageSize, uint32_t payload) {
  std::vector<TransferBlock> blocks;
  if (payload == 0) return blocks;
  blocks.reserve(imageSize / payload + 1);
  uint32_t position = 0;
  // Strictly greater keeps a full final payload as the last block: 512 bytes at 256 give {0,256},
  // then last {256,256}.
  while (imageSize - position > payload) {
    blocks.push_back({position, payload, false});
    position += payload;
  }
  if (position < imageSize) blocks.push_back({position, imageSize - position, true});
  return blocks;
}

uint32_t ProgressPercent(uint32_t position, uint32_t size) {
  if (size == 0) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(position) * 100u / size);
}
