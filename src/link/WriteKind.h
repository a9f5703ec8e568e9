// How a write to the controller is treated when it fails.
#pragma once

#include <chrono>
#include <cstdint>

namespace kw {

enum class WriteKind : uint8_t {
  Required,  // an answer or entry byte: repeated at once while it fails, up to a bound
  Once,      // the opening report, the reset command: made once
  Image,     // image data: made once; a failure ends the transfer
};

// A required write is tried up to this many times ...
inline constexpr int kRequiredWriteAttempts = 4;
// ... and not tried again once this long has passed: a device that stops taking reports makes
// each write wait for the USB time-out (about 5 s).
inline constexpr std::chrono::milliseconds kRequiredWriteBudget{100};

// Writes of one entry sequence share a sequence number (0: a write of its own). Once a required
// write of a sequence has been given up, the rest of that sequence is not sent: the bootloader
// could do nothing with it.
using WriteSequence = uint32_t;

// What a write's completion brings back to whoever asked for it; the link does not look inside.
struct WriteTag {
  uint64_t transfer = 0;  // image writes: the transfer they belong to (0: none)
  uint32_t bytes = 0;     // image writes: the image bytes they carry
  uint32_t notice = 0;    // other writes: non-zero when the maker wants to hear that it is done
  bool operator==(const WriteTag&) const = default;
};

// Tries write() as a required write: until it succeeds, at most kRequiredWriteAttempts times and
// not once the budget has passed. Returns whether it succeeded.
template <typename Write>
bool WriteRequired(Write write) {
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < kRequiredWriteAttempts; ++attempt) {
    if (write()) return true;
    if (std::chrono::steady_clock::now() - start >= kRequiredWriteBudget) break;
  }
  return false;
}

}  // namespace kw
