// The bootloader state machine that stands in for the controllers: identification, answers and
// entry keys, the Intel HEX image, faults, the reset command and HID reports.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BootloaderCore.h"
#include "boot/Protocol.h"

namespace {

using kwsim::BootloaderCore;
using kwsim::Config;
using kwsim::Controller;
using kwsim::Generation;
using State = BootloaderCore::State;
using Bytes = std::vector<uint8_t>;
namespace proto = kw::proto;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

template <size_t N>
Bytes Key(const std::array<uint8_t, N>& k) {
  return Bytes(k.begin(), k.end());
}

void Feed(BootloaderCore& core, const Bytes& bytes) { core.Receive(bytes.data(), bytes.size()); }

// A small image with checksums worked out by hand: 16 data bytes, 4 data bytes, end of file.
const std::string kHex =
    ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
    ":0400100010111213A6\r\n"
    ":00000001FF\r\n";

// What each bootloader awaits after its identification and what it says once it accepts.
struct Row {
  Controller controller;
  Generation generation;
  uint8_t id;
  Bytes answer;  // the host's answer or v2 entry sequence
  Bytes entry;   // the v3 entry key (v3/v4 only)
  Bytes ready;   // the codes that follow, ahead of the image
  Bytes wrong;   // an answer or entry meant for the other controller
  size_t wrongAt;  // index in answer+entry of the byte where `wrong` first differs
};

const Row kRows[] = {
    {Controller::Furnace, Generation::V1_0, '0', {0x2F}, {}, B("+:"), {0x21}, 0},
    {Controller::Console, Generation::V1_0, '0', {0x21}, {}, B(":"), {0x2F}, 0},
    {Controller::Furnace, Generation::V2_0, '1', Cat({{0x2F}, Key(proto::kV2FurnaceKey)}), {},
     B("+:"), Cat({{0x2F}, Key(proto::kV2ConsoleKey)}), 2},
    {Controller::Console, Generation::V2_0, '1', Cat({{0x21}, Key(proto::kV2ConsoleKey)}), {},
     B(":"), Cat({{0x21}, Key(proto::kV2FurnaceKey)}), 2},
    {Controller::Furnace, Generation::V2_2, '2', Cat({{0x2F}, Key(proto::kV2FurnaceKey)}), {},
     B("+:"), Cat({{0x21}, Key(proto::kV2ConsoleKey)}), 0},
    {Controller::Console, Generation::V2_2, '2', Cat({{0x21}, Key(proto::kV2ConsoleKey)}), {},
     B(":"), Cat({{0x21}, Key(proto::kV2FurnaceKey)}), 2},
    {Controller::Furnace, Generation::V3_0, '3', {0x0B}, Key(proto::kV3FurnaceKey), B("/+"),
     Cat({{0x0B}, Key(proto::kV3ConsoleKey)}), 3},
    {Controller::Console, Generation::V3_0, '3', {0x0A}, Key(proto::kV3ConsoleKey), B("/"),
     Cat({{0x0A}, Key(proto::kV3FurnaceKey)}), 3},
    {Controller::Furnace, Generation::V4_0, '4', {0x0B}, Key(proto::kV3FurnaceKey), B("/+"),
     {0x0A}, 0},
    {Controller::Console, Generation::V4_0, '4', {0x0A}, Key(proto::kV3ConsoleKey), B("/"),
     Cat({{0x0A}, Key(proto::kV3FurnaceKey)}), 3},
};

bool IsV3(const Row& r) { return !r.entry.empty(); }

std::string RowName(const testing::TestParamInfo<Row>& info) {
  std::string g = kwsim::GenerationName(info.param.generation);
  g.erase(g.find('.'), 1);
  return std::string(kwsim::ControllerName(info.param.controller)) + "_v" + g;
}

class EveryBootloader : public testing::TestWithParam<Row> {
 protected:
  BootloaderCore Make(kwsim::Faults faults = {}) {
    return BootloaderCore(Config{GetParam().controller, GetParam().generation, faults});
  }
};

TEST_P(EveryBootloader, FullRunOverAByteStream) {
  const Row& r = GetParam();
  BootloaderCore core = Make();
  EXPECT_EQ(core.state(), State::Silent);
  core.Announce();
  EXPECT_EQ(core.TakeOutput(), Bytes{r.id});
  EXPECT_EQ(core.state(), State::AwaitAnswer);

  Feed(core, r.answer);
  if (IsV3(r)) {
    // Nothing answers 0A/0B: the host reads nothing until it has sent the entry.
    EXPECT_EQ(core.TakeOutput(), Bytes{});
    EXPECT_EQ(core.state(), State::AwaitV3Entry);
    Feed(core, r.entry);
  }
  EXPECT_EQ(core.TakeOutput(), r.ready);
  EXPECT_EQ(core.state(), State::Image);

  // In odd pieces, so that records are split across deliveries.
  const Bytes hex = B(kHex);
  for (size_t i = 0; i < hex.size(); i += 7)
    core.Receive(hex.data() + i, std::min<size_t>(7, hex.size() - i));
  EXPECT_EQ(core.TakeOutput(), B(")"));
  EXPECT_EQ(core.state(), State::Done);
  EXPECT_EQ(core.Image(), hex);
  EXPECT_EQ(core.RecordsAccepted(), 3);
  EXPECT_EQ(core.Received(), Cat({r.answer, r.entry, hex}));
}

TEST_P(EveryBootloader, FullRunOverHidReports) {
  const Row& r = GetParam();
  BootloaderCore core = Make();
  Bytes report(64, 0);
  report[0] = proto::kOpeningPayload;
  core.ReceiveReport(report.data(), report.size());
  EXPECT_EQ(core.TakeOutput(), Bytes{r.id});

  // One command byte a report; the rest is padding that must not count.
  for (uint8_t b : Cat({r.answer, r.entry})) {
    Bytes cmd(64, 0);
    cmd[0] = b;
    core.ReceiveReport(cmd.data(), cmd.size());
  }
  EXPECT_EQ(core.TakeOutput(), r.ready);

  // Image in full 16-byte payloads, the last one padded with zeros.
  Bytes hex = B(kHex);
  for (size_t i = 0; i < hex.size(); i += 16) {
    Bytes payload(16, 0);
    std::copy(hex.begin() + i, hex.begin() + std::min(i + 16, hex.size()), payload.begin());
    core.ReceiveReport(payload.data(), payload.size());
  }
  EXPECT_EQ(core.TakeOutput(), B(")"));
  EXPECT_EQ(core.state(), State::Done);
  EXPECT_EQ(core.Image(), hex);
  EXPECT_EQ(core.Received(), Cat({{proto::kOpeningPayload}, r.answer, r.entry, hex}));
}

TEST_P(EveryBootloader, AnswerForTheOtherControllerGetsTab) {
  const Row& r = GetParam();
  BootloaderCore core = Make();
  core.Announce();
  core.TakeOutput();
  const Bytes right = Cat({r.answer, r.entry});
  // Silent up to the byte that differs, tab on it, silent afterwards.
  for (size_t i = 0; i < r.wrong.size(); ++i) {
    core.Receive(&r.wrong[i], 1);
    const Bytes expected = i == r.wrongAt ? Bytes{proto::kIdentifyError} : Bytes{};
    EXPECT_EQ(core.TakeOutput(), expected) << "byte " << i;
  }
  EXPECT_EQ(core.state(), State::Error);
  ASSERT_LT(r.wrongAt, right.size());
  EXPECT_NE(r.wrong[r.wrongAt], right[r.wrongAt]);

  // Nothing revives it but a reset or an opening: not even the right answer and an image.
  Feed(core, Cat({right, B(kHex)}));
  EXPECT_EQ(core.TakeOutput(), Bytes{});
  EXPECT_EQ(core.Image(), Bytes{});
}

INSTANTIATE_TEST_SUITE_P(Table, EveryBootloader, testing::ValuesIn(kRows), RowName);

// A furnace v2.0 bootloader that has accepted its entry and waits for the image.
class InImage : public testing::Test {
 protected:
  explicit InImage(kwsim::Faults faults = {})
      : core_(Config{Controller::Furnace, Generation::V2_0, std::move(faults)}) {}
  void SetUp() override {
    core_.Announce();
    Feed(core_, Cat({{proto::kSelectFurnace}, Key(proto::kV2FurnaceKey)}));
    ASSERT_EQ(core_.TakeOutput(), B("1+:"));
    ASSERT_EQ(core_.state(), State::Image);
  }
  BootloaderCore core_;
};

TEST_F(InImage, AcceptsTheUsualSpellingsOfAHexFile) {
  const std::string cases[] = {
      // lower-case digits, LF only
      ":10000000000102030405060708090a0b0c0d0e0f78\n:04002000deadbeefa4\n:00000001ff\n",
      // CR only, blanks between records, no line end at the close
      ":0400100010111213A6\r  \t:00000001FF",
      // records back to back, address records of every kind
      ":020000040000FA:020000021000EC:0400000500000100F6:00000001FF\r\n\r\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    BootloaderCore core = core_;
    Feed(core, B(text));
    EXPECT_EQ(core.TakeOutput(), B(")"));
    EXPECT_EQ(core.state(), State::Done);
    EXPECT_EQ(core.Image(), B(text));
  }
}

TEST_F(InImage, BrokenRecordGetsCrcError) {
  const struct {
    const char* what;
    std::string text;
    int goodBefore;
  } cases[] = {
      {"bad checksum", ":0400100010111213A7\r\n", 0},
      {"non-hex digit", ":04001000101G1213A6\r\n", 0},
      {"record cut short", ":0400100010111213\r\n:00000001FF\r\n", 0},
      {"record too long", ":0400100010111213A600\r\n", 1},
      {"garbage between records", ":0400100010111213A6\r\nx:00000001FF\r\n", 1},
      {"zero byte between records", std::string(":0400100010111213A6\0", 20), 1},
      {"unknown record type", ":00000006FA\r\n", 0},
      {"end of file with data", ":0100000100FE\r\n", 0},
      {"colon inside a record", ":04001000:0400100010111213A6\r\n", 0},
      {"reset command is no record", "\xFF\x01\x02\x00\x03", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BootloaderCore core = core_;
    Feed(core, B(c.text));
    EXPECT_EQ(core.TakeOutput(), Bytes{proto::kCrcError});
    EXPECT_EQ(core.state(), State::Error);
    EXPECT_EQ(core.RecordsAccepted(), c.goodBefore);
    EXPECT_EQ(core.Resets(), 0);
    // Later records are not taken in.
    Feed(core, B(kHex));
    EXPECT_EQ(core.TakeOutput(), Bytes{});
  }
}

TEST_F(InImage, ZeroBytesAndLineEndsAfterTheEndAreHarmless) {
  Bytes tail = Cat({B(kHex), Bytes(40, 0), B("\r\n")});
  Feed(core_, tail);
  EXPECT_EQ(core_.TakeOutput(), B(")"));
  EXPECT_EQ(core_.state(), State::Done);
  EXPECT_EQ(core_.Image(), B(kHex + "\r\n"));
}

TEST(BootloaderFaults, CrcErrorAfterGoodRecords) {
  for (int n : {0, 1, 2, 3}) {
    SCOPED_TRACE(n);
    kwsim::Faults f;
    f.crcErrorAfterRecords = n;
    BootloaderCore core(Config{Controller::Console, Generation::V1_0, f});
    core.Announce();
    Feed(core, Cat({{proto::kSelectConsole}, B(kHex)}));
    // kHex holds three records; the end-of-file record counts as one.
    EXPECT_EQ(core.TakeOutput(), n < 3 ? B("0:.") : B("0:)"));
    EXPECT_EQ(core.RecordsAccepted(), n);
  }
}

TEST(BootloaderFaults, V3EntryWithoutAcknowledgement) {
  struct Case {
    const char* what;
    bool identifyError;
    bool noAcknowledge;
    Bytes after;
    State state;
  };
  const Case cases[] = {
      {"identify error", true, false, {proto::kIdentifyError}, State::Error},
      {"no acknowledge", false, true, {}, State::AwaitV3Entry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kwsim::Faults f;
    f.identifyError = c.identifyError;
    f.noAcknowledge = c.noAcknowledge;
    BootloaderCore core(Config{Controller::Furnace, Generation::V3_0, f});
    core.Announce();
    Feed(core, Cat({{proto::kV3AnswerFurnace}, Key(proto::kV3FurnaceKey)}));
    EXPECT_EQ(core.TakeOutput(), Cat({{'3'}, c.after}));
    EXPECT_EQ(core.state(), c.state);
    // The host sends the image after a while anyway: it is not taken.
    Feed(core, B(kHex));
    EXPECT_EQ(core.Image(), Bytes{});
  }
}

TEST(BootloaderFaults, StrayBytesComeBeforeEveryCode) {
  kwsim::Faults f;
  f.strayBytes = {0x41, 0x5A};
  BootloaderCore core(Config{Controller::Furnace, Generation::V2_2, f});
  core.Announce();
  Feed(core, Cat({{proto::kSelectFurnace}, Key(proto::kV2FurnaceKey), B(kHex)}));
  EXPECT_EQ(core.TakeOutput(), B("AZ2AZ+AZ:AZ)"));
  core.Announce();
  Feed(core, {proto::kSelectConsole});
  EXPECT_EQ(core.TakeOutput(), B("AZ2AZ\t"));
}

TEST(BootloaderFaults, HangUpAfterImageBytes) {
  const Bytes hex = B(kHex);
  for (long n : {0L, 5L, 44L}) {
    SCOPED_TRACE(n);
    kwsim::Faults f;
    f.hangupAfterImageBytes = n;
    BootloaderCore core(Config{Controller::Console, Generation::V4_0, f});
    core.Announce();
    const Bytes entry = Cat({{proto::kV3AnswerConsole}, Key(proto::kV3ConsoleKey)});
    Feed(core, entry);
    EXPECT_EQ(core.HungUp(), n == 0);
    Feed(core, hex);
    EXPECT_TRUE(core.HungUp());
    EXPECT_EQ(core.Image(), Bytes(hex.begin(), hex.begin() + n));
    EXPECT_EQ(core.Received().size(), entry.size() + static_cast<size_t>(n));
    EXPECT_EQ(core.TakeOutput(), B("4/"));

    // A new session after the line came back: the fault has fired and stays spent.
    core.Announce();
    Feed(core, Cat({entry, hex}));
    EXPECT_FALSE(core.HungUp());
    EXPECT_EQ(core.TakeOutput(), B("4/)"));
    EXPECT_EQ(core.Image(), hex);
  }
}

TEST(BootloaderReset, RestartsTheSessionFromEveryCommandState) {
  const Bytes reset = Key(proto::kResetCommand);
  const Bytes furnaceV2 = Cat({{proto::kSelectFurnace}, Key(proto::kV2FurnaceKey)});
  struct Case {
    const char* what;
    Generation generation;
    Bytes before;  // bytes that bring the bootloader into the state to reset from
    State state;
  };
  const Case cases[] = {
      {"before power-up", Generation::V2_0, {}, State::Silent},
      {"awaiting the answer", Generation::V2_0, {}, State::AwaitAnswer},
      {"in the middle of the entry sequence", Generation::V2_0, {0x2F, 0x55}, State::AwaitAnswer},
      {"awaiting the v3 entry", Generation::V3_0, {proto::kV3AnswerFurnace}, State::AwaitV3Entry},
      {"after an error", Generation::V2_0, {0x21}, State::Error},
      {"after completion", Generation::V2_0, Cat({furnaceV2, B(kHex)}), State::Done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootloaderCore core(Config{Controller::Furnace, c.generation, {}});
    if (c.state != State::Silent) core.Announce();
    Feed(core, c.before);
    ASSERT_EQ(core.state(), c.state);
    core.TakeOutput();

    Feed(core, reset);
    EXPECT_EQ(core.Resets(), 1);
    EXPECT_EQ(core.TakeOutput(), Bytes{BootloaderCore::IdentificationCode(c.generation)});
    EXPECT_EQ(core.state(), State::AwaitAnswer);
    EXPECT_EQ(core.RecordsAccepted(), 0);
    // The last image stays readable until the next one begins.
    EXPECT_EQ(core.Image(), c.state == State::Done ? B(kHex) : Bytes{});
  }
}

TEST(BootloaderReset, BrokenResetIsNoAnswer) {
  // FF 01 then the v1 answer: the stub of a reset is dropped, the answer still counts.
  BootloaderCore core(Config{Controller::Furnace, Generation::V1_0, {}});
  core.Announce();
  Feed(core, {0xFF, 0x01, proto::kSelectFurnace});
  EXPECT_EQ(core.TakeOutput(), B("0+:"));
  EXPECT_EQ(core.Resets(), 0);
  EXPECT_EQ(core.state(), State::Image);
}

// Each byte of the reset travels in a report of its own, padded with zeros.
TEST(BootloaderHid, ResetInReports) {
  BootloaderCore core(Config{Controller::Console, Generation::V2_0, {}});
  Bytes opening(64, 0);
  opening[0] = proto::kOpeningPayload;
  core.ReceiveReport(opening.data(), opening.size());
  Feed(core, {proto::kSelectFurnace});  // the console refuses it: tab
  for (uint8_t b : proto::kResetCommand) {
    Bytes report(64, 0);
    report[0] = b;
    core.ReceiveReport(report.data(), report.size());
  }
  EXPECT_EQ(core.TakeOutput(), B("1\t1"));
  EXPECT_EQ(core.Resets(), 1);
}

TEST(BootloaderHid, OpeningReportRestartsInEveryState) {
  Bytes opening(64, 0);
  opening[0] = proto::kOpeningPayload;
  const Bytes answer = {proto::kV3AnswerConsole};
  const Bytes toImage = Cat({answer, Key(proto::kV3ConsoleKey)});
  const Bytes states[] = {{}, answer, toImage, Cat({toImage, B(":0400")}), Cat({toImage, B(kHex)}),
                          {0x0B}};
  for (const Bytes& before : states) {
    BootloaderCore core(Config{Controller::Console, Generation::V3_0, {}});
    core.Announce();
    Feed(core, before);
    SCOPED_TRACE(BootloaderCore::StateName(core.state()));
    core.TakeOutput();
    core.ReceiveReport(opening.data(), opening.size());
    EXPECT_EQ(core.TakeOutput(), B("3"));
    EXPECT_EQ(core.state(), State::AwaitAnswer);
  }
  // 0xA5 with anything but zeros behind it is no opening: a wrong answer.
  BootloaderCore core(Config{Controller::Console, Generation::V3_0, {}});
  core.Announce();
  core.TakeOutput();
  opening[5] = 1;
  core.ReceiveReport(opening.data(), opening.size());
  EXPECT_EQ(core.TakeOutput(), Bytes{proto::kIdentifyError});
}

TEST(BootloaderHid, LineEndsInTheReportAfterTheEndOfFileRecord) {
  // The end-of-file record fills its report exactly; the file's last line end comes alone.
  BootloaderCore core(Config{Controller::Console, Generation::V1_0, {}});
  core.Announce();
  Feed(core, {proto::kSelectConsole});
  const std::string body = ":0400100010111213A6\r\n:00000001FF";
  core.ReceiveReport(B(body).data(), body.size());
  EXPECT_EQ(core.state(), State::Done);
  Bytes last(32, 0);
  last[0] = '\r';
  last[1] = '\n';
  core.ReceiveReport(last.data(), last.size());
  EXPECT_EQ(core.TakeOutput(), B("0:)"));
  EXPECT_EQ(core.Image(), B(body + "\r\n"));
}

TEST(BootloaderNames, GenerationNames) {
  Generation g{};
  for (const char* ok : {"1.0", "v2.0", "2.2", "V3.0", "4.0"})
    EXPECT_TRUE(kwsim::ParseGeneration(ok, g)) << ok;
  EXPECT_TRUE(kwsim::ParseGeneration("v2.2", g));
  EXPECT_EQ(g, Generation::V2_2);
  for (const char* bad : {"", "2", "v", "5.0", "2.0x"})
    EXPECT_FALSE(kwsim::ParseGeneration(bad, g)) << bad;
}

}  // namespace
