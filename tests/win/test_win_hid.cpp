// The Windows HID back end as far as it runs without a USB device: enumeration, the strings'
// decoding, and reports over an overlapped handle (a named pipe in place of a device), whose
// pending read a close must end.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "link/HidWin32.h"

namespace {

using namespace std::chrono_literals;

TEST(Win32Hid, EnumerationListsWhatCanBeOpenedAndNeverCrashes) {
  const std::unique_ptr<kw::HidBackend> backend = kw::MakeHidWin32Backend();
  // Wine presents no USB HID device here; on Windows every path listed is a device path.
  for (const kw::HidListing& l : backend->Enumerate()) {
    const std::string& path = l.path;
    EXPECT_EQ(path.rfind("\\\\?\\", 0), 0u) << path;
    backend->Open(path);  // may be refused (held by the system), never a crash
  }
  EXPECT_EQ(backend->WatchHandle(), -1);
  EXPECT_FALSE(backend->Open("\\\\?\\hid#no_such_device#0"));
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

class PipeDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "\\\\.\\pipe\\kilnwise-hid-test-" + std::to_string(::GetCurrentProcessId());
    server_ = ::CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE);
    backend_ = kw::MakeHidWin32Backend();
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

TEST_F(PipeDevice, ADeviceWithoutHidAttributesAnswersNothing) {
  uint16_t vendor = 0;
  std::string text;
  uint16_t inLength = 0, outLength = 0;
  EXPECT_FALSE(device_->GetVendorId(vendor));
  EXPECT_FALSE(device_->GetManufacturer(text));
  EXPECT_FALSE(device_->GetReportLengths(inLength, outLength));
}

}  // namespace
