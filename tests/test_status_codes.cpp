// The reaction to every status code, as one table, and the block plan of a transfer.
#include <gtest/gtest.h>

#include "app/LinkState.h"
#include "boot/BlockPlan.h"
#include "boot/Entry.h"
#include "boot/Protocol.h"
#include "boot/StatusCodes.h"
#include "text/Texts.h"

namespace {

using K = ActionKind;
// The braced values fill kind, text, byte and flag in that order, the same fields Describe prints;
// V3 sets only the flag.
CodeAction V3(bool on) { return {K::SetBootloaderV3, {}, 0, on}; }
CodeAction Static(const char* t) { return {K::SetStaticText, QString::fromLatin1(t)}; }
CodeAction Log(const char* t) { return {K::Log, QString::fromUtf8(t)}; }
CodeAction Answer(uint8_t b) { return {K::Answer, {}, b}; }
CodeAction Do(K k) { return {k, {}}; }

// Renders each action as kind(text,byte,flag), with the kind as its enum number, so a failed
// comparison shows the whole list ReactTo returned.
std::string Describe(const std::vector<CodeAction>& actions) {
  std::string s;
  for (const CodeAction& a : actions) {
    s += std::to_string(static_cast<int>(a.kind)) + "(" + a.text.toStdString() + "," +
         std::to_string(a.byte) + "," + std::to_string(a.flag) + ") ";
  }
  return s;
}

}  // namespace

// Each row fixes the status byte, the chosen target and whether an image is loaded, and lists the
// exact actions in order. With Target::None the version and ready lines, answers and entry
// sequences drop out; without an image '0' and '4' lose their answer, yet '1' still sends the
// entry sequence.
TEST(StatusCodes, ReactionTable) {
  // Language 1 gives the English log texts the rows list; it is set back to 0 before the last
  // check.
  Language = 1;
  const Target F = Target::Furnace, C = Target::Console, N = Target::None;
  struct Case {
    uint8_t code;
    Target target;
    bool image;
    std::vector<CodeAction> expected;
  } cases[] = {
      {'0', F, true, {V3(false), Static("0"), Log(" btldrpch v1.0"), Answer(0x2F)}},
      {'0', C, true, {V3(false), Static("0"), Log(" btldrplt v1.0"), Answer(0x21)}},
      {'0', F, false, {V3(false), Static("0"), Log(" btldrpch v1.0")}},
      {'0', N, true, {V3(false), Static("0")}},
      {'1', F, true, {V3(false), Static("1"), Log(" btldrpch v2.0"), Do(K::SendEntrySequence)}},
      {'1', C, false, {V3(false), Static("1"), Log(" btldrplt v2.0"), Do(K::SendEntrySequence)}},
      {'1', N, true, {V3(false), Static("1")}},
      {'2', F, true, {V3(false), Static("2"), Log(" btldrpch v2.2"), Do(K::SendEntrySequence)}},
      {'2', C, true, {V3(false), Static("2"), Log(" btldrplt v2.2"), Do(K::SendEntrySequence)}},
      {'3', C, true, {V3(true), Do(K::EnableProgramming), Log(" btldrplt v3.0"), Answer(0x0A)}},
      {'3', F, true, {V3(true), Do(K::EnableProgramming), Log(" btldrpch v3.0"), Answer(0x0B)}},
      {'3', N, true, {V3(true), Do(K::EnableProgramming)}},
      {'4', C, true, {V3(true), Do(K::EnableProgramming), Log(" btldrplt v4.0"), Answer(0x0A)}},
      {'4', F, false, {V3(true), Do(K::EnableProgramming), Log(" btldrpch v4.0")}},
      {'/', N, false, {Do(K::SetEntryAcknowledged)}},
      {':', C, true, {Log(" Console ready for programming"), Do(K::EnableProgramming)}},
      {':', F, true, {Log(" Furnace ready for programming"), Do(K::EnableProgramming)}},
      {':', N, true, {Do(K::EnableProgramming)}},
      {')', C, true, {Log(" Console programming completed"), Do(K::CompletedControls)}},
      {')', F, true, {Log(" Furnace programming completed"), Do(K::CompletedControls)}},
      {')', N, true, {Do(K::CompletedControls)}},
      {'.', F, true, {Do(K::ClearProgramming), Log(" CRC Error! Repower")}},
      {'(', N, true, {Log(" New program start")}},
      {0x09, C, true, {Do(K::ClearProgramming), Do(K::SetEntryAcknowledged), Log(" Identify Error! Try Again.")}},
      {'-', F, true, {Log(" Console program erase...")}},
      {'+', C, true, {Log(" Furnace program erase...")}},
      {'A', F, true, {}},
      {0x00, F, true, {}},
      {0xFF, C, true, {}},
  };
  for (const Case& c : cases) {
    // to_string prints the byte as a number, so the row for '0' is traced as code 48.
    SCOPED_TRACE(std::string("code ") + std::to_string(c.code) + " target " +
                 std::to_string(static_cast<int>(c.target)));
    const auto got = ReactTo(c.code, c.target, c.image);
    EXPECT_EQ(got, c.expected) << Describe(got);
    // Rows with an empty list ('A', 0x00, 0xFF) check that IsStatusCode rejects bytes ReactTo
    // ignores, and every other row checks that it accepts them.
    EXPECT_EQ(IsStatusCode(c.code), !c.expected.empty());
  }
  Language = 0;
  // The CRC error is logged even with no target and no image, so back() is its log action, here
  // with the Russian text.
  EXPECT_EQ(ReactTo('.', Target::None, false).back().text, QStringLiteral(" Ошибка CRC! Перевключить питание"));
}

// The thirteen match the distinct bytes with a non-empty reaction in ReactionTable, so that table
// covers the whole alphabet.
TEST(StatusCodes, AlphabetHasExactlyThirteenCodes) {
  int codes = 0;
  // An int counter is needed: a uint8_t one would wrap from 255 to 0 and never reach 256.
  for (int b = 0; b < 256; ++b) codes += IsStatusCode(static_cast<uint8_t>(b));
  EXPECT_EQ(codes, 13);
}

// The first v2 bytes equal the answers '0' gets in ReactionTable, 0x2F for the furnace and 0x21
// for the console.
TEST(EntrySequences, KeysHaveTheAgreedShape) {
  const auto f2 = EntrySequence(Target::Furnace, false);
  const auto c2 = EntrySequence(Target::Console, false);
  const auto f3 = EntrySequence(Target::Furnace, true);
  const auto c3 = EntrySequence(Target::Console, true);
  ASSERT_EQ(f2.size(), 4u);
  ASSERT_EQ(c2.size(), 4u);
  ASSERT_EQ(f3.size(), 3u);
  ASSERT_EQ(c3.size(), 3u);
  EXPECT_EQ(f2[0], 0x2F);
  EXPECT_EQ(c2[0], 0x21);
  EXPECT_EQ(f2[1], c2[1]);  // v2 keys share their first byte ...
  EXPECT_NE(f2[2], c2[2]);  // ... and differ in their last two
  EXPECT_NE(f2[3], c2[3]);
  EXPECT_EQ(f3[0], c3[0]);  // v3 keys share their first two bytes
  EXPECT_EQ(f3[1], c3[1]);
  EXPECT_NE(f3[2], c3[2]);
  // Target::None has no key, matching the None rows of ReactionTable that never send an entry
  // sequence.
  EXPECT_TRUE(EntrySequence(Target::None, false).empty());
  // No key byte may be mistaken for the opening report's payload or a reset.
  for (const auto* seq : {&f2, &c2, &f3, &c3}) {
    for (uint8_t b : *seq) {
      EXPECT_NE(b, kw::proto::kOpeningPayload);
      EXPECT_NE(b, kw::proto::kResetCommand[0]);
    }
  }
}

// Each block must start where the previous one ended, only the final one is marked last, and the
// lengths must sum to the image size; size 0 plans no blocks. For 1001/500 the offsets 0 and 500
// give 0 and 500*100/1001 = 49.95, truncated to 49.
TEST(BlockPlan, BoundariesAndProgress) {
  struct Case {
    uint32_t size;
    uint32_t payload;
    std::vector<uint32_t> lengths;
    std::vector<uint32_t> percents;  // after each full block
  } cases[] = {
      {0, 500, {}, {}},
      {1, 500, {1}, {}},
      {500, 500, {500}, {}},
      {501, 500, {500, 1}, {0}},
      {1000, 500, {500, 500}, {0}},
      {1001, 500, {500, 500, 1}, {0, 49}},
      {1200, 500, {500, 500, 200}, {0, 41}},
      {130, 64, {64, 64, 2}, {0, 49}},
      {64, 64, {64}, {}},
      {65, 64, {64, 1}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.payload));
    const auto blocks = PlanBlocks(c.size, c.payload);
    std::vector<uint32_t> lengths, percents;
    uint32_t expectedOffset = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].offset, expectedOffset);
      EXPECT_EQ(blocks[i].last, i + 1 == blocks.size());
      expectedOffset += blocks[i].length;
      lengths.push_back(blocks[i].length);
      // The percent is taken at the block's offset, the bytes sent before it, so each row's first
      // percent is 0 and the last block adds none.
      if (!blocks[i].last) percents.push_back(ProgressPercent(blocks[i].offset, c.size));
    }
    EXPECT_EQ(expectedOffset, c.size);
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(percents, c.percents);
  }
}

TEST(BlockPlan, PercentDoesNotOverflowForLargeImages) {
  // A 32-bit product would wrap above about 42 MB.
  EXPECT_EQ(ProgressPercent(50'000'000, 100'000'000), 50u);
  // 4'294'967'000 times 100 exceeds the 32-bit range, yet the result 99.99993 must truncate to 99.
  EXPECT_EQ(ProgressPercent(4'294'967'000u, 4'294'967'295u), 99u);
  EXPECT_EQ(ProgressPercent(41, 100), 41u);
  // An empty image gives 0 rather than a division by zero.
  EXPECT_EQ(ProgressPercent(0, 0), 0u);
}
