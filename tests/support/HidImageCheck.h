// What a simulated bootloader took in over HID, checked whole: the file byte for byte, and the
// report that carried its end exactly as it came, so that padding that is not zeros is seen
// (the bootloader itself ignores what follows the end-of-file record).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BootloaderCore.h"

namespace kwtest {

// got: the image as taken in; last: the payload of the last report that carried it.
inline void ExpectHidImage(const std::vector<uint8_t>& got, const std::vector<uint8_t>& last,
                           const std::vector<uint8_t>& file, std::size_t payload = 64) {
  ASSERT_GE(got.size(), file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), got.begin())) << "the image differs";
  ASSERT_EQ(last.size(), payload) << "the last image report";
  const std::size_t tail = file.size() % payload == 0 ? payload : file.size() % payload;
  EXPECT_TRUE(std::equal(file.end() - static_cast<std::ptrdiff_t>(tail), file.end(), last.begin()))
      << "the last report does not carry the file's last " << tail << " bytes";
  for (std::size_t i = tail; i < payload; ++i)
    ASSERT_EQ(last[i], 0) << "padding byte " << i << " of the last report";
}

inline void ExpectHidImage(const kwsim::BootloaderCore& core, const std::vector<uint8_t>& file,
                           std::size_t payload = 64) {
  ExpectHidImage(core.Image(), core.LastImageReport(), file, payload);
}

}  // namespace kwtest
