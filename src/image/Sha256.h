// SHA-256 (FIPS 180-4), for the record of what file went to a controller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kw {

class Sha256 {
 public:
  Sha256();
  void Add(const uint8_t* data, size_t size);
  // The digest of everything added; the object is spent afterwards.
  std::array<uint8_t, 32> Finish();

 private:
  void Block(const uint8_t* block);
  std::array<uint32_t, 8> h_;
  std::array<uint8_t, 64> buffer_{};
  size_t used_ = 0;
  uint64_t length_ = 0;  // bytes added
};

// The digest of data as 64 lower-case hex digits.
std::string Sha256Hex(const uint8_t* data, size_t size);

}  // namespace kw
