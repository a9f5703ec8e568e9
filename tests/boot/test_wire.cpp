// The bytes on the wire, written out as the controllers in the field expect them. The simulator
// shares the protocol's constants with the program, so an end-to-end run cannot see one of them
// change: they are pinned here as literal values, once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/Protocol.h"
#include "boot/Session.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <std::size_t N>
Bytes Of(const std::array<uint8_t, N>& a) {
  return {a.begin(), a.end()};
}

}  // namespace

TEST(Wire, HostSequences) {
  struct Case {
    const char* what;
    Bytes sent, expected;
  } cases[] = {
      {"v2 furnace entry", kw::EntrySequence(kw::Target::Furnace, false), {0x2F, 0x55, 0xAA, 0x46}},
      {"v2 console entry", kw::EntrySequence(kw::Target::Console, false), {0x21, 0x55, 0x3C, 0x43}},
      {"v3 furnace entry", kw::EntrySequence(kw::Target::Furnace, true), {0x5A, 0xC3, 0x66}},
      {"v3 console entry", kw::EntrySequence(kw::Target::Console, true), {0x5A, 0xC3, 0x63}},
      {"no target, no entry", kw::EntrySequence(kw::Target::None, false), {}},
      {"reset", Of(kw::proto::kResetCommand), {0xFF, 0x01, 0x02, 0x00, 0x03}},
      {"answers: v1 furnace, v1 console, v3 console, v3 furnace",
       {kw::proto::kSelectFurnace, kw::proto::kSelectConsole, kw::proto::kV3AnswerConsole, kw::proto::kV3AnswerFurnace},
       {0x2F, 0x21, 0x0A, 0x0B}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.sent, c.expected) << c.what;
}

TEST(Wire, StatusAlphabet) {
  namespace p = kw::proto;
  const Bytes codes = {p::kIdV1_0,    p::kIdV2_0,          p::kIdV2_2,  p::kIdV3_0,    p::kIdV4_0,
                       p::kEntryAcknowledged, p::kReady,   p::kCompleted, p::kCrcError, p::kNewProgramStart,
                       p::kIdentifyError,     p::kConsoleErase, p::kFurnaceErase};
  const Bytes expected = {'0', '1', '2', '3', '4', 0x2F, 0x3A, 0x29, 0x2E, 0x28, 0x09, 0x2D, 0x2B};
  EXPECT_EQ(codes, expected);
}

TEST(Wire, UsbAndLine) {
  EXPECT_EQ(kw::proto::kHidVendorId, 0x0483);
  EXPECT_EQ(std::string(kw::proto::kHidManufacturer), "KORLIN");
  EXPECT_EQ(kw::proto::kOutputReportId, 1);
  EXPECT_EQ(kw::proto::kOpeningPayload, 0xA5);
  EXPECT_EQ(kw::proto::kBaudRate, 9600u);
  EXPECT_EQ(kw::proto::kSerialBlockSize, 500u);
}
