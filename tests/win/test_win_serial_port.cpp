// The Win32 serial port against a pseudo-terminal that Wine shows as a COM port (KW_TEST_COM,
// set up by with-com-peer.sh), whose other end echoes every byte back.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "link/SerialLink.h"
#include "link/SerialPort.h"
#include "link/SerialPortWin32.h"

namespace {

using namespace std::chrono_literals;

std::string PeerPort() {
  const char* name = std::getenv("KW_TEST_COM");
  return name ? name : "";
}

// Waits (with a generous hang guard) until the port has at least n bytes waiting.
bool WaitForInput(kw::SerialPort& port, uint32_t n) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  uint32_t waiting = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (port.BytesWaiting(waiting) && waiting >= n) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Writes everything (as the link does: what is not taken now is offered again) and reads back
// what the peer echoes.
std::vector<uint8_t> RoundTrip(kw::SerialPort& port, const std::vector<uint8_t>& out) {
  std::vector<uint8_t> in;
  size_t sent = 0;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while ((sent < out.size() || in.size() < out.size()) && std::chrono::steady_clock::now() < until) {
    if (sent < out.size()) {
      uint32_t accepted = 0;
      if (!port.WriteSome(out.data() + sent, static_cast<uint32_t>(out.size() - sent), accepted)) break;
      sent += accepted;
    }
    uint8_t buf[1024];
    uint32_t got = 0;
    if (!port.Read(buf, sizeof buf, got)) break;
    in.insert(in.end(), buf, buf + got);
    if (got == 0) std::this_thread::sleep_for(1ms);
  }
  return in;
}

class PeerPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (PeerPort().empty()) GTEST_SKIP() << "no COM port with an echoing peer (KW_TEST_COM)";
    kw::OpenRefusal why = kw::OpenRefusal::Failed;
    port_ = kw::OpenSerialPort(PeerPort(), &why);
    ASSERT_TRUE(port_) << "refusal " << static_cast<int>(why);
    EXPECT_EQ(why, kw::OpenRefusal::None);
  }
  std::unique_ptr<kw::SerialPort> port_;
};

TEST(Win32SerialNames, DevicePathsAsWindowsUsersWriteThem) {
  const struct {
    std::string name;
    std::string path;
  } cases[] = {
      {"COM3", "\\\\.\\COM3"},
      {"COM12", "\\\\.\\COM12"},  // above 9 only the device namespace reaches it
      {"com7", "\\\\.\\com7"},
      {"\\\\.\\COM5", "\\\\.\\COM5"},
      {"", ""},
      {"\\\\.\\", ""},
      {"C:\\firmware.hex", ""},
      {"COM3:", ""},
      {"a/b", ""},
      {std::string("COM1\0x", 6), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kw::SerialDevicePath(c.name), c.path) << c.name;
}

TEST(Win32SerialNames, EveryOpenIsExclusiveAndOverlapped) {
  const kw::Win32OpenParameters p = kw::SerialOpenParameters();
  EXPECT_EQ(p.access, static_cast<uint32_t>(GENERIC_READ | GENERIC_WRITE));
  EXPECT_EQ(p.shareMode, 0u);
  EXPECT_EQ(p.creation, static_cast<uint32_t>(OPEN_EXISTING));
  EXPECT_EQ(p.flags, static_cast<uint32_t>(FILE_FLAG_OVERLAPPED));
}

TEST(Win32SerialNames, RefusalsSayWhy) {
  const struct {
    std::string name;
    kw::OpenRefusal why;
  } cases[] = {
      {"COM999", kw::OpenRefusal::Missing},
      {"", kw::OpenRefusal::Missing},
      {"C:\\x", kw::OpenRefusal::Missing},
      {"NUL", kw::OpenRefusal::NotSerial},
      {"con", kw::OpenRefusal::NotSerial},
  };
  for (const auto& c : cases) {
    kw::OpenRefusal why = kw::OpenRefusal::None;
    EXPECT_FALSE(kw::OpenSerialPort(c.name, &why)) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
}

TEST_F(PeerPortTest, TheLinkSettingsReadBackFromTheDcb) {
  kw::LineSettings s;
  ASSERT_TRUE(port_->GetState(s));
  kw::ApplyLinkSettings(s);
  ASSERT_TRUE(port_->SetState(s));
  kw::LineSettings back;
  ASSERT_TRUE(port_->GetState(back));
  EXPECT_EQ(back.baudRate, 9600u);
  EXPECT_EQ(back.byteSize, 8);
  EXPECT_EQ(back.parity, 0);
  EXPECT_EQ(back.stopBits, 2);
  EXPECT_TRUE(back.binary);
  EXPECT_FALSE(back.outxCtsFlow);
  EXPECT_FALSE(back.outxDsrFlow);
  EXPECT_FALSE(back.outX);
  EXPECT_FALSE(back.inX);
  EXPECT_FALSE(back.discardNull);
  // DTR and RTS: Wine reads them back from the modem lines, which a pseudo-terminal lacks; what
  // the port asks for is checked on the DCB below.
}

TEST(Win32SerialDcb, TheLinkAsksForDtrOffRtsOnAndLeavesTheRestAlone) {
  DCB d{};
  d.DCBlength = sizeof d;
  d.XonLim = 2048;
  d.XoffChar = 0x13;
  d.EofChar = 0x1A;
  d.fParity = 1;      // as the port had it: not named by the link's settings
  d.fDtrControl = DTR_CONTROL_HANDSHAKE;
  d.fOutX = 1;
  kw::LineSettings s;
  s.parityCheck = true;
  kw::ApplyLinkSettings(s);
  kw::LineSettingsToDcb(s, &d);
  EXPECT_EQ(d.BaudRate, 9600u);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, NOPARITY);
  EXPECT_EQ(d.StopBits, TWOSTOPBITS);
  EXPECT_EQ(d.fBinary, 1u);
  EXPECT_EQ(d.fParity, 1u);
  EXPECT_EQ(d.fOutxCtsFlow, 0u);
  EXPECT_EQ(d.fOutxDsrFlow, 0u);
  EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
  EXPECT_EQ(d.fDsrSensitivity, 0u);
  EXPECT_EQ(d.fTXContinueOnXoff, 1u);
  EXPECT_EQ(d.fOutX, 0u);
  EXPECT_EQ(d.fInX, 0u);
  EXPECT_EQ(d.fNull, 0u);
  EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
  EXPECT_EQ(d.fAbortOnError, 0u);
  EXPECT_EQ(d.XonLim, 2048);
  EXPECT_EQ(d.XoffChar, 0x13);
  EXPECT_EQ(d.EofChar, 0x1A);
  EXPECT_EQ(d.DCBlength, sizeof d);
}

TEST_F(PeerPortTest, ClosingPutsBackTheSettingsFoundOnOpening) {
  kw::LineSettings original;
  ASSERT_TRUE(port_->GetState(original));
  kw::LineSettings s = original;
  s.baudRate = original.baudRate == 4800 ? 19200 : 4800;
  s.stopBits = 2;
  ASSERT_TRUE(port_->SetState(s));
  port_.reset();
  port_ = kw::OpenSerialPort(PeerPort());
  ASSERT_TRUE(port_);
  kw::LineSettings after;
  ASSERT_TRUE(port_->GetState(after));
  EXPECT_EQ(after.baudRate, original.baudRate);
  EXPECT_EQ(after.stopBits, original.stopBits);
}

// The time-outs another program left on the port's driver do not apply while the link holds it:
// reads take what is queued, writes run until done. (Wine keeps time-outs per handle, so that the
// old ones come back on closing is for real Windows to show.)
TEST_F(PeerPortTest, TheLinksOwnTimeoutsHoldWhileOpen) {
  const HANDLE h = static_cast<HANDLE>(kw::Win32SerialHandle(*port_));
  ASSERT_NE(h, nullptr);
  COMMTIMEOUTS t{};
  ASSERT_TRUE(::GetCommTimeouts(h, &t));
  EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
}

TEST_F(PeerPortTest, BytesTravelExactlyBothWaysAndTheQueuesEmpty) {
  kw::LineSettings s;
  ASSERT_TRUE(port_->GetState(s));
  kw::ApplyLinkSettings(s);
  ASSERT_TRUE(port_->SetState(s));
  // Every byte value, and more than one overlapped write carries, so that writes meet a write
  // still in flight.
  std::vector<uint8_t> out(20000);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 256);
  EXPECT_EQ(RoundTrip(*port_, out), out);
  uint32_t waiting = 1, queued = 1;
  EXPECT_TRUE(port_->BytesWaiting(waiting));
  EXPECT_EQ(waiting, 0u);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (port_->OutputQueued(queued) && queued > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(queued, 0u);
  // A read with nothing waiting returns at once with nothing.
  uint8_t buf[16];
  uint32_t got = 99;
  EXPECT_TRUE(port_->Read(buf, sizeof buf, got));
  EXPECT_EQ(got, 0u);
}

TEST_F(PeerPortTest, PurgeDropsWhatWaits) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  uint32_t accepted = 0;
  ASSERT_TRUE(port_->WriteSome(bytes, sizeof bytes, accepted));
  ASSERT_EQ(accepted, sizeof bytes);
  ASSERT_TRUE(WaitForInput(*port_, sizeof bytes));
  ASSERT_TRUE(port_->Purge());
  uint32_t waiting = 1;
  EXPECT_TRUE(port_->BytesWaiting(waiting));
  EXPECT_EQ(waiting, 0u);
}

// The window's list probes COM1 to COM254 and shows the ports that open.
TEST_F(PeerPortTest, TheWindowsListFindsThePortWhenFree) {
  port_.reset();
  std::vector<std::string> probed;
  const std::vector<std::string> names = kw::OpenablePorts(
      nullptr,
      [&](const std::string& name) {
        probed.push_back(name);
        return kw::ProbeSerialPort(name);
      },
      [] {});
  EXPECT_EQ(probed.size(), 254u);
  EXPECT_EQ(probed.front(), "COM1");
  EXPECT_EQ(probed.back(), "COM254");
  EXPECT_NE(std::find(names.begin(), names.end(), PeerPort()), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "COM1"), names.end());  // defined, but no port
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), kw::PortNameLess));
}

// The command line's list asks the registry instead: a port held here is listed all the same,
// and in natural order. (Wine enters every COM name of the prefix, with or without a device
// behind it, so COM1 is listed here; Windows enters only the ports its drivers serve.)
TEST_F(PeerPortTest, TheSystemsListNamesAHeldPortWithoutOpeningIt) {
  const std::vector<kw::SerialPortListing> ports = kw::ListSerialPorts();
  std::vector<std::string> names;
  for (const kw::SerialPortListing& p : ports) names.push_back(p.name);
  EXPECT_NE(std::find(names.begin(), names.end(), PeerPort()), names.end());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), kw::PortNameLess));
  EXPECT_EQ(kw::SerialPortCandidates(), names);
  // The port is still this test's alone: the list took nothing from it.
  uint32_t waiting = 1;
  EXPECT_TRUE(port_->BytesWaiting(waiting));
}

}  // namespace

// A loop waits on the port instead of looking at it: its input handle is set once bytes have
// arrived and clear again once they are read; its output handle is set once a write is done.
TEST_F(PeerPortTest, HandlesToWaitOn) {
  const HANDLE in = reinterpret_cast<HANDLE>(port_->PollHandle());
  const HANDLE out = reinterpret_cast<HANDLE>(port_->OutputWaitHandle());
  ASSERT_NE(port_->PollHandle(), kw::kNoWaitHandle);
  ASSERT_NE(port_->OutputWaitHandle(), kw::kNoWaitHandle);
  EXPECT_NE(in, out);
  uint8_t drain[256];
  uint32_t got = 0;
  ASSERT_TRUE(port_->Read(drain, sizeof drain, got));  // nothing waits: the wait is armed
  EXPECT_EQ(::WaitForSingleObject(in, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  uint32_t accepted = 0;
  ASSERT_TRUE(port_->WriteSome(bytes.data(), static_cast<uint32_t>(bytes.size()), accepted));
  ASSERT_EQ(accepted, bytes.size());
  EXPECT_EQ(::WaitForSingleObject(out, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_EQ(::WaitForSingleObject(in, 5000), static_cast<DWORD>(WAIT_OBJECT_0));  // the echo
  ASSERT_TRUE(WaitForInput(*port_, static_cast<uint32_t>(bytes.size())));
  std::vector<uint8_t> back(bytes.size());
  ASSERT_TRUE(port_->Read(back.data(), static_cast<uint32_t>(back.size()), got));
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(::WaitForSingleObject(in, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "still set after the read";
}
