// The serial link: the three steps of opening on pseudo-terminals, traffic in order behind bytes
// still on their way, required writes and their repeats, and an adapter that is pulled.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

#include "link/SerialLink.h"
#include "link/SerialPort.h"
#include "support/FakeSerialPort.h"
#include "support/PtyPair.h"

namespace {

using namespace std::chrono_literals;

// What each of the three steps of opening reported.
void ExpectSteps(const kw::SerialOpenResult& result, bool opened, bool stateRead, bool stateSet) {
  EXPECT_EQ(result.opened, opened);
  EXPECT_EQ(result.stateRead, stateRead);
  EXPECT_EQ(result.stateSet, stateSet);
}

TEST(SerialLinkOpen, OpensAndConfiguresThePort) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  kw::SerialOpenResult result;
  const auto link = kw::SerialLink::Open(pty.slavePath(), result);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->port().Path(), pty.slavePath());
  ExpectSteps(result, true, true, true);

  termios t{};
  ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
  EXPECT_EQ(::cfgetispeed(&t), B9600);
  EXPECT_EQ(::cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8 | CSTOPB));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | PARMRK), 0u);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);

  // The link holds its port until it goes.
  EXPECT_EQ(kw::OpenSerialPort(pty.slavePath()), nullptr) << "not held while the link is open";
  kw::SerialOpenResult again;
  EXPECT_EQ(kw::SerialLink::Open(pty.slavePath(), again), nullptr);
  ExpectSteps(again, false, false, false);
}

// Every field of the line settings as the link hands them to the port. A pseudo-terminal has no
// modem lines nor a parity of its own, so this is where DTR, RTS and the fields that must stay as
// the port had them are seen. The port starts with every field the other way round.
TEST(SerialLinkOpen, LineSettingsFieldByField) {
  kw::LineSettings found;
  found.baudRate = 115200;
  found.byteSize = 7;
  found.parity = 2;
  found.stopBits = 0;
  found.binary = false;
  found.parityCheck = true;
  found.outxCtsFlow = true;
  found.outxDsrFlow = true;
  found.dtrControl = kw::DtrControl::Enable;
  found.dsrSensitivity = true;
  found.txContinueOnXoff = false;
  found.outX = true;
  found.inX = true;
  found.errorChar = true;
  found.discardNull = true;
  found.rtsControl = kw::RtsControl::Handshake;
  found.abortOnError = true;

  FakeSerialPort* port = nullptr;
  kw::SerialOpenResult result;
  const auto link = kw::SerialLink::Open("ttyUSB0", result, [&](const std::string&) {
    auto p = std::make_unique<FakeSerialPort>();
    p->settings = found;
    port = p.get();
    return p;
  });
  ASSERT_NE(link, nullptr);
  ASSERT_NE(port, nullptr);
  ExpectSteps(result, true, true, true);
  const kw::LineSettings& s = port->settings;
  const struct {
    const char* field;
    int got;
    int expected;
  } fields[] = {
      {"baud rate", static_cast<int>(s.baudRate), 9600},
      {"data bits", s.byteSize, 8},
      {"parity (none)", s.parity, 0},
      {"stop bits (two)", s.stopBits, 2},
      {"binary", s.binary, 1},
      {"parity check (kept as found)", s.parityCheck, 1},
      {"CTS output flow", s.outxCtsFlow, 0},
      {"DSR output flow", s.outxDsrFlow, 0},
      {"DTR (off)", static_cast<int>(s.dtrControl), static_cast<int>(kw::DtrControl::Disable)},
      {"DSR sensitivity", s.dsrSensitivity, 0},
      {"transmission goes on after XOFF", s.txContinueOnXoff, 1},
      {"XON/XOFF on output", s.outX, 0},
      {"XON/XOFF on input", s.inX, 0},
      {"error character (kept as found)", s.errorChar, 1},
      {"zero bytes discarded", s.discardNull, 0},
      {"RTS (on)", static_cast<int>(s.rtsControl), static_cast<int>(kw::RtsControl::Enable)},
      {"abort on error", s.abortOnError, 0},
  };
  for (const auto& f : fields) EXPECT_EQ(f.got, f.expected) << f.field;
}

// Closing puts the port back as it was found, and someone's terminal is never taken nor touched.
TEST(SerialLinkOpen, SettingsComeBackAndTerminalsInUseStayAlone) {
  PtyPair pty, shells;
  ASSERT_TRUE(pty.ok() && shells.ok());
  termios found{};
  ASSERT_EQ(::tcgetattr(pty.master(), &found), 0);
  kw::SerialOpenResult result;
  auto link = kw::SerialLink::Open(pty.slavePath(), result);
  ASSERT_NE(link, nullptr);
  link.reset();
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), ::cfgetospeed(&found));
  EXPECT_EQ(t.c_cflag, found.c_cflag);
  EXPECT_EQ(t.c_iflag, found.c_iflag);
  EXPECT_EQ(t.c_lflag, found.c_lflag);

  const SessionLeader shell(shells.slavePath());
  ASSERT_TRUE(shell.started());
  termios before{};
  ASSERT_EQ(::tcgetattr(shells.master(), &before), 0);
  kw::SerialOpenResult refused;
  EXPECT_EQ(kw::SerialLink::Open(shells.slavePath(), refused), nullptr);
  ExpectSteps(refused, false, false, false);
  termios after{};
  ASSERT_EQ(::tcgetattr(shells.master(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
}

TEST(SerialLinkOpen, ReleasedWhenTheLinkGoes) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  kw::SerialOpenResult result;
  auto link = kw::SerialLink::Open(pty.slavePath(), result);
  ASSERT_NE(link, nullptr);
  link.reset();
  EXPECT_NE(kw::OpenSerialPort(pty.slavePath()), nullptr) << "still held after the link went";
}

// Names that do not open: the later steps fail too and no link comes back.
TEST(SerialLinkOpen, FailedOpenReportsAllThreeFailures) {
  PtyPair held;
  ASSERT_TRUE(held.ok());
  const auto holder = kw::OpenSerialPort(held.slavePath());
  ASSERT_NE(holder, nullptr);
  for (const std::string name : {"t", "tty", "kw-no-such-port", "", held.slavePath().c_str()}) {
    SCOPED_TRACE(name);
    kw::SerialOpenResult result;
    result.opened = result.stateRead = result.stateSet = true;  // an attempt starts afresh
    EXPECT_EQ(kw::SerialLink::Open(name, result), nullptr);
    ExpectSteps(result, false, false, false);
  }
}

// A port that opens but refuses its settings, as a driver may.
class SettingsRefused : public kw::SerialPort {
 public:
  explicit SettingsRefused(std::unique_ptr<kw::SerialPort> real) : real_(std::move(real)) {}
  bool Purge() override { return real_->Purge(); }
  bool GetState(kw::LineSettings& out) override { return real_->GetState(out); }
  bool SetState(const kw::LineSettings&) override { return false; }
  bool BytesWaiting(uint32_t& count) override { return real_->BytesWaiting(count); }
  bool Read(uint8_t* buf, uint32_t count, uint32_t& got) override { return real_->Read(buf, count, got); }
  bool WriteSome(const uint8_t* buf, uint32_t count, uint32_t& accepted) override {
    return real_->WriteSome(buf, count, accepted);
  }
  bool OutputQueued(uint32_t& count) override { return real_->OutputQueued(count); }
  kw::WaitHandle PollHandle() const override { return real_->PollHandle(); }
  void CancelIo() override { real_->CancelIo(); }
  std::string Path() const override { return real_->Path(); }

 private:
  std::unique_ptr<kw::SerialPort> real_;
};

TEST(SerialLinkOpen, RefusedSettingsReleaseThePortForAnotherTry) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  int opens = 0;
  const kw::SerialPortOpener refusing = [&](const std::string& n) -> std::unique_ptr<kw::SerialPort> {
    ++opens;
    auto real = kw::OpenSerialPort(n);
    if (!real) return nullptr;
    return std::make_unique<SettingsRefused>(std::move(real));
  };
  kw::SerialOpenResult result;
  EXPECT_EQ(kw::SerialLink::Open(pty.slavePath(), result, refusing), nullptr);
  EXPECT_EQ(opens, 1);
  ExpectSteps(result, true, true, false);

  // The same port again: it opens, because the refused attempt let go of it.
  const auto link = kw::SerialLink::Open(pty.slavePath(), result);
  EXPECT_NE(link, nullptr);
  ExpectSteps(result, true, true, true);
}

// ---------------------------------------------------------------------------------------------
// Traffic

class LinkOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    kw::SerialOpenResult result;
    link = kw::SerialLink::Open(pty.slavePath(), result);
    ASSERT_NE(link, nullptr);
  }
  // Waits until the link shows want bytes received (the pty hands bytes over asynchronously).
  void WaitReceived(uint32_t want) {
    uint32_t n = 0;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (link->BytesWaiting(n) && n < want && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(n, want);
  }
  // Sends n bytes of a running pattern as image data until the port takes no more, so that the
  // link keeps some; returns everything sent so far.
  std::vector<uint8_t> FillUntilKept() {
    std::vector<uint8_t> all;
    std::vector<uint8_t> chunk(4096);
    for (int i = 0; i < 1024 && link->Pending() == 0; ++i) {
      for (std::size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<uint8_t>(all.size() + k);
      EXPECT_TRUE(link->Send(chunk.data(), chunk.size(), kw::WriteKind::Image));
      all.insert(all.end(), chunk.begin(), chunk.end());
    }
    EXPECT_GT(link->Pending(), 0u) << "the port never filled up";
    return all;
  }
  PtyPair pty;
  std::unique_ptr<kw::SerialLink> link;
};

TEST_F(LinkOnPty, ReceivesAndSends) {
  const std::vector<uint8_t> status = {'1', 0x00, '\r', '\n', 0x13, 0x11, 0xFF};
  ASSERT_TRUE(pty.WriteMaster(status));
  WaitReceived(static_cast<uint32_t>(status.size()));
  std::vector<uint8_t> got = {0xAA};
  ASSERT_TRUE(link->ReceiveAll(got));
  EXPECT_EQ(got, status);
  ASSERT_TRUE(link->ReceiveAll(got));
  EXPECT_TRUE(got.empty());

  const uint8_t reset[5] = {0xFF, 0x01, 0x02, 0x00, 0x03};
  ASSERT_TRUE(link->Send(reset, sizeof reset, kw::WriteKind::Once));
  EXPECT_EQ(link->Pending(), 0u);
  EXPECT_EQ(pty.ReadMaster(5), std::vector<uint8_t>(reset, reset + 5));
}

// Bytes the port could not take yet stay ahead of everything sent later, whatever its kind, and
// go out as the far end makes room.
TEST_F(LinkOnPty, LaterBytesQueueBehindPendingOnes) {
  std::vector<uint8_t> expected = FillUntilKept();
  EXPECT_GE(link->NotOnWire(), link->Pending());
  // The far end reads a little: the port has room again, but the link still keeps bytes.
  std::vector<uint8_t> arrived = pty.ReadMaster(4096);
  ASSERT_EQ(arrived.size(), 4096u);
  ASSERT_GT(link->Pending(), 0u);

  const uint8_t answer[2] = {'!', 0x00};
  ASSERT_TRUE(link->Send(answer, sizeof answer, kw::WriteKind::Required, 3));
  const uint8_t once[1] = {0xFE};
  ASSERT_TRUE(link->Send(once, sizeof once, kw::WriteKind::Once));
  expected.insert(expected.end(), answer, answer + sizeof answer);
  expected.insert(expected.end(), once, once + sizeof once);

  const auto end = std::chrono::steady_clock::now() + 10s;  // a hang guard
  while (arrived.size() < expected.size() && std::chrono::steady_clock::now() < end) {
    const std::vector<uint8_t> part = pty.ReadMaster(expected.size() - arrived.size(), 20ms);
    arrived.insert(arrived.end(), part.begin(), part.end());
    ASSERT_TRUE(link->Flush());
  }
  EXPECT_EQ(link->Pending(), 0u);
  EXPECT_EQ(link->NotOnWire(), 0u);
  ASSERT_EQ(arrived.size(), expected.size());
  EXPECT_TRUE(arrived == expected) << "bytes arrived out of order";
}

// How often a write that the port refuses is made: a required one up to four times at once,
// every other one once. Once a required write of a sequence is given up, the rest of that
// sequence is not sent; other sequences are.
TEST(SerialLinkSend, RequiredWritesAreRepeatedUpToFourTimes) {
  struct Case {
    const char* what;
    kw::WriteKind kind;
    int failures;  // the first writes that fail (-1: every write)
    bool ok;
    int attempts;
  };
  const Case cases[] = {
      {"required, always refused", kw::WriteKind::Required, -1, false, 4},
      {"required, taken at the fourth try", kw::WriteKind::Required, 3, true, 4},
      {"required, taken at the second try", kw::WriteKind::Required, 1, true, 2},
      {"required, taken at once", kw::WriteKind::Required, 0, true, 1},
      {"once, refused", kw::WriteKind::Once, -1, false, 1},
      {"image, refused", kw::WriteKind::Image, -1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto owned = std::make_unique<FakeSerialPort>();
    FakeSerialPort& port = *owned;
    port.failFromWrite = c.failures == 0 ? 0 : 1;
    port.onWrite = [&c](FakeSerialPort& p) {
      if (c.failures > 0 && p.failedWrites == c.failures) p.failFromWrite = 0;
    };
    kw::SerialLink link(std::move(owned));
    const bool required = c.kind == kw::WriteKind::Required;
    const kw::WriteSequence sequence = required ? 5 : 0;
    const uint8_t bytes[2] = {0x1B, 'K'};
    EXPECT_EQ(link.Send(bytes, sizeof bytes, c.kind, sequence), c.ok);
    EXPECT_EQ(port.failedWrites + static_cast<int>(port.writes.size()), c.attempts);
    EXPECT_EQ(port.AllWritten(), c.ok ? std::vector<uint8_t>(bytes, bytes + 2) : std::vector<uint8_t>{});
    EXPECT_EQ(link.Pending(), 0u);
    if (!required) continue;

    // The rest of sequence 5: dropped without a write once it failed; sequence 6 goes out.
    port.failFromWrite = 0;
    const size_t before = port.writes.size();
    const uint8_t rest[1] = {'3'};
    EXPECT_EQ(link.Send(rest, 1, kw::WriteKind::Required, 5), c.ok);
    EXPECT_EQ(port.writes.size(), before + (c.ok ? 1 : 0));
    EXPECT_TRUE(link.Send(rest, 1, kw::WriteKind::Required, 6));
    EXPECT_EQ(port.writes.size(), before + (c.ok ? 2 : 1));
  }
}

// A required write that fails slowly (a device that makes each write wait) is not repeated once
// the time for it has passed.
TEST(SerialLinkSend, SlowFailingRequiredWriteIsNotRepeatedPastItsTime) {
  auto owned = std::make_unique<FakeSerialPort>();
  FakeSerialPort& port = *owned;
  port.failFromWrite = 1;
  port.onWrite = [](FakeSerialPort&) { std::this_thread::sleep_for(250ms); };  // past 100 ms
  kw::SerialLink link(std::move(owned));
  const uint8_t bytes[1] = {'K'};
  EXPECT_FALSE(link.Send(bytes, 1, kw::WriteKind::Required));
  EXPECT_EQ(port.failedWrites, 1);
}

// The adapter is pulled: receiving and sending fail, bytes still kept cannot go out, nothing
// crashes or waits.
TEST_F(LinkOnPty, AdapterPulled) {
  FillUntilKept();
  ASSERT_TRUE(pty.WriteMaster({'x'}));
  std::this_thread::sleep_for(20ms);
  pty.CloseMaster();

  std::vector<uint8_t> got = {1, 2, 3};
  EXPECT_FALSE(link->ReceiveAll(got));
  EXPECT_TRUE(got.empty());
  uint32_t n = 0;
  const bool waiting = link->BytesWaiting(n);
  EXPECT_TRUE(!waiting || n == 0);
  EXPECT_FALSE(link->Flush());
  const uint8_t reset[5] = {0xFF, 0x01, 0x02, 0x00, 0x03};
  EXPECT_FALSE(link->Send(reset, sizeof reset, kw::WriteKind::Once));
  EXPECT_GT(link->NotOnWire(), 0u);  // what was kept has not gone anywhere
  link.reset();
}

// Pulled before anything was kept: a write of its own fails at once.
TEST_F(LinkOnPty, AdapterPulledWhileIdle) {
  pty.CloseMaster();
  const uint8_t reset[5] = {0xFF, 0x01, 0x02, 0x00, 0x03};
  EXPECT_FALSE(link->Send(reset, sizeof reset, kw::WriteKind::Once));
  EXPECT_FALSE(link->Send(reset, sizeof reset, kw::WriteKind::Required));
  EXPECT_EQ(link->Pending(), 0u);
  std::vector<uint8_t> got;
  EXPECT_FALSE(link->ReceiveAll(got));
}

}  // namespace
