// The session core on its own: a clock the test sets, links played by the test. The reaction to
// every status code, the entry sequences, and the transfer: blocks held to the line, progress at
// the wire, the last HID report, and every way a transfer ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "boot/Protocol.h"
#include "boot/Session.h"
#include "support/FakeClock.h"

namespace {

using kw::Action;
using kw::Actions;
using kw::LinkKind;
using kw::Outcome;
using kw::Session;
using kw::Target;

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
  }
  return s;
}

const char* ControlName(kw::Control c) {
  switch (c) {
    case kw::Control::Programming: return "programming";
    case kw::Control::Loading: return "loading";
    case kw::Control::Reset: return "reset";
    case kw::Control::TargetChoice: return "targets";
    case kw::Control::PortChoice: return "port";
  }
  return "?";
}

// The actions as the test reads them: one word each, in order.
std::vector<std::string> Describe(const Actions& actions, unsigned language = kEnglish) {
  std::vector<std::string> out;
  for (const Action& a : actions) {
    switch (a.kind) {
      case Action::Kind::Log: out.push_back("log" + a.log.In(language)); break;
      case Action::Kind::Counter: out.push_back("counter " + a.text); break;
      case Action::Kind::Progress:
        out.push_back("progress " + std::to_string(a.bytes) + "/" + std::to_string(a.total));
        break;
      case Action::Kind::Enable:
        out.push_back(std::string(a.on ? "enable " : "disable ") + ControlName(a.control));
        break;
      case Action::Kind::CheckTarget:
        out.push_back(a.target == Target::None ? "uncheck" : "check");
        break;
      case Action::Kind::Write: {
        // HID reports: the report ID and the byte behind it; the padding is checked elsewhere.
        const bool hid = a.link == LinkKind::Hid;
        out.push_back(std::string(hid ? "report " : "write ") +
                      Hex(hid && a.write != kw::WriteKind::Image
                              ? std::vector<uint8_t>(a.data.begin(), a.data.begin() + 2)
                              : a.data));
        break;
      }
      case Action::Kind::RequestInput: out.push_back("request"); break;
      case Action::Kind::CloseHidLink: out.push_back("close hid"); break;
      case Action::Kind::Finished: out.push_back("finished"); break;
    }
  }
  return out;
}

std::vector<std::vector<uint8_t>> Writes(const Actions& actions) {
  std::vector<std::vector<uint8_t>> out;
  for (const Action& a : actions) {
    if (a.kind == Action::Kind::Write) out.push_back(a.data);
  }
  return out;
}

std::vector<std::string> Logs(const Actions& actions, unsigned language = kEnglish) {
  std::vector<std::string> out;
  for (const Action& a : actions) {
    if (a.kind == Action::Kind::Log) out.push_back(a.log.In(language));
  }
  return out;
}

const Action* Find(const Actions& actions, Action::Kind kind) {
  for (const Action& a : actions) {
    if (a.kind == kind) return &a;
  }
  return nullptr;
}

std::shared_ptr<const std::vector<uint8_t>> Image(size_t size) {
  auto image = std::make_shared<std::vector<uint8_t>>(size);
  for (size_t i = 0; i < size; ++i) (*image)[i] = static_cast<uint8_t>('0' + i % 43);
  return image;
}

void Append(Actions& to, const Actions& more) { to.insert(to.end(), more.begin(), more.end()); }

class SessionTest : public ::testing::Test {
 protected:
  FakeClock clock;
  Session s{clock};

  void OpenSerial() {
    ASSERT_EQ(Describe(s.OnSerialOpenAttempt("ttyUSB0", {true, true, true})),
              (std::vector<std::string>{"log ttyUSB0 open", "log ttyUSB0 status specified",
                                        "log ttyUSB0 status set", "disable port", "enable reset"}));
  }
  void OpenHid(uint16_t outLength) {
    const Actions a = s.OnHidAccepted({"Kiln", "KW1", 65, outLength});
    ASSERT_EQ(Describe(a), (std::vector<std::string>{"disable port", "log HID-device opened.",
                                                     "log 'Kiln' s/n:KW1", "report 01A5",
                                                     "request"}));
    ASSERT_EQ(Writes(a)[0].size(), outLength);
  }
};

// Wraps a new session built on the same clock (Session holds a reference to it).
struct Fresh {
  FakeClock clock;
  Session s{clock};
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Status codes

TEST(StatusCodes, ReactionTable) {
  const Target F = Target::Furnace, C = Target::Console, N = Target::None;
  struct Case {
    uint8_t code;
    Target target;
    bool image;
    LinkKind link;
    std::vector<std::string> expected;
    int v3;  // BootloaderV3 afterwards: 0, 1, or -1 unchanged (starts true)
  } cases[] = {
      {'0', F, true, LinkKind::Serial, {"counter 0", "log btldrpch v1.0", "write 2F"}, 0},
      {'0', C, true, LinkKind::Serial, {"counter 0", "log btldrplt v1.0", "write 21"}, 0},
      {'0', F, false, LinkKind::Serial, {"counter 0", "log btldrpch v1.0"}, 0},
      {'0', N, true, LinkKind::Serial, {"counter 0"}, 0},
      {'1', F, true, LinkKind::Serial,
       {"counter 1", "log btldrpch v2.0", "write 2F", "write 55", "write AA", "write 46"}, 0},
      {'1', C, false, LinkKind::Serial, {"counter 1", "log btldrplt v2.0"}, 0},
      {'1', N, true, LinkKind::Serial, {"counter 1"}, 0},
      {'2', C, true, LinkKind::Serial,
       {"counter 2", "log btldrplt v2.2", "write 21", "write 55", "write 3C", "write 43"}, 0},
      {'3', C, true, LinkKind::Serial, {"enable programming", "log btldrplt v3.0", "write 0A"}, 1},
      {'3', F, true, LinkKind::Serial, {"enable programming", "log btldrpch v3.0", "write 0B"}, 1},
      {'3', N, true, LinkKind::Serial, {"enable programming"}, 1},
      {'4', F, false, LinkKind::Serial, {"enable programming", "log btldrpch v4.0"}, 1},
      {'/', N, false, LinkKind::Serial, {}, -1},
      {':', C, true, LinkKind::Serial, {"log Console ready for programming", "enable programming"}, -1},
      {':', F, true, LinkKind::Serial, {"log Furnace ready for programming", "enable programming"}, -1},
      {':', N, true, LinkKind::Serial, {"enable programming"}, -1},
      {')', C, true, LinkKind::Serial,
       {"log Console programming completed", "uncheck", "enable targets", "enable reset",
        "enable loading"}, -1},
      {')', N, true, LinkKind::Serial, {"uncheck", "enable targets", "enable reset", "enable loading"}, -1},
      {'.', F, true, LinkKind::Serial, {"log CRC Error! Repower"}, -1},
      {'(', N, true, LinkKind::Serial, {"log New program start"}, -1},
      {0x09, C, true, LinkKind::Serial, {"log Identify Error! Try Again."}, -1},
      {'-', F, true, LinkKind::Serial, {"log Console program erase..."}, -1},
      {'+', C, true, LinkKind::Serial, {"log Furnace program erase..."}, -1},
      {'A', F, true, LinkKind::Serial, {}, -1},
      {0x00, F, true, LinkKind::Serial, {}, -1},
      {0xFF, C, true, LinkKind::Serial, {}, -1},
      // Over HID every byte to the device is a report; further input is fetched on request.
      {'1', F, true, LinkKind::Hid,
       {"counter 1", "log btldrpch v2.0", "report 012F", "report 0155", "report 01AA",
        "report 0146", "request"}, 0},
      {'1', F, false, LinkKind::Hid, {"counter 1", "log btldrpch v2.0", "request"}, 0},
      {'1', N, true, LinkKind::Hid, {"counter 1"}, 0},
      {'0', C, true, LinkKind::Hid, {"counter 0", "log btldrplt v1.0", "report 0121"}, 0},
      {'+', C, true, LinkKind::Hid, {"log Furnace program erase...", "request"}, -1},
      {'-', F, true, LinkKind::Hid, {"log Console program erase..."}, -1},
      {'A', F, true, LinkKind::Hid, {"request"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("code ") + std::to_string(c.code) + " target " +
                 std::to_string(static_cast<int>(c.target)) +
                 (c.link == LinkKind::Hid ? " hid" : " serial"));
    Fresh f;
    // The target first: a choice made while the HID link is open closes it.
    f.s.OnTargetChosen(c.target);
    if (c.link == LinkKind::Hid) {
      f.s.OnHidAccepted({"p", "s", 65, 65});
    } else {
      f.s.OnSerialOpenAttempt("p", {true, true, true});
    }
    if (c.image) f.s.OnImageLoaded(Image(10));
    f.s.BootloaderV3 = true;
    f.s.HidReadRequest = false;
    EXPECT_EQ(Describe(f.s.OnStatusByte(c.code, c.link)), c.expected);
    if (c.v3 >= 0) {
      EXPECT_EQ(f.s.BootloaderV3, c.v3 == 1);
    }
    EXPECT_EQ(kw::IsStatusCode(c.code), c.code != 'A' && c.code != 0x00 && c.code != 0xFF);
  }
}

TEST(StatusCodes, FlagsAndTheLanguageOfTheMoment) {
  Fresh f;
  f.s.OnSerialOpenAttempt("p", {true, true, true});
  f.s.Programming = true;
  EXPECT_EQ(Logs(f.s.OnStatusByte('.', LinkKind::Serial), kRussian),
            (std::vector<std::string>{" Ошибка CRC! Перевключить питание"}));
  EXPECT_FALSE(f.s.Programming);
  f.s.Programming = true;
  f.s.OnStatusByte(0x09, LinkKind::Serial);
  EXPECT_FALSE(f.s.Programming);
  EXPECT_TRUE(f.s.EntryAcknowledged);
  f.s.EntryAcknowledged = false;
  f.s.OnStatusByte('/', LinkKind::Serial);
  EXPECT_TRUE(f.s.EntryAcknowledged);
  // ')' then '0': the completion clears the target, so '0' logs and answers nothing.
  f.s.OnImageLoaded(Image(10));
  f.s.OnTargetChosen(Target::Furnace);
  f.s.BootloaderV3 = true;
  Actions a = f.s.OnStatusByte(')', LinkKind::Serial);
  Append(a, f.s.OnStatusByte('0', LinkKind::Serial));
  EXPECT_EQ(Logs(a), (std::vector<std::string>{" Furnace programming completed"}));
  EXPECT_TRUE(Writes(a).empty());
  EXPECT_FALSE(f.s.BootloaderV3);
  EXPECT_FALSE(f.s.WantsSerialInput());  // serial bytes wait in the port until a target is chosen
  f.s.OnTargetChosen(Target::Console);
  EXPECT_TRUE(f.s.WantsSerialInput());
}

TEST(StatusCodes, AlphabetHasExactlyThirteenCodes) {
  int codes = 0;
  for (int b = 0; b < 256; ++b) codes += kw::IsStatusCode(static_cast<uint8_t>(b));
  EXPECT_EQ(codes, 13);
}

TEST(StatusCodes, BytesFromALinkThatIsNoLongerOpenAreDropped) {
  Fresh f;
  f.s.OnHidAccepted({"p", "s", 65, 65});
  f.s.OnTargetChosen(Target::Furnace);  // closes the HID link
  EXPECT_TRUE(f.s.OnStatusByte(':', LinkKind::Hid).empty());
  EXPECT_TRUE(f.s.OnStatusByte(':', LinkKind::Serial).empty());
}

TEST(EntrySequences, KeysHaveTheAgreedShape) {
  using kw::EntrySequence;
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
  EXPECT_TRUE(EntrySequence(Target::None, false).empty());
  // No key byte may be mistaken for the opening report's payload or a reset.
  for (const auto* seq : {&f2, &c2, &f3, &c3}) {
    for (uint8_t b : *seq) {
      EXPECT_NE(b, kw::proto::kOpeningPayload);
      EXPECT_NE(b, kw::proto::kResetCommand[0]);
    }
  }
}

TEST(Progress, PercentDoesNotOverflowForLargeImages) {
  // A 32-bit product would wrap above about 42 MB.
  EXPECT_EQ(kw::ProgressPercent(50'000'000, 100'000'000), 50u);
  EXPECT_EQ(kw::ProgressPercent(4'294'967'000u, 4'294'967'295u), 99u);
  EXPECT_EQ(kw::ProgressPercent(41, 100), 41u);
  EXPECT_EQ(kw::ProgressPercent(0, 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// The serial transfer, held to the line

TEST_F(SessionTest, NothingLoadedOnlyLogs) {
  OpenSerial();
  EXPECT_EQ(Describe(s.OnProgram()), (std::vector<std::string>{"log HEX-file loading necessary"}));
  EXPECT_FALSE(s.Programming);
}

TEST_F(SessionTest, NoLinkOpenSendsNothingAndClaimsNothing) {
  s.OnImageLoaded(Image(700));
  const Actions a = s.OnProgram();
  EXPECT_EQ(Describe(a), (std::vector<std::string>{"disable programming", "disable loading",
                                                   "disable reset", "log Start sending data...",
                                                   "finished"}));
  EXPECT_EQ(Find(a, Action::Kind::Finished)->outcome, Outcome::NothingSent);
  EXPECT_FALSE(s.Programming);
}

// Blocks of 500 (the last one 1 to 500 bytes), handed over while the transfer is at most one block
// ahead of what the line can have carried; the counter shows the bytes on the wire, and the
// success line comes only once the line has carried the last byte.
TEST_F(SessionTest, SerialBlocksFollowTheLine) {
  struct Case {
    uint32_t size;
    std::vector<size_t> blocks;
  } cases[] = {
      {500, {500}}, {501, {500, 1}}, {1000, {500, 500}}, {1001, {500, 500, 1}}, {1200, {500, 500, 200}},
      {23070, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Fresh f;
    f.s.OnSerialOpenAttempt("p", {true, true, true});
    const auto image = Image(c.size);
    f.s.OnImageLoaded(image);
    f.s.OnTargetChosen(Target::Furnace);
    const double start = f.clock.t;
    Actions all = f.s.OnProgram();
    std::vector<uint8_t> sent;
    std::vector<size_t> blocks;
    uint32_t shown = 0;
    bool succeeded = false;
    double succeededAt = 0;
    for (int step = 0; step < 10000 && !succeeded; ++step) {
      for (const Action& a : all) {
        if (a.kind == Action::Kind::Write) {
          sent.insert(sent.end(), a.data.begin(), a.data.end());
          blocks.push_back(a.data.size());
          // Never more than one block ahead of the line when a block is handed over.
          const double line = (f.clock.t - start) * kw::proto::kLineBytesPerSecond;
          ASSERT_LE(sent.size() - a.data.size(), line + 500 + 1e-6);
        }
        if (a.kind == Action::Kind::Progress) {
          ASSERT_GE(a.bytes, shown);  // never backwards
          shown = a.bytes;
          // Never more than the line can have carried.
          ASSERT_LE(a.bytes, (f.clock.t - start) * kw::proto::kLineBytesPerSecond + 1e-6);
        }
        if (a.kind == Action::Kind::Log && a.log.In(kEnglish) == " Data sending succeeded") {
          succeeded = true;
          succeededAt = f.clock.t;
        }
      }
      all.clear();
      f.clock.t += 0.01;
      Append(all, f.s.OnSerialTick(0));  // a pseudo-terminal: nothing ever reported queued
    }
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(sent, *image);
    if (!c.blocks.empty()) {
      EXPECT_EQ(blocks, c.blocks);
    }
    EXPECT_EQ(shown, c.size);
    EXPECT_GE(succeededAt - start, c.size / kw::proto::kLineBytesPerSecond - 1e-9);
    EXPECT_LE(succeededAt - start, c.size / kw::proto::kLineBytesPerSecond + 0.02);
    EXPECT_FALSE(f.s.Programming);
  }
}

// A real UART says how much it still holds: the wire is what has left it, even when the line
// clock would allow more.
TEST_F(SessionTest, PortQueueHoldsTheProgressBack) {
  OpenSerial();
  s.OnImageLoaded(Image(3000));
  s.OnTargetChosen(Target::Furnace);
  Actions a = s.OnProgram();
  EXPECT_EQ(Writes(a).size(), 2u);
  clock.t += 10;  // the clock would allow everything
  a = s.OnSerialTick(1000);  // ... but the port still holds both blocks
  EXPECT_TRUE(Writes(a).empty());
  EXPECT_EQ(s.BytesOnWire(), 0u);
  a = s.OnSerialTick(400);
  EXPECT_EQ(s.BytesOnWire(), 600u);
  EXPECT_EQ(Writes(a).size(), 1u);  // 1500 handed, 600 out: 900 ahead, no more
  EXPECT_EQ(Find(a, Action::Kind::Progress)->bytes, 600u);
}

// '.', tab, a failed write, a lost port and a confirmed close all stop the blocks; none of them
// ends in a success line.
TEST_F(SessionTest, SerialTransferStopsEarly) {
  enum class Stop { CrcError, IdentifyError, WriteFails, CloseOk };
  struct Case {
    const char* name;
    Stop stop;
    std::vector<std::string> tail;
    Outcome outcome;
  } cases[] = {
      {"crc", Stop::CrcError, {" Start sending data...", " CRC Error! Repower"}, Outcome::BootloaderError},
      {"tab", Stop::IdentifyError, {" Start sending data...", " Identify Error! Try Again."}, Outcome::BootloaderError},
      {"write fails", Stop::WriteFails, {" Start sending data...", " Data not sent. "}, Outcome::WriteFailed},
      {"close ok", Stop::CloseOk, {" Start sending data..."}, Outcome::Cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh f;
    f.s.OnSerialOpenAttempt("p", {true, true, true});
    f.s.OnImageLoaded(Image(2800));
    f.s.OnTargetChosen(Target::Furnace);
    Actions all = f.s.OnProgram();
    f.clock.t += 0.6;
    Append(all, f.s.OnSerialTick(0));
    const size_t writesBefore = Writes(all).size();
    switch (c.stop) {
      case Stop::CrcError: Append(all, f.s.OnStatusByte('.', LinkKind::Serial)); break;
      case Stop::IdentifyError: Append(all, f.s.OnStatusByte(0x09, LinkKind::Serial)); break;
      case Stop::WriteFails: Append(all, f.s.OnWriteFailed()); break;
      case Stop::CloseOk:
        EXPECT_TRUE(f.s.CloseNeedsQuestion());
        Append(all, f.s.OnClose());
        break;
    }
    for (int i = 0; i < 10; ++i) {
      f.clock.t += 1;
      Append(all, f.s.OnSerialTick(0));
    }
    EXPECT_EQ(Writes(all).size(), writesBefore);
    EXPECT_EQ(Logs(all), c.tail);
    ASSERT_NE(Find(all, Action::Kind::Finished), nullptr);
    EXPECT_EQ(Find(all, Action::Kind::Finished)->outcome, c.outcome);
    EXPECT_FALSE(f.s.Programming);
    EXPECT_FALSE(f.s.transferring());
    EXPECT_FALSE(f.s.CloseNeedsQuestion());
  }
}

// The controller confirms before the line clock says the last byte is out (a port faster than
// 9600 baud): the bytes are there, so sending has succeeded, and the completion follows.
TEST_F(SessionTest, CompletionWhileDrainingEndsTheTransfer) {
  OpenSerial();
  s.OnImageLoaded(Image(800));
  s.OnTargetChosen(Target::Furnace);
  s.OnProgram();
  clock.t += 0.5;
  s.OnSerialTick(0);
  const Actions a = s.OnStatusByte(')', LinkKind::Serial);
  EXPECT_EQ(Logs(a), (std::vector<std::string>{" Data sending succeeded", " Furnace programming completed"}));
  EXPECT_TRUE(s.completedAfterSending());

  // Over HID the reader may hand over the ')' before the writer reports the last report done.
  Fresh f;
  f.s.OnTargetChosen(Target::Furnace);
  f.s.OnHidAccepted({"p", "s", 65, 65});
  f.s.OnStatusByte(':', LinkKind::Hid);
  f.s.OnImageLoaded(Image(100));
  const Actions sent = f.s.OnProgram();
  std::vector<const Action*> reports;
  for (const Action& w : sent) {
    if (w.kind == Action::Kind::Write) reports.push_back(&w);
  }
  ASSERT_EQ(reports.size(), 2u);  // 64 bytes, then the last 36
  f.s.OnReportWritten(reports[0]->tag, true, reports[0]->write);  // the last one still out
  ASSERT_TRUE(f.s.transferring());
  const Actions done = f.s.OnStatusByte(')', LinkKind::Hid);
  EXPECT_EQ(Logs(done), (std::vector<std::string>{" Data sending succeeded", " Furnace programming completed"}));
  EXPECT_TRUE(f.s.completedAfterSending());
}

// A ')' in the middle of a transfer enables loading again; a file loaded then does not change
// what the running transfer sends.
TEST_F(SessionTest, TransferSendsItsOwnCopyOfTheImage) {
  OpenSerial();
  const auto first = Image(3000);
  s.OnImageLoaded(first);
  s.OnTargetChosen(Target::Furnace);
  Actions all = s.OnProgram();
  Append(all, s.OnStatusByte(')', LinkKind::Serial));
  EXPECT_NE(std::find(Describe(all).begin(), Describe(all).end(), "enable loading"), Describe(all).end());
  s.OnImageLoaded(std::make_shared<std::vector<uint8_t>>(10, 'X'));
  for (int i = 0; i < 50; ++i) {
    clock.t += 0.1;
    Append(all, s.OnSerialTick(0));
  }
  std::vector<uint8_t> sent;
  for (const auto& w : Writes(all)) sent.insert(sent.end(), w.begin(), w.end());
  EXPECT_EQ(sent, *first);
}

// v3/v4: the entry sequence goes out first and the blocks wait for '/'; a tab or a close ends
// the wait without sending anything.
TEST_F(SessionTest, EntryWaitBeforeTheBlocks) {
  enum class Answer { Acknowledge, IdentifyError, CloseOk, EarlierAcknowledge };
  struct Case {
    const char* name;
    Target target;
    Answer answer;
    bool imageSent;
  } cases[] = {
      {"console ack", Target::Console, Answer::Acknowledge, true},
      {"furnace ack", Target::Furnace, Answer::Acknowledge, true},
      {"tab", Target::Console, Answer::IdentifyError, false},
      {"close", Target::Furnace, Answer::CloseOk, false},
      {"ack left from before", Target::Furnace, Answer::EarlierAcknowledge, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh f;
    f.s.OnSerialOpenAttempt("p", {true, true, true});
    f.s.OnImageLoaded(Image(600));
    f.s.OnTargetChosen(c.target);
    f.s.BootloaderV3 = true;
    f.s.EntryAcknowledged = c.answer == Answer::EarlierAcknowledge;
    Actions all = f.s.OnProgram();
    const auto key = kw::EntrySequence(c.target, true);
    auto writes = Writes(all);
    ASSERT_GE(writes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(writes[i], std::vector<uint8_t>{key[i]});
    if (c.answer != Answer::EarlierAcknowledge) {
      EXPECT_EQ(writes.size(), 3u);  // nothing more before the acknowledgement
      EXPECT_TRUE(f.s.awaitingEntry());
    }
    switch (c.answer) {
      case Answer::Acknowledge: Append(all, f.s.OnStatusByte('/', LinkKind::Serial)); break;
      case Answer::IdentifyError: Append(all, f.s.OnStatusByte(0x09, LinkKind::Serial)); break;
      case Answer::CloseOk: Append(all, f.s.OnClose()); break;
      case Answer::EarlierAcknowledge: break;
    }
    for (int i = 0; i < 10; ++i) {
      f.clock.t += 0.5;
      Append(all, f.s.OnSerialTick(0));
    }
    writes = Writes(all);
    EXPECT_EQ(writes.size(), c.imageSent ? 5u : 3u);
    const auto logs = Logs(all);
    auto has = [&](const char* t) { return std::find(logs.begin(), logs.end(), t) != logs.end(); };
    EXPECT_EQ(has(" Console program erase..."), c.target == Target::Console);
    EXPECT_EQ(has(" Start sending data..."), c.imageSent);
    EXPECT_EQ(has(" Data sending succeeded"), c.imageSent);
    EXPECT_FALSE(f.s.EntryAcknowledged);
    EXPECT_FALSE(f.s.Programming);
  }
}

TEST_F(SessionTest, ResetGoesOutOnTheOpenLink) {
  EXPECT_TRUE(s.OnReset().empty());  // no link: nothing
  OpenSerial();
  const Actions a = s.OnReset();
  ASSERT_EQ(Writes(a).size(), 1u);
  EXPECT_EQ(Hex(Writes(a)[0]), "FF01020003");
  EXPECT_EQ(a[0].write, kw::WriteKind::Once);  // a failed reset is not repeated
  Fresh f;
  f.s.OnHidAccepted({"p", "s", 65, 65});
  EXPECT_EQ(Describe(f.s.OnReset()), (std::vector<std::string>{"report 01FF", "report 0101", "report 0102",
                                                               "report 0100", "report 0103", "request"}));
}

// ---------------------------------------------------------------------------------------------
// The HID transfer

namespace {
// Plays the HID writer: every report handed over is written, and its completion comes back.
struct HidPlay {
  explicit HidPlay(Session& session) : s(session) {}
  Session& s;
  std::vector<std::vector<uint8_t>> written;
  std::vector<std::string> logs;
  size_t requests = 0;
  bool finished = false;
  Outcome outcome = Outcome::NothingSent;

  void Take(const Actions& actions, bool complete = true) {
    std::vector<const Action*> pending;
    for (const Action& a : actions) {
      if (a.kind == Action::Kind::Write) {
        written.push_back(a.data);
        if (a.write == kw::WriteKind::Image) pending.push_back(&a);
      }
      if (a.kind == Action::Kind::RequestInput) ++requests;
      if (a.kind == Action::Kind::Log) logs.push_back(a.log.In(kEnglish));
      if (a.kind == Action::Kind::Finished) {
        finished = true;
        outcome = a.outcome;
      }
    }
    if (!complete) return;
    for (const Action* a : pending) Take(s.OnReportWritten(a->tag, true, a->write));
  }
};
}  // namespace

TEST_F(SessionTest, HidReportLayoutPaddingAndTheLastReport) {
  struct Case {
    uint32_t size;
    std::vector<std::pair<uint32_t, uint32_t>> reports;  // image bytes per report (rest zero)
  } cases[] = {
      {130, {{0, 64}, {64, 128}, {128, 130}}},
      {64, {{0, 64}}},
      {65, {{0, 64}, {64, 65}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Fresh f;
    f.s.OnHidAccepted({"p", "s", 65, 65});
    f.s.OnStatusByte('1', LinkKind::Hid);  // answers the opening report's request
    const auto image = Image(c.size);
    f.s.OnImageLoaded(image);
    HidPlay play(f.s);
    // An input report asked for earlier: the last report waits until it has been delivered.
    f.s.HidReadRequest = true;
    play.Take(f.s.OnProgram());
    const size_t beforeRelease = play.written.size();
    EXPECT_EQ(beforeRelease, c.reports.size() - 1);  // all but the last
    EXPECT_FALSE(play.finished);
    play.Take(f.s.OnStatusByte('(', LinkKind::Hid));
    ASSERT_EQ(play.written.size(), c.reports.size());
    for (size_t r = 0; r < play.written.size(); ++r) {
      const auto& report = play.written[r];
      ASSERT_EQ(report.size(), 65u);
      EXPECT_EQ(report[0], 1);
      for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t at = c.reports[r].first + i;
        const uint8_t expected = at < c.reports[r].second ? (*image)[at] : 0;
        ASSERT_EQ(report[1 + i], expected) << "report " << r << " byte " << i + 1;
      }
    }
    EXPECT_TRUE(play.finished);
    EXPECT_EQ(play.outcome, Outcome::Sent);
    EXPECT_EQ(play.logs.back(), " Data sending succeeded");
    EXPECT_TRUE(f.s.HidReadRequest);  // the reader fetches the next status report
    EXPECT_EQ(f.s.BytesOnWire(), c.size);
  }
}

// Reports go to the writer a few at a time; the counter follows the reports written.
TEST_F(SessionTest, HidReportsInFlightAreBounded) {
  OpenHid(9);  // 8 image bytes a report
  s.OnStatusByte(':', LinkKind::Hid);
  s.OnImageLoaded(Image(400));
  const Actions a = s.OnProgram();
  std::vector<const Action*> reports;
  for (const Action& x : a) {
    if (x.kind == Action::Kind::Write) reports.push_back(&x);
  }
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(s.BytesOnWire(), 0u);
  // One written: the counter moves by its image bytes, and one more report goes to the writer.
  const Actions next = s.OnReportWritten(reports[0]->tag, true, kw::WriteKind::Image);
  EXPECT_EQ(s.BytesOnWire(), 8u);
  EXPECT_EQ(Writes(next).size(), 1u);
}

// A target choice closes the link mid-transfer. Whatever discovery accepts next announces itself
// afresh and must not get the rest of the image, nor may the transfer claim success.
TEST_F(SessionTest, HidLinkClosedMidTransferEndsIt) {
  for (bool inLastReportWait : {false, true}) {
    SCOPED_TRACE(inLastReportWait);
    Fresh f;
    f.s.OnHidAccepted({"p", "s", 65, 9});
    f.s.OnStatusByte(':', LinkKind::Hid);
    f.s.OnImageLoaded(Image(inLastReportWait ? 8 : 400));
    f.s.HidReadRequest = true;
    HidPlay play(f.s);
    play.Take(f.s.OnProgram(), false);
    const size_t before = play.written.size();
    play.Take(f.s.OnTargetChosen(Target::Console));
    play.Take(f.s.OnHidAccepted({"p", "s", 65, 9}));
    play.Take(f.s.OnStatusByte('1', LinkKind::Hid));
    for (size_t i = before; i < play.written.size(); ++i) {
      EXPECT_NE(play.written[i].size(), 0u);
      EXPECT_TRUE(play.written[i][1] == 0xA5 || play.written[i][1] == 0x21 || play.written[i][1] == 0x55 ||
                  play.written[i][1] == 0x3C || play.written[i][1] == 0x43)
          << "an image report after the link closed";
    }
    EXPECT_TRUE(play.finished);
    EXPECT_EQ(play.outcome, Outcome::WriteFailed);
    EXPECT_EQ(std::count(play.logs.begin(), play.logs.end(), " Data not sent. "), 1);
    EXPECT_EQ(std::count(play.logs.begin(), play.logs.end(), " Data sending succeeded"), 0);
  }
}

TEST_F(SessionTest, FailedHidReportEndsTheTransfer) {
  OpenHid(9);
  s.OnStatusByte(':', LinkKind::Hid);
  s.OnImageLoaded(Image(100));
  Actions a = s.OnProgram();
  const Action* first = Find(a, Action::Kind::Write);
  ASSERT_NE(first, nullptr);
  a = s.OnReportWritten(first->tag, false, kw::WriteKind::Image);
  EXPECT_EQ(Logs(a), (std::vector<std::string>{" Data not sent. "}));
  EXPECT_EQ(Find(a, Action::Kind::Finished)->outcome, Outcome::WriteFailed);
  EXPECT_FALSE(s.Programming);
}

TEST_F(SessionTest, HidOutputReportTooShortForAnyImageByte) {
  s.OnHidAccepted({"p", "s", 65, 1});
  s.OnImageLoaded(Image(10));
  const Actions a = s.OnProgram();
  EXPECT_EQ(Logs(a), (std::vector<std::string>{" Start sending data...", " Data not sent. "}));
  EXPECT_TRUE(Writes(a).empty());
}
