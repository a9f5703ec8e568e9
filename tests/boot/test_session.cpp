// The session core on its own: a clock the test sets, links played by the test. The reaction to
// every status code, the entry sequences, and the transfer: blocks held to the line, progress at
// the wire, the last HID report, and every way a transfer ends. Status bytes left from an earlier
// session, the line clock across a stopped process, and the notices of written commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>
#include <variant>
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
namespace act = kw::act;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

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

const char* NoticeName(kw::Notice n) {
  switch (n) {
    case kw::Notice::None: return "none";
    case kw::Notice::OpeningWritten: return "opening";
    case kw::Notice::ResetWritten: return "reset";
  }
  return "?";
}

// The actions as the test reads them: one word each, in order.
std::vector<std::string> Describe(const Actions& actions, unsigned language = kEnglish) {
  std::vector<std::string> out;
  for (const Action& action : actions) {
    out.push_back(std::visit(
        Overloaded{
            [&](const act::Log& a) { return "log" + a.entry.In(language); },
            [](const act::Counter& a) { return "counter " + a.text; },
            [](const act::Progress& a) {
              return "progress " + std::to_string(a.bytes) + "/" + std::to_string(a.total);
            },
            [](const act::Enable& a) {
              return std::string(a.on ? "enable " : "disable ") + ControlName(a.control);
            },
            [](const act::CheckTarget& a) {
              return std::string(a.target == Target::None ? "uncheck" : "check");
            },
            [](const act::Write& a) {
              // HID reports: the report ID and the byte behind it; the padding is checked elsewhere.
              const bool hid = a.link == LinkKind::Hid;
              return std::string(hid ? "report " : "write ") +
                     Hex(hid && a.kind != kw::WriteKind::Image
                             ? std::vector<uint8_t>(a.data.begin(), a.data.begin() + 2)
                             : a.data);
            },
            [](const act::RequestInput&) { return std::string("request"); },
            [](const act::CloseHidLink&) { return std::string("close hid"); },
            [](const act::Finished&) { return std::string("finished"); },
            [](const act::Written& a) {
              return std::string("written ") + NoticeName(a.notice) + (a.ok ? " ok" : " failed");
            },
        },
        action));
  }
  return out;
}

// The actions of one kind, in order.
template <class T>
std::vector<T> Of(const Actions& actions) {
  std::vector<T> out;
  for (const Action& a : actions) {
    if (const T* x = std::get_if<T>(&a)) out.push_back(*x);
  }
  return out;
}

// The first action of one kind, or null: check with ASSERT_NE before use.
template <class T>
const T* Find(const Actions& actions) {
  for (const Action& a : actions) {
    if (const T* x = std::get_if<T>(&a)) return x;
  }
  return nullptr;
}

template <class T>
size_t Count(const Actions& actions) {
  return static_cast<size_t>(std::count_if(actions.begin(), actions.end(),
                                           [](const Action& a) { return std::holds_alternative<T>(a); }));
}

std::vector<std::vector<uint8_t>> Writes(const Actions& actions) {
  std::vector<std::vector<uint8_t>> out;
  for (const act::Write& w : Of<act::Write>(actions)) out.push_back(w.data);
  return out;
}

std::vector<std::string> Logs(const Actions& actions, unsigned language = kEnglish) {
  std::vector<std::string> out;
  for (const act::Log& l : Of<act::Log>(actions)) out.push_back(l.entry.In(language));
  return out;
}

bool Contains(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::shared_ptr<const std::vector<uint8_t>> Image(size_t size) {
  auto image = std::make_shared<std::vector<uint8_t>>(size);
  for (size_t i = 0; i < size; ++i) (*image)[i] = static_cast<uint8_t>('0' + i % 43);
  return image;
}

void Append(Actions& to, const Actions& more) { to.insert(to.end(), more.begin(), more.end()); }

// Opens a link of the kind given, as the drivers do.
Actions Open(Session& s, LinkKind link, uint16_t outLength = 65) {
  if (link == LinkKind::Hid) return s.OnHidAccepted({"p", "s", 65, outLength});
  return s.OnSerialOpenAttempt("p", {true, true, true});
}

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
    Open(f.s, c.link);
    if (c.image) f.s.OnImageLoaded(Image(10));
    // A v3 bootloader has identified itself on this link (its answer is not looked at here);
    // over HID its status report has been delivered, no input report is asked for.
    f.s.OnStatusByte('3', c.link);
    ASSERT_TRUE(f.s.BootloaderV3());
    ASSERT_TRUE(f.s.identified());
    ASSERT_FALSE(f.s.HidReadRequest());
    EXPECT_EQ(Describe(f.s.OnStatusByte(c.code, c.link)), c.expected);
    if (c.v3 >= 0) {
      EXPECT_EQ(f.s.BootloaderV3(), c.v3 == 1);
    }
    EXPECT_EQ(kw::IsStatusCode(c.code), c.code != 'A' && c.code != 0x00 && c.code != 0xFF);
  }
}

TEST(StatusCodes, FlagsAndTheLanguageOfTheMoment) {
  Fresh f;
  f.s.OnSerialOpenAttempt("p", {true, true, true});
  f.s.OnImageLoaded(Image(2000));
  f.s.OnStatusByte('1', LinkKind::Serial);  // v2, no target: nothing answered
  f.s.OnProgram();
  ASSERT_TRUE(f.s.Programming());
  EXPECT_EQ(Logs(f.s.OnStatusByte('.', LinkKind::Serial), kRussian),
            (std::vector<std::string>{" Ошибка CRC! Перевключить питание"}));
  EXPECT_FALSE(f.s.Programming());
  EXPECT_TRUE(f.s.bootloaderError());
  f.s.OnProgram();
  ASSERT_TRUE(f.s.Programming());
  ASSERT_FALSE(f.s.EntryAcknowledged());
  f.s.OnStatusByte(0x09, LinkKind::Serial);
  EXPECT_FALSE(f.s.Programming());
  // An identification error acknowledges nothing: the image never follows it.
  EXPECT_FALSE(f.s.EntryAcknowledged());
  {
    Fresh g;
    g.s.OnSerialOpenAttempt("p", {true, true, true});
    g.s.OnStatusByte('3', LinkKind::Serial);
    ASSERT_FALSE(g.s.EntryAcknowledged());
    g.s.OnStatusByte('/', LinkKind::Serial);
    EXPECT_TRUE(g.s.EntryAcknowledged());
  }
  // ')' then '0': the completion clears the target, so '0' logs and answers nothing.
  f.s.OnTargetChosen(Target::Furnace);
  f.s.OnStatusByte('3', LinkKind::Serial);
  ASSERT_TRUE(f.s.BootloaderV3());
  Actions a = f.s.OnStatusByte(')', LinkKind::Serial);
  Append(a, f.s.OnStatusByte('0', LinkKind::Serial));
  EXPECT_EQ(Logs(a), (std::vector<std::string>{" Furnace programming completed"}));
  EXPECT_TRUE(Writes(a).empty());
  EXPECT_FALSE(f.s.BootloaderV3());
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
  f.s.OnStatusByte('1', LinkKind::Hid);
  ASSERT_TRUE(f.s.identified());
  // While the HID link is open and identified, a byte said to come over serial is from no link.
  EXPECT_TRUE(f.s.OnStatusByte(':', LinkKind::Serial).empty());
  f.s.OnTargetChosen(Target::Furnace);  // closes the HID link
  EXPECT_TRUE(f.s.OnStatusByte(':', LinkKind::Hid).empty());
  EXPECT_TRUE(f.s.OnStatusByte('1', LinkKind::Hid).empty());
  EXPECT_TRUE(f.s.OnStatusByte(':', LinkKind::Serial).empty());
  EXPECT_FALSE(f.s.identified());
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
  EXPECT_FALSE(s.Programming());
}

TEST_F(SessionTest, NoLinkOpenSendsNothingAndClaimsNothing) {
  s.OnImageLoaded(Image(700));
  const Actions a = s.OnProgram();
  // Nothing went out: the window is left as after any transfer that did not succeed.
  EXPECT_EQ(Describe(a), (std::vector<std::string>{"disable programming", "disable loading",
                                                   "disable reset", "log Start sending data...",
                                                   "enable loading", "enable reset", "enable targets",
                                                   "finished"}));
  const auto* finished = Find<act::Finished>(a);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->outcome, Outcome::NothingSent);
  EXPECT_FALSE(s.Programming());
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
        if (const auto* w = std::get_if<act::Write>(&a)) {
          sent.insert(sent.end(), w->data.begin(), w->data.end());
          blocks.push_back(w->data.size());
          // Never more than one block ahead of the line when a block is handed over.
          const double line = (f.clock.t - start) * kw::proto::kLineBytesPerSecond;
          ASSERT_LE(sent.size() - w->data.size(), line + 500 + 1e-6);
        }
        if (const auto* p = std::get_if<act::Progress>(&a)) {
          ASSERT_GE(p->bytes, shown);  // never backwards
          shown = p->bytes;
          // Never more than the line can have carried.
          ASSERT_LE(p->bytes, (f.clock.t - start) * kw::proto::kLineBytesPerSecond + 1e-6);
        }
        const auto* l = std::get_if<act::Log>(&a);
        if (l && l->entry.In(kEnglish) == " Data sending succeeded") {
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
    EXPECT_FALSE(f.s.Programming());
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
  const auto* progress = Find<act::Progress>(a);
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->bytes, 600u);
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
    // A v2 bootloader has identified itself (its entry sequence is not looked at here): the
    // bootloader's '.' and tab are acted on.
    f.s.OnStatusByte('1', LinkKind::Serial);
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
    const auto* finished = Find<act::Finished>(all);
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->outcome, c.outcome);
    EXPECT_EQ(Count<act::Finished>(all), 1u);
    EXPECT_FALSE(f.s.Programming());
    EXPECT_FALSE(f.s.transferring());
    EXPECT_FALSE(f.s.CloseNeedsQuestion());
  }
}

// The controller confirms once the line can have carried the last byte, before the session's
// next look at the line clock: sending has succeeded, and the completion follows.
TEST_F(SessionTest, CompletionWhileDrainingEndsTheTransfer) {
  OpenSerial();
  s.OnImageLoaded(Image(800));
  s.OnTargetChosen(Target::Furnace);
  s.OnStatusByte('1', LinkKind::Serial);  // identified: its ')' is acted on
  s.OnProgram();
  clock.t += 0.5;
  s.OnSerialTick(0);
  ASSERT_TRUE(s.transferring());
  clock.t += 800 / kw::DefaultLineBytesPerSecond();  // the line has carried it all; no tick yet
  const Actions a = s.OnStatusByte(')', LinkKind::Serial);
  EXPECT_EQ(Logs(a), (std::vector<std::string>{" Data sending succeeded", " Furnace programming completed"}));
  EXPECT_TRUE(s.completedAfterSending());

  // Over HID the reader may hand over the ')' before the writer reports the last report done.
  Fresh f;
  f.s.OnTargetChosen(Target::Furnace);
  f.s.OnHidAccepted({"p", "s", 65, 65});
  f.s.OnStatusByte('1', LinkKind::Hid);
  f.s.OnStatusByte(':', LinkKind::Hid);
  f.s.OnImageLoaded(Image(100));
  const auto reports = Of<act::Write>(f.s.OnProgram());
  ASSERT_EQ(reports.size(), 2u);  // 64 bytes, then the last 36
  f.s.OnWriteDone(reports[0].tag, true, reports[0].kind);  // the last one still out
  ASSERT_TRUE(f.s.transferring());
  const Actions done = f.s.OnStatusByte(')', LinkKind::Hid);
  EXPECT_EQ(Logs(done), (std::vector<std::string>{" Data sending succeeded", " Furnace programming completed"}));
  EXPECT_TRUE(f.s.completedAfterSending());
}

// A link that closes while a v3 transfer waits for the entry's acknowledgement (a target clicked,
// the controller gone) ends the wait: a device opened later announces itself afresh, and its '/'
// is no acknowledgement of this entry. The window then offers a way back.
TEST(EntryWait, EndsWhenTheHidLinkCloses) {
  Fresh f;
  f.s.OnTargetChosen(Target::Furnace);
  f.s.OnHidAccepted({"p", "s", 65, 65});
  f.s.OnImageLoaded(Image(200));
  f.s.OnStatusByte('3', LinkKind::Hid);
  f.s.OnProgram();
  ASSERT_TRUE(f.s.awaitingEntry());
  Actions all = f.s.OnTargetChosen(Target::Console);
  EXPECT_FALSE(f.s.transferring());
  EXPECT_EQ(Logs(all), std::vector<std::string>{" Data not sent. "});
  const auto shown = Describe(all);
  EXPECT_TRUE(Contains(shown, "enable loading"));
  EXPECT_TRUE(Contains(shown, "enable targets"));
  Append(all, f.s.OnHidAccepted({"p", "s", 65, 65}));
  Append(all, f.s.OnStatusByte('/', LinkKind::Hid));  // stale: not yet identified
  Append(all, f.s.OnStatusByte('3', LinkKind::Hid));
  for (const act::Write& w : Of<act::Write>(all)) EXPECT_NE(w.kind, kw::WriteKind::Image);
  EXPECT_EQ(Count<act::Finished>(all), 1u);
  EXPECT_FALSE(Contains(Logs(all), " Start sending data..."));
}

// The next wake-up of a serial transfer is worked out on the clock as it is, fractions of a
// second included: the line allows the next block exactly when it has carried all but one.
TEST(SerialTick, NextWakeUpOnAFractionalClock) {
  FakeClock clock;
  clock.t = 100.3;
  kw::SessionSettings settings;
  settings.progressInterval = 10;  // the progress's own wake-ups out of the way
  kw::Session s(clock, settings);
  s.OnSerialOpenAttempt("p", {true, true, true});
  s.OnTargetChosen(Target::Furnace);
  s.OnImageLoaded(Image(1200));
  s.OnStatusByte('1', LinkKind::Serial);
  s.OnProgram();  // two blocks handed over at once
  ASSERT_EQ(s.SendPosition(), 1000);
  ASSERT_TRUE(s.NextTickIn().has_value());
  EXPECT_NEAR(*s.NextTickIn(), 500 / kw::DefaultLineBytesPerSecond(), 1e-6);
  clock.t += 0.25;
  EXPECT_NEAR(*s.NextTickIn(), 500 / kw::DefaultLineBytesPerSecond() - 0.25, 1e-6);
}

// When the last write fails, what has left the port is shown all the same.
TEST(FailedWrite, ShowsTheLastProgress) {
  Fresh f;
  f.s.OnSerialOpenAttempt("p", {true, true, true});
  f.s.OnTargetChosen(Target::Furnace);
  f.s.OnImageLoaded(Image(1200));
  f.s.OnStatusByte('1', LinkKind::Serial);
  Actions all = f.s.OnProgram();
  f.clock.t += 0.7;  // the first block is on the line
  Append(all, f.s.OnSerialTick(0));
  f.clock.t += 0.02;  // more has left since, not yet shown (shown at most every 50 ms)
  Append(all, f.s.OnSerialTick(0));
  const size_t progressBefore = Of<act::Progress>(all).size();
  ASSERT_LT(Of<act::Progress>(all).back().bytes, f.s.BytesOnWire());
  const Actions failed = f.s.OnWriteFailed();
  const auto progress = Of<act::Progress>(failed);
  ASSERT_EQ(progress.size(), 1u) << "progress shown before: " << progressBefore;
  EXPECT_EQ(progress[0].bytes, f.s.BytesOnWire());
  EXPECT_GT(progress[0].bytes, 0u);
  EXPECT_LT(progress[0].bytes, 1200u);
  ASSERT_NE(Find<act::Finished>(failed), nullptr);
}

// A file loaded while a transfer runs (the window's loading is disabled then, but the session
// does not rely on it) does not change what the running transfer sends.
TEST_F(SessionTest, TransferSendsItsOwnCopyOfTheImage) {
  OpenSerial();
  const auto first = Image(3000);
  s.OnImageLoaded(first);
  s.OnTargetChosen(Target::Furnace);
  s.OnStatusByte('1', LinkKind::Serial);
  Actions all = s.OnProgram();
  s.OnImageLoaded(std::make_shared<std::vector<uint8_t>>(10, 'X'));
  for (int i = 0; i < 50; ++i) {
    clock.t += 0.1;
    Append(all, s.OnSerialTick(0));
  }
  std::vector<uint8_t> sent;
  for (const auto& w : Writes(all)) sent.insert(sent.end(), w.begin(), w.end());
  EXPECT_EQ(sent, *first);
}

// A ')' while image bytes are still to be handed over cannot confirm the image: it is a
// bootloader error, and so is a serial ')' before the line can have carried the last byte. The
// transfer stops with no more bytes, a line says why, and nothing of the completion happens (no
// completion line, the target stays); the window is left so that the technician can try again
// (another file, the target, the reset).
TEST(EarlyCompletion, IsABootloaderError) {
  enum class Where { SerialBlocks, SerialLastBlock, HidReports, EntryWait };
  struct Case {
    const char* name;
    Where where;
  } cases[] = {
      {"serial, between the blocks", Where::SerialBlocks},
      {"serial, the last block handed over but not yet on the line", Where::SerialLastBlock},
      {"HID, between the reports", Where::HidReports},
      {"v3, waiting for the entry's acknowledgement", Where::EntryWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh f;
    const auto image = Image(3000);
    const LinkKind via = c.where == Where::HidReports ? LinkKind::Hid : LinkKind::Serial;
    f.s.OnTargetChosen(Target::Furnace);  // before the HID link: choosing closes it
    if (via == LinkKind::Hid) {
      f.s.OnHidAccepted({"p", "s", 65, 65});
    } else {
      f.s.OnSerialOpenAttempt("p", {true, true, true});
    }
    f.s.OnImageLoaded(image);
    f.s.OnStatusByte(c.where == Where::EntryWait ? '3' : '1', via);
    Actions all = f.s.OnProgram();
    if (c.where == Where::SerialLastBlock) {
      // Every block handed over: the last is 1,000 bytes behind on the line.
      while (static_cast<uint32_t>(f.s.SendPosition()) < image->size()) {
        f.clock.t += 0.05;
        Append(all, f.s.OnSerialTick(0));
      }
      ASSERT_LT(f.s.BytesOnWire(), image->size());
    }
    ASSERT_TRUE(f.s.transferring());
    ASSERT_EQ(f.s.awaitingEntry(), c.where == Where::EntryWait);
    const size_t writesBefore = Writes(all).size();
    const Actions early = f.s.OnStatusByte(')', via);
    Append(all, early);
    for (int i = 0; i < 10; ++i) {
      f.clock.t += 0.5;
      if (via == LinkKind::Serial) Append(all, f.s.OnSerialTick(0));
    }
    EXPECT_EQ(Logs(early), (std::vector<std::string>{" The bootloader answered ')' before the end of the image"}));
    EXPECT_EQ(Logs(early, kRussian), (std::vector<std::string>{" Загрузчик ответил ')' до конца прошивки"}));
    ASSERT_FALSE(Of<act::Log>(early).empty());
    EXPECT_EQ(Of<act::Log>(early)[0].entry.Key(), "session.0");
    const auto finished = Of<act::Finished>(all);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outcome, Outcome::BootloaderError);
    EXPECT_TRUE(f.s.bootloaderError());
    EXPECT_FALSE(f.s.completedAfterSending());
    EXPECT_FALSE(f.s.Programming());
    EXPECT_FALSE(f.s.transferring());
    EXPECT_EQ(f.s.target(), Target::Furnace) << "the completion's clearing of the target happened";
    EXPECT_EQ(Writes(all).size(), writesBefore) << "bytes went out after the ')'";
    const auto logs = Logs(all);
    EXPECT_FALSE(Contains(logs, " Furnace programming completed"));
    EXPECT_FALSE(Contains(logs, " Data sending succeeded"));
    const auto shown = Describe(all);
    EXPECT_TRUE(Contains(shown, "enable loading"));
    EXPECT_TRUE(Contains(shown, "enable targets"));
    EXPECT_TRUE(Contains(shown, "enable reset"));
  }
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
    f.s.OnStatusByte('3', LinkKind::Serial);  // its answer is not looked at here
    if (c.answer == Answer::EarlierAcknowledge) f.s.OnStatusByte('/', LinkKind::Serial);
    ASSERT_TRUE(f.s.BootloaderV3());
    ASSERT_EQ(f.s.EntryAcknowledged(), c.answer == Answer::EarlierAcknowledge);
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
    EXPECT_EQ(Contains(logs, " Console program erase..."), c.target == Target::Console);
    EXPECT_EQ(Contains(logs, " Start sending data..."), c.imageSent);
    EXPECT_EQ(Contains(logs, " Data sending succeeded"), c.imageSent);
    EXPECT_FALSE(f.s.EntryAcknowledged());
    EXPECT_FALSE(f.s.Programming());
  }
}

TEST_F(SessionTest, ResetGoesOutOnTheOpenLink) {
  // No link: nothing is sent, and the log says why.
  EXPECT_EQ(Describe(s.OnReset()),
            (std::vector<std::string>{"log No controller connected: choose the port or plug in USB"}));
  OpenSerial();
  const Actions a = s.OnReset();
  ASSERT_EQ(Writes(a).size(), 1u);
  EXPECT_EQ(Hex(Writes(a)[0]), "FF01020003");
  const auto* reset = Find<act::Write>(a);
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->kind, kw::WriteKind::Once);  // a failed reset is not repeated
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
    std::vector<act::Write> pending;
    for (const Action& a : actions) {
      if (const auto* w = std::get_if<act::Write>(&a)) {
        written.push_back(w->data);
        if (w->kind == kw::WriteKind::Image) pending.push_back(*w);
      }
      if (std::holds_alternative<act::RequestInput>(a)) ++requests;
      if (const auto* l = std::get_if<act::Log>(&a)) logs.push_back(l->entry.In(kEnglish));
      if (const auto* f = std::get_if<act::Finished>(&a)) {
        finished = true;
        outcome = f->outcome;
      }
    }
    if (!complete) return;
    for (const act::Write& w : pending) Take(s.OnWriteDone(w.tag, true, w.kind));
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
    f.s.OnTargetChosen(Target::Furnace);
    f.s.OnHidAccepted({"p", "s", 65, 65});
    // Answers the opening report's request; with no image loaded yet nothing is sent to it, but
    // its next status report is asked for: an input report asked for earlier, and the last
    // report waits until it has been delivered.
    f.s.OnStatusByte('1', LinkKind::Hid);
    ASSERT_TRUE(f.s.HidReadRequest());
    const auto image = Image(c.size);
    f.s.OnImageLoaded(image);
    HidPlay play(f.s);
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
    ASSERT_FALSE(play.logs.empty());
    EXPECT_EQ(play.logs.back(), " Data sending succeeded");
    EXPECT_TRUE(f.s.HidReadRequest());  // the reader fetches the next status report
    EXPECT_EQ(f.s.BytesOnWire(), c.size);
  }
}

// Reports go to the writer a few at a time; the counter follows the reports written.
TEST_F(SessionTest, HidReportsInFlightAreBounded) {
  OpenHid(9);  // 8 image bytes a report
  s.OnStatusByte('1', LinkKind::Hid);
  s.OnStatusByte(':', LinkKind::Hid);
  s.OnImageLoaded(Image(400));
  const auto reports = Of<act::Write>(s.OnProgram());
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(s.BytesOnWire(), 0u);
  // One written: the counter moves by its image bytes, and one more report goes to the writer.
  const Actions next = s.OnWriteDone(reports[0].tag, true, kw::WriteKind::Image);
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
    f.s.OnStatusByte('1', LinkKind::Hid);
    f.s.OnStatusByte(':', LinkKind::Hid);
    // A report without a status code: the next input report is asked for, and is still out
    // when the transfer starts.
    f.s.OnStatusByte(0x00, LinkKind::Hid);
    ASSERT_TRUE(f.s.HidReadRequest());
    f.s.OnImageLoaded(Image(inLastReportWait ? 8 : 400));
    HidPlay play(f.s);
    play.Take(f.s.OnProgram(), false);
    const size_t before = play.written.size();
    play.Take(f.s.OnTargetChosen(Target::Console));
    play.Take(f.s.OnHidAccepted({"p", "s", 65, 9}));
    play.Take(f.s.OnStatusByte('1', LinkKind::Hid));
    for (size_t i = before; i < play.written.size(); ++i) {
      ASSERT_GE(play.written[i].size(), 2u);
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
  s.OnStatusByte('1', LinkKind::Hid);
  s.OnStatusByte(':', LinkKind::Hid);
  s.OnImageLoaded(Image(100));
  const Actions sent = s.OnProgram();
  const auto* first = Find<act::Write>(sent);
  ASSERT_NE(first, nullptr);
  const Actions a = s.OnWriteDone(first->tag, false, kw::WriteKind::Image);
  EXPECT_EQ(Logs(a), (std::vector<std::string>{" Data not sent. "}));
  const auto* finished = Find<act::Finished>(a);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->outcome, Outcome::WriteFailed);
  EXPECT_FALSE(s.Programming());
}

TEST_F(SessionTest, HidOutputReportTooShortForAnyImageByte) {
  s.OnHidAccepted({"p", "s", 65, 1});
  s.OnImageLoaded(Image(10));
  const Actions a = s.OnProgram();
  EXPECT_EQ(Logs(a), (std::vector<std::string>{" Start sending data...", " Data not sent. "}));
  EXPECT_TRUE(Writes(a).empty());
}

// ---------------------------------------------------------------------------------------------
// Stale status bytes: until the bootloader has identified itself on the link, a status byte is
// left from an earlier session and is not acted on.

namespace {

// Plays the drivers and a user who presses Programming as soon as it is enabled: writes are
// taken (HID reports are completed at once), and image bytes are checked to come only after the
// test has fed the byte that takes the entry.
struct UserRun {
  UserRun(Session& session, LinkKind kind) : s(session), link(kind) {}
  Session& s;
  LinkKind link;
  bool pressWhenEnabled = true;
  bool entryTaken = false;
  bool imageBeforeEntry = false;
  int presses = 0;
  std::vector<uint8_t> toBootloader;  // every other byte sent: answers, entry sequences
  std::vector<uint8_t> image;         // image bytes, as handed over
  std::vector<Outcome> outcomes;
  int written = 0;  // Written actions seen

  void Take(const Actions& actions) {
    std::vector<act::Write> pending;
    for (const Action& a : actions) {
      if (const auto* w = std::get_if<act::Write>(&a)) {
        const bool hid = w->link == LinkKind::Hid;
        if (w->kind == kw::WriteKind::Image) {
          if (!entryTaken) imageBeforeEntry = true;
          const size_t from = hid ? 1 : 0;
          const size_t n = hid ? w->tag.bytes : w->data.size();
          if (w->data.size() >= from + n) {
            image.insert(image.end(), w->data.begin() + from, w->data.begin() + from + n);
          }
        } else if (hid) {
          if (w->data.size() >= 2) toBootloader.push_back(w->data[1]);
        } else {
          toBootloader.insert(toBootloader.end(), w->data.begin(), w->data.end());
        }
        // The HID writer reports every report done; the serial link those that ask for it.
        if (hid || w->tag.notice != 0) pending.push_back(*w);
      }
      if (const auto* f = std::get_if<act::Finished>(&a)) outcomes.push_back(f->outcome);
      if (std::holds_alternative<act::Written>(a)) ++written;
    }
    for (const act::Write& w : pending) Take(s.OnWriteDone(w.tag, true, w.kind));
    if (pressWhenEnabled && presses == 0 && s.programmingEnabled() && !s.transferring()) {
      ++presses;
      Take(s.OnProgram());
    }
  }
  void Byte(uint8_t code) { Take(s.OnStatusByte(code, link)); }
  // The byte that tells the host the bootloader has taken the entry.
  void Taken(uint8_t code) {
    entryTaken = true;
    Byte(code);
  }
  // Serial: time passes until the transfer has ended.
  void Drain(FakeClock& clock) {
    for (int i = 0; i < 2000 && s.transferring(); ++i) {
      clock.t += 0.05;
      Take(s.OnSerialTick(0));
    }
  }
};

const char* LinkName(LinkKind link) { return link == LinkKind::Hid ? "hid" : "serial"; }

}  // namespace

// A late ')' of the controller programmed before, and any other status byte, arrives before the
// bootloader has identified itself: nothing is cleared, enabled, logged or sent. The
// identification and the entry then go as usual, and no image byte goes out before the
// bootloader has taken the entry (v1/v2: ':'; v3: '/').
TEST(StaleStatusBytes, NotActedOnBeforeIdentification) {
  const uint8_t staleBytes[] = {')', ':', '/', '.', 0x09, '(', '-', '+'};
  struct Version {
    uint8_t id;
    uint8_t taken;                      // the byte that shows the entry was taken
    std::vector<uint8_t> toBootloader;  // answer and entry sequence for the furnace
  } versions[] = {
      {'0', ':', {0x2F}},
      {'1', ':', {0x2F, 0x55, 0xAA, 0x46}},
      {'3', '/', {0x0B, 0x5A, 0xC3, 0x66}},
  };
  for (LinkKind link : {LinkKind::Serial, LinkKind::Hid}) {
    for (uint8_t stale : staleBytes) {
      for (const Version& v : versions) {
        SCOPED_TRACE(std::string(LinkName(link)) + " stale " + std::to_string(stale) + " then " +
                     static_cast<char>(v.id));
        Fresh f;
        f.s.OnTargetChosen(Target::Furnace);
        Open(f.s, link);
        const auto image = Image(600);
        f.s.OnImageLoaded(image);
        const Actions a = f.s.OnStatusByte(stale, link);
        // Over HID the reader still asks for the next report; nothing else happens.
        EXPECT_EQ(Describe(a), link == LinkKind::Hid ? std::vector<std::string>{"request"}
                                                     : std::vector<std::string>{});
        EXPECT_EQ(f.s.target(), Target::Furnace);
        EXPECT_FALSE(f.s.programmingEnabled());
        EXPECT_FALSE(f.s.identified());

        UserRun run(f.s, link);
        run.Take(a);
        run.Byte(v.id);
        EXPECT_TRUE(f.s.identified());
        run.Taken(v.taken);
        if (link == LinkKind::Serial) run.Drain(f.clock);
        EXPECT_EQ(run.presses, 1);
        EXPECT_FALSE(run.imageBeforeEntry);
        EXPECT_EQ(run.toBootloader, v.toBootloader);
        EXPECT_EQ(run.image, *image);
        EXPECT_EQ(run.outcomes, std::vector<Outcome>{Outcome::Sent});
      }
    }
  }
}

// Identification is forgotten on a ')', on a reset, and when a link opens or closes: what comes
// next is stale until the bootloader announces itself again.
TEST(StaleStatusBytes, IdentificationIsForgotten) {
  enum class Event { Completed, Reset, SerialOpenedAgain, HidClosedAndAccepted };
  struct Case {
    const char* name;
    LinkKind link;
    Event event;
  } cases[] = {
      {"serial ')'", LinkKind::Serial, Event::Completed},
      {"hid ')'", LinkKind::Hid, Event::Completed},
      {"serial reset", LinkKind::Serial, Event::Reset},
      {"hid reset", LinkKind::Hid, Event::Reset},
      {"serial port opened again", LinkKind::Serial, Event::SerialOpenedAgain},
      {"hid device closed and accepted again", LinkKind::Hid, Event::HidClosedAndAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh f;
    Open(f.s, c.link);
    f.s.OnImageLoaded(Image(100));
    f.s.OnStatusByte('1', c.link);  // no target: nothing answered
    ASSERT_TRUE(f.s.identified());
    switch (c.event) {
      case Event::Completed: f.s.OnStatusByte(')', c.link); break;
      case Event::Reset: f.s.OnReset(); break;
      case Event::SerialOpenedAgain: Open(f.s, LinkKind::Serial); break;
      case Event::HidClosedAndAccepted:
        f.s.OnHidClosed();
        Open(f.s, LinkKind::Hid);
        break;
    }
    EXPECT_FALSE(f.s.identified());
    const std::vector<std::string> nothing =
        c.link == LinkKind::Hid ? std::vector<std::string>{"request"} : std::vector<std::string>{};
    EXPECT_EQ(Describe(f.s.OnStatusByte(':', c.link)), nothing);
    EXPECT_EQ(Describe(f.s.OnStatusByte('.', c.link)), nothing);
    EXPECT_FALSE(f.s.programmingEnabled());
    // Announced again: the bootloader is heard.
    EXPECT_EQ(Describe(f.s.OnStatusByte('1', c.link)), (std::vector<std::string>{"counter 1"}));
    EXPECT_EQ(Describe(f.s.OnStatusByte(':', c.link)), (std::vector<std::string>{"enable programming"}));
  }
}

// A ')' ended the transfer and cleared the target; the v3 bootloader announces itself again and
// enables Programming. Without a target there is no entry sequence, so nothing may go to it: the
// press does nothing at all. Once a target is chosen, the press starts with the entry sequence.
TEST(StaleStatusBytes, V3AgainWithoutTargetProgramsNothing) {
  for (LinkKind link : {LinkKind::Serial, LinkKind::Hid}) {
    SCOPED_TRACE(LinkName(link));
    Fresh f;
    f.s.OnTargetChosen(Target::Furnace);
    Open(f.s, link);
    f.s.OnImageLoaded(Image(600));
    UserRun run(f.s, link);
    run.Byte('3');
    run.Taken('/');
    if (link == LinkKind::Serial) run.Drain(f.clock);
    ASSERT_EQ(run.outcomes, std::vector<Outcome>{Outcome::Sent});
    run.Byte(')');
    ASSERT_EQ(f.s.target(), Target::None);

    const Actions again = f.s.OnStatusByte('3', link);
    EXPECT_EQ(Describe(again), (std::vector<std::string>{"enable programming"}));
    EXPECT_TRUE(f.s.programmingEnabled());
    // The press says why nothing happens.
    EXPECT_EQ(Describe(f.s.OnProgram()),
              std::vector<std::string>{"log Choose the controller: furnace or console"});
    EXPECT_FALSE(f.s.transferring());
    EXPECT_FALSE(f.s.Programming());
    EXPECT_FALSE(f.s.CloseNeedsQuestion());

    // The target chosen (over HID this closes the link; discovery opens it again).
    f.s.OnTargetChosen(Target::Furnace);
    if (link == LinkKind::Hid) Open(f.s, link);
    f.s.OnStatusByte('3', link);
    const Actions press = f.s.OnProgram();
    std::vector<uint8_t> sent;
    for (const act::Write& w : Of<act::Write>(press)) {
      ASSERT_NE(w.kind, kw::WriteKind::Image);
      sent.push_back(link == LinkKind::Hid ? w.data.at(1) : w.data.at(0));
    }
    EXPECT_EQ(sent, kw::EntrySequence(Target::Furnace, true));
    EXPECT_TRUE(f.s.awaitingEntry());
  }
}

// ---------------------------------------------------------------------------------------------
// The line clock across a stopped process (Ctrl+Z): time in which nothing was handed over is no
// time on the line. A block handed over after the resume still needs its own time on the line.
TEST(LineClock, StoppedProcessDoesNotCountAsTimeOnTheLine) {
  const double rate = kw::proto::kLineBytesPerSecond;
  struct Case {
    const char* name;
    double stopAfter;  // seconds after the press
  } cases[] = {
      {"stopped with two blocks on the line", 0.3},
      {"stopped with the last block still to hand over", 0.8},
      {"stopped while draining", 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh f;
    f.s.OnSerialOpenAttempt("p", {true, true, true});
    const auto image = Image(2000);  // four blocks, 2.3 s on the line
    f.s.OnImageLoaded(image);
    f.s.OnTargetChosen(Target::Furnace);
    struct Block {
      double handedAt;
      size_t length;
    };
    std::vector<Block> blocks;
    std::vector<uint8_t> sent;
    uint32_t shown = 0;
    bool succeeded = false;
    double succeededAt = 0, resumedAt = 0;
    bool stopped = false;
    // What the line can have carried by `t`: each block at most from when it was handed over.
    auto carriedBound = [&](double t) {
      double bound = 0;
      for (const Block& b : blocks) {
        bound += std::clamp((t - b.handedAt) * rate, 0.0, static_cast<double>(b.length));
      }
      return bound;
    };
    auto take = [&](const Actions& actions) {
      for (const Action& a : actions) {
        if (const auto* w = std::get_if<act::Write>(&a)) {
          blocks.push_back({f.clock.t, w->data.size()});
          sent.insert(sent.end(), w->data.begin(), w->data.end());
        }
        if (const auto* p = std::get_if<act::Progress>(&a)) {
          EXPECT_GE(p->bytes, shown);
          shown = p->bytes;
          EXPECT_LE(p->bytes, carriedBound(f.clock.t) + 1e-6) << "at " << f.clock.t;
        }
        if (const auto* finished = std::get_if<act::Finished>(&a)) {
          EXPECT_EQ(finished->outcome, Outcome::Sent);
          succeeded = true;
          succeededAt = f.clock.t;
        }
      }
    };
    const double start = f.clock.t;
    take(f.s.OnProgram());
    for (int step = 0; step < 10000 && !succeeded; ++step) {
      if (!stopped && f.clock.t - start >= c.stopAfter) {
        stopped = true;
        f.clock.t += 60;  // stopped: no event at all, then the process runs again
        resumedAt = f.clock.t;
      } else {
        f.clock.t += 0.01;
      }
      take(f.s.OnSerialTick(0));  // a pseudo-terminal: nothing ever reported queued
    }
    ASSERT_TRUE(succeeded);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(sent, *image);
    EXPECT_EQ(shown, 2000u);
    // The blocks handed over at or after the resume go out one after the other from then on:
    // the success line waits for them, and for no more than that.
    double afterResume = 0;
    for (const Block& b : blocks) {
      if (b.handedAt >= resumedAt) afterResume += static_cast<double>(b.length);
    }
    EXPECT_GE(succeededAt, resumedAt + afterResume / rate - 1e-9);
    EXPECT_LE(succeededAt, resumedAt + afterResume / rate + 0.02);
    ASSERT_FALSE(blocks.empty());
    EXPECT_GE(succeededAt, blocks.back().handedAt + blocks.back().length / rate - 1e-9);
  }
}

// ---------------------------------------------------------------------------------------------
// Notices: the session hears that the HID opening report and the reset have been written only
// from the writer's completion of the write that carries the notice, once, with its result.
TEST(Notices, WrittenComesOnlyFromTheCompletionOfItsWrite) {
  struct Case {
    const char* name;
    LinkKind link;
    bool reset;  // the reset's notice; otherwise the opening report's (HID only)
    bool ok;
  } cases[] = {
      {"hid opening written", LinkKind::Hid, false, true},
      {"hid opening failed", LinkKind::Hid, false, false},
      {"hid reset written", LinkKind::Hid, true, true},
      {"hid reset failed", LinkKind::Hid, true, false},
      {"serial reset written", LinkKind::Serial, true, true},
      {"serial reset failed", LinkKind::Serial, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh f;
    f.s.OnTargetChosen(Target::Furnace);
    const Actions opened = Open(f.s, c.link);
    const Actions asked = c.reset ? f.s.OnReset() : opened;
    const kw::Notice notice = c.reset ? kw::Notice::ResetWritten : kw::Notice::OpeningWritten;
    EXPECT_EQ(Count<act::Written>(opened), 0u);
    EXPECT_EQ(Count<act::Written>(asked), 0u);
    const auto writes = Of<act::Write>(asked);
    ASSERT_FALSE(writes.empty());
    // Exactly one write carries the notice: the last one of the command.
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].tag.notice,
                i + 1 == writes.size() ? static_cast<uint32_t>(notice) : 0u) << "write " << i;
    }
    // Every write completes; only the one with the notice answers, once, with its result.
    Actions done;
    for (const act::Write& w : writes) Append(done, f.s.OnWriteDone(w.tag, c.ok, w.kind));
    EXPECT_EQ(Of<act::Written>(done), (std::vector<act::Written>{{notice, c.ok}}));
    // Nothing else brings a Written: the bootloader's answer, the entry, a whole transfer with
    // every write completed.
    f.s.OnImageLoaded(Image(100));
    UserRun run(f.s, c.link);
    run.Byte('3');
    run.Taken('/');
    if (c.link == LinkKind::Serial) run.Drain(f.clock);
    EXPECT_EQ(run.outcomes, std::vector<Outcome>{Outcome::Sent});
    EXPECT_EQ(run.written, 0);
  }
}

// The three lines of an attempt to open a port, one a step, in both languages; a name with
// control characters is shown escaped, so that it can neither break the log line nor reach a
// terminal as an escape sequence.
TEST(SerialOpenAttempt, OneLineAStepInBothLanguages) {
  struct Texts {
    unsigned language;
    const char *notOpen, *open, *notSpecified, *specified, *notSet, *set;
  };
  const Texts languages[] = {
      {0, " не открыт", " открыт", " не определено состояние", " определено состояние",
       " не настроен", " настроен"},
      {1, " can't be open", " open", " status not specified", " status specified",
       " status not set", " status set"},
  };
  const kw::SerialOpenSteps steps[] = {
      {false, false, false}, {true, false, false}, {true, true, false}, {true, true, true}};
  const struct {
    std::string name, shown;
  } names[] = {{"/dev/ttyUSB0", " /dev/ttyUSB0"},
               {"/tmp/port\x1b[2J\r12:00:00 ok", " /tmp/port\\x1b[2J\\r12:00:00 ok"}};
  for (const auto& n : names) {
    for (const kw::SerialOpenSteps& step : steps) {
      for (const Texts& t : languages) {
        SCOPED_TRACE(n.shown + " " + std::to_string(step.opened) + std::to_string(step.stateRead) +
                     std::to_string(step.stateSet) + " language " + std::to_string(t.language));
        FakeClock clock;
        kw::Session session(clock);
        std::vector<std::string> lines;
        for (const kw::Action& a : session.OnSerialOpenAttempt(n.name, step)) {
          if (const auto* log = std::get_if<kw::act::Log>(&a)) lines.push_back(log->entry.In(t.language));
        }
        const std::vector<std::string> expected = {
            n.shown + (step.opened ? t.open : t.notOpen),
            n.shown + (step.stateRead ? t.specified : t.notSpecified),
            n.shown + (step.stateSet ? t.set : t.notSet),
        };
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(session.link(), step.stateSet ? kw::LinkKind::Serial : kw::LinkKind::None);
      }
    }
  }
}
