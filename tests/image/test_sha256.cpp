// SHA-256 against the published test vectors, whole and fed in pieces that cross block ends.
#include <gtest/gtest.h>

#include <string>

#include "image/Sha256.h"

namespace {

std::string Hex(const std::string& text) {
  return kw::Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits in the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20) + " (" + std::to_string(c.input.size()) + " bytes)");
    EXPECT_EQ(Hex(c.input), c.digest);
    // The same bytes in pieces of 1 to 130: the state carries across every kind of cut.
    for (size_t piece : {1u, 63u, 64u, 65u, 130u}) {
      if (c.input.size() > 100000 && piece < 63) continue;
      kw::Sha256 sha;
      for (size_t at = 0; at < c.input.size(); at += piece) {
        const size_t n = std::min(piece, c.input.size() - at);
        sha.Add(reinterpret_cast<const uint8_t*>(c.input.data()) + at, n);
      }
      std::string hex;
      for (const uint8_t b : sha.Finish()) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
      }
      EXPECT_EQ(hex, c.digest) << "in pieces of " << piece;
    }
  }
}

}  // namespace
