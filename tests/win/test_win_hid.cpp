// The Windows HID back end as far as it runs without a USB device: enumeration, the strings'
// decoding, and reports over an overlapped handle (a named pipe in place of a device), whose
// pending read a close must end.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h: the device-change broadcasts and the HID class.
#include <dbt.h>
extern "C" {
#include <hidsdi.h>
}

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/HidWin32.h"

namespace {

using namespace std::chrono_literals;

TEST(Win32Hid, EnumerationListsWhatCanBeOpenedAndNeverCrashes) {
  const std::unique_ptr<kw::HidBackend> backend = kw::MakeHidWin32Backend();
  // Wine presents no USB HID device here; on Windows every path listed is a device path, and one
  // described has a manufacturer string.
  for (const kw::HidListing& l : backend->Enumerate()) {
    const std::string& path = l.path;
    EXPECT_EQ(path.rfind("\\\\?\\", 0), 0u) << path;
    if (!l.described) {
      EXPECT_EQ(l.vendorId, 0) << path;
    }
    backend->Open(path);  // may be refused (held by the system), never a crash
  }
  EXPECT_FALSE(backend->Open("\\\\?\\hid#no_such_device#0"));
}

// The HID watch windows of this process (programs running beside the test have their own).
std::vector<HWND> OurWatchWindows() {
  std::vector<HWND> windows;
  for (HWND w = nullptr; (w = ::FindWindowExW(HWND_MESSAGE, w, kw::kHidArrivalWatchClass, nullptr));) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(w, &process);
    if (process == ::GetCurrentProcessId()) windows.push_back(w);
  }
  return windows;
}

// Windows announces arriving devices to the windows that asked, as a message to each; the back
// end's watch window turns a HID interface that arrives into its event set and one change taken.
// Other broadcasts leave it alone. Two back ends in one process each keep a watch of their own.
TEST(Win32Hid, AnArrivingHidInterfaceSetsTheWatchAndNothingElseDoes) {
  std::unique_ptr<kw::HidBackend> backends[] = {kw::MakeHidWin32Backend(), kw::MakeHidWin32Backend()};
  for (const auto& backend : backends) {
    ASSERT_NE(backend->WatchHandle(), kw::kNoWaitHandle);
    EXPECT_EQ(::WaitForSingleObject(reinterpret_cast<HANDLE>(backend->WatchHandle()), 0),
              static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(backend->TakeWatchEvents());
  }
  const std::vector<HWND> windows = OurWatchWindows();
  ASSERT_EQ(windows.size(), 2u);

  GUID hid;
  HidD_GetHidGuid(&hid);
  const GUID ports = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
  const struct {
    const char* name;
    WPARAM what;
    const GUID* cls;
    bool wakes;
  } cases[] = {
      {"a HID interface arrives", DBT_DEVICEARRIVAL, &hid, true},
      {"a HID interface goes", DBT_DEVICEREMOVECOMPLETE, &hid, false},
      {"a serial port arrives", DBT_DEVICEARRIVAL, &ports, false},
      {"the device tree changed", DBT_DEVNODES_CHANGED, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DEV_BROADCAST_DEVICEINTERFACE_W b{};
    b.dbcc_size = sizeof b;
    b.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    if (c.cls) b.dbcc_classguid = *c.cls;
    for (HWND w : windows) ::SendMessageW(w, WM_DEVICECHANGE, c.what, c.cls ? reinterpret_cast<LPARAM>(&b) : 0);
    for (const auto& backend : backends) {
      const HANDLE event = reinterpret_cast<HANDLE>(backend->WatchHandle());
      EXPECT_EQ(::WaitForSingleObject(event, 0) == WAIT_OBJECT_0, c.wakes);
      EXPECT_EQ(backend->TakeWatchEvents(), c.wakes);
      EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
  }
  // A back end gone takes its watch window with it.
  backends[0].reset();
  EXPECT_EQ(OurWatchWindows().size(), 1u);
}

// A back end that is only asked for its list sets up no watch.
TEST(Win32Hid, ListingAloneSetsUpNoWatch) {
  const std::unique_ptr<kw::HidBackend> backend = kw::MakeHidWin32Backend();
  backend->Enumerate();
  EXPECT_FALSE(backend->TakeWatchEvents());
  EXPECT_TRUE(OurWatchWindows().empty());
}

// Identification learns nothing from what is no HID interface, and says so.
TEST(Win32Hid, IdentificationOfWhatAnswersNoHidCallsFails) {
  const std::string pipe = "\\\\.\\pipe\\kilnwise-hid-ident-" + std::to_string(::GetCurrentProcessId());
  const HANDLE server = ::CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 64, 64, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  for (const std::string& path : {pipe, std::string("\\\\?\\hid#no_such_device#0"), std::string("NUL")}) {
    kw::HidInterfaceId id;
    EXPECT_FALSE(kw::IdentifyHidInterface(path, id)) << path;
    EXPECT_EQ(id.manufacturer, "") << path;
  }
  ::CloseHandle(server);
}

TEST(Win32Hid, StringsEndAtTheFirstZeroUnit) {
  const struct {
    std::wstring buffer;
    std::string text;
  } cases[] = {
      {std::wstring(L"KORLIN\0stale", 12), "KORLIN"},
      {L"", ""},
      {std::wstring(L"\0KORLIN", 7), ""},
      {L"\u041F\u0435\u0447\u044C", "\xD0\x9F\xD0\xB5\xD1\x87\xD1\x8C"},  // Cyrillic "Pech"
      {L"KW0001", "KW0001"},  // no zero in the buffer: taken whole
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kw::HidStringFromBuffer(c.buffer.data(), c.buffer.size()), c.text);
  }
}

// How long these tests let a write wait for a device that does not take it.
constexpr int kTestWriteLimitMs = 500;

class PipeDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "\\\\.\\pipe\\kilnwise-hid-test-" + std::to_string(::GetCurrentProcessId());
    server_ = ::CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE);
    backend_ = kw::MakeHidWin32Backend(kTestWriteLimitMs);
    device_ = backend_->Open(name_);
    ASSERT_TRUE(device_);
  }
  void TearDown() override {
    device_.reset();
    if (server_ != INVALID_HANDLE_VALUE) ::CloseHandle(server_);
  }
  std::string name_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<kw::HidBackend> backend_;
  std::unique_ptr<kw::HidDevice> device_;
};

TEST_F(PipeDevice, ReportsTravelWholeBothWays) {
  const uint8_t report[8] = {1, 0xA5, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(device_->Write(report, sizeof report));
  uint8_t got[16] = {};
  DWORD n = 0;
  ASSERT_TRUE(::ReadFile(server_, got, sizeof got, &n, nullptr));
  EXPECT_EQ(std::string(got, got + n), std::string(report, report + sizeof report));

  const uint8_t answer[8] = {2, ':', 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(::WriteFile(server_, answer, sizeof answer, &n, nullptr));
  uint8_t in[8] = {};
  EXPECT_EQ(device_->Read(in, sizeof in, 5000), 8);
  EXPECT_EQ(in[1], ':');
}

TEST_F(PipeDevice, AReadOutlivingItsWaitDeliversLaterAndNothingIsLost) {
  uint8_t in[8] = {};
  EXPECT_EQ(device_->Read(in, sizeof in, 20), 0);
  const uint8_t answer[8] = {2, ')', 0, 0, 0, 0, 0, 0};
  DWORD n = 0;
  ASSERT_TRUE(::WriteFile(server_, answer, sizeof answer, &n, nullptr));
  EXPECT_EQ(device_->Read(in, sizeof in, 5000), 8);
  EXPECT_EQ(in[1], ')');
}

TEST_F(PipeDevice, ClosingEndsAReadThatWaits) {
  std::thread reader([this] {
    uint8_t in[8];
    device_->Read(in, sizeof in, 100000);  // no answer comes
  });
  std::this_thread::sleep_for(50ms);
  device_->CancelIo();  // as the link does before closing
  const auto start = std::chrono::steady_clock::now();
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // a hang guard only
  device_.reset();
}

// Runs call on a thread of its own and says whether it returned within limit; one that did not is
// released by closing the pipe's far end, so that a hang fails the test instead of stalling it.
template <typename Call>
bool ReturnsWithin(std::chrono::milliseconds limit, HANDLE& server, Call call) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    call();
    done = true;
  });
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  const bool inTime = done;
  if (!inTime) {
    ::CloseHandle(server);
    server = INVALID_HANDLE_VALUE;
  }
  t.join();
  return inTime;
}

// A device that never takes the report: the write is given up after its limit, and the device is
// still usable for reading afterwards.
TEST_F(PipeDevice, AWriteThatIsNeverTakenFailsAfterItsLimit) {
  const std::vector<uint8_t> report(64 * 1024, 0x5A);  // more than the pipe holds unread
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ReturnsWithin(std::chrono::milliseconds(kTestWriteLimitMs) + 3s, server_,
                            [&] { ok = device_->Write(report.data(), report.size()); }));
  EXPECT_FALSE(ok);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTestWriteLimitMs) - 50ms);
  if (server_ == INVALID_HANDLE_VALUE) return;
  const uint8_t answer[8] = {2, ':', 0, 0, 0, 0, 0, 0};
  DWORD n = 0;
  // The cancelled report may have partly arrived: what comes after it must still get through.
  std::vector<uint8_t> drain(128 * 1024);
  ::PeekNamedPipe(server_, nullptr, 0, nullptr, &n, nullptr);
  if (n > 0) ::ReadFile(server_, drain.data(), static_cast<DWORD>(drain.size()), &n, nullptr);
  ASSERT_TRUE(::WriteFile(server_, answer, sizeof answer, &n, nullptr));
  uint8_t in[8] = {};
  EXPECT_EQ(device_->Read(in, sizeof in, 5000), 8);
}

// A close that comes while the reader or writer is between two calls: the next call must not start
// an operation the close can no longer cancel, whatever time-out it asks for.
TEST_F(PipeDevice, AfterCloseBeganNoReadOrWriteWaits) {
  device_->CancelIo();
  const std::vector<uint8_t> report(64 * 1024, 0x5A);
  int got = 0;
  bool wrote = true;
  EXPECT_TRUE(ReturnsWithin(2s, server_, [&] {
    uint8_t in[8];
    got = device_->Read(in, sizeof in, 100000);
  }));
  EXPECT_EQ(got, -1);
  if (server_ == INVALID_HANDLE_VALUE) return;
  EXPECT_TRUE(ReturnsWithin(std::chrono::milliseconds(kTestWriteLimitMs) / 2, server_,
                            [&] { wrote = device_->Write(report.data(), report.size()); }));
  EXPECT_FALSE(wrote);
}

// A read waits in one thread while the close comes from another, as in the link, and the device is
// destroyed at once after the join: nothing hangs and nothing is touched after it is freed.
TEST_F(PipeDevice, ClosingFromAnotherThreadWhileReadsComeAndGo) {
  for (int round = 0; round < 20; ++round) {
    const std::string name = name_ + "-" + std::to_string(round);
    const HANDLE server = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 64, 64, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::unique_ptr<kw::HidDevice> device = backend_->Open(name);
    ASSERT_TRUE(device) << round;
    std::atomic<int> result{1};
    std::thread reader([&] {
      uint8_t in[8];
      int n = 0;
      while ((n = device->Read(in, sizeof in, 5)) == 0) {
      }
      result = n;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 7));
    const auto start = std::chrono::steady_clock::now();
    device->CancelIo();
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << round;
    EXPECT_EQ(result.load(), -1) << round;
    device.reset();
    ::CloseHandle(server);
  }
}

TEST_F(PipeDevice, ADeviceWithoutHidAttributesAnswersNothing) {
  uint16_t vendor = 0;
  std::string text;
  uint16_t inLength = 0, outLength = 0;
  EXPECT_FALSE(device_->GetVendorId(vendor));
  EXPECT_FALSE(device_->GetManufacturer(text));
  EXPECT_FALSE(device_->GetReportLengths(inLength, outLength));
}

}  // namespace
