// The HID layer on Windows: SetupAPI lists the interfaces of the HID class, hid.dll reads their
// attributes, strings and report lengths, and reports travel with overlapped ReadFile/WriteFile so
// that a read waits only as long as asked and closing can end it with CancelIoEx.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: the SetupAPI and HID headers build on it. MinGW's HID headers declare C
// functions without saying so.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <algorithm>
#include <vector>

#include "link/HidWin32.h"
#include "link/SerialPortWin32.h"

namespace kw {
namespace {

// The string buffer of the HidD_Get*String calls: 253 UTF-16 code units (506 bytes).
constexpr size_t kStringUnits = 253;

class Win32HidDevice final : public HidDevice {
 public:
  explicit Win32HidDevice(HANDLE h) : h_(h) {
    readOv_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    writeOv_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Win32HidDevice() override {
    CancelIo();
    ::CloseHandle(h_);
    if (readOv_.hEvent) ::CloseHandle(readOv_.hEvent);
    if (writeOv_.hEvent) ::CloseHandle(writeOv_.hEvent);
  }
  Win32HidDevice(const Win32HidDevice&) = delete;
  Win32HidDevice& operator=(const Win32HidDevice&) = delete;

  bool GetVendorId(uint16_t& vendorId) override {
    HIDD_ATTRIBUTES a{};
    a.Size = sizeof a;
    if (!HidD_GetAttributes(h_, &a)) return false;
    vendorId = a.VendorID;
    return true;
  }
  bool GetManufacturer(std::string& out) override { return String(HidD_GetManufacturerString, out); }
  bool GetSerialNumber(std::string& out) override { return String(HidD_GetSerialNumberString, out); }
  bool GetProduct(std::string& out) override { return String(HidD_GetProductString, out); }

  bool GetReportLengths(uint16_t& inputLength, uint16_t& outputLength) override {
    PHIDP_PREPARSED_DATA data = nullptr;
    if (!HidD_GetPreparsedData(h_, &data)) return false;
    HIDP_CAPS caps{};
    const bool ok = HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS;
    HidD_FreePreparsedData(data);
    if (!ok) return false;
    inputLength = caps.InputReportByteLength;
    outputLength = caps.OutputReportByteLength;
    return true;
  }

  bool Write(const uint8_t* report, size_t length) override {
    ::ResetEvent(writeOv_.hEvent);
    DWORD n = 0;
    if (!::WriteFile(h_, report, static_cast<DWORD>(length), &n, &writeOv_)) {
      if (::GetLastError() != ERROR_IO_PENDING) return false;
      if (!::GetOverlappedResult(h_, &writeOv_, &n, TRUE)) return false;
    }
    return n == length;
  }

  int Read(uint8_t* buf, size_t length, int timeoutMs) override {
    if (!reading_) {
      ::ResetEvent(readOv_.hEvent);
      readBuf_.assign(length, 0);
      DWORD n = 0;
      if (::ReadFile(h_, readBuf_.data(), static_cast<DWORD>(length), &n, &readOv_)) {
        return Take(buf, length, n);
      }
      if (::GetLastError() != ERROR_IO_PENDING) return -1;
      reading_ = true;
    }
    // A read that outlives the wait stays in flight and is collected by the next call, so that no
    // report is lost between calls.
    if (::WaitForSingleObject(readOv_.hEvent, static_cast<DWORD>(std::max(timeoutMs, 0))) != WAIT_OBJECT_0) {
      return 0;
    }
    reading_ = false;
    DWORD n = 0;
    if (!::GetOverlappedResult(h_, &readOv_, &n, FALSE)) return -1;
    return Take(buf, length, n);
  }

  void CancelIo() override {
    ::CancelIoEx(h_, nullptr);
    DWORD n = 0;
    if (reading_) ::GetOverlappedResult(h_, &readOv_, &n, TRUE);
    reading_ = false;
  }

 private:
  using StringCall = BOOLEAN(__stdcall*)(HANDLE, PVOID, ULONG);

  bool String(StringCall call, std::string& out) {
    wchar_t buf[kStringUnits] = {};
    if (!call(h_, buf, sizeof buf)) return false;
    out = HidStringFromBuffer(buf, kStringUnits);
    return true;
  }

  int Take(uint8_t* buf, size_t length, DWORD n) {
    const size_t count = std::min<size_t>(n, length);
    std::copy_n(readBuf_.data(), count, buf);
    return static_cast<int>(count);
  }

  HANDLE h_;
  OVERLAPPED readOv_{};
  OVERLAPPED writeOv_{};
  std::vector<uint8_t> readBuf_;
  bool reading_ = false;
};

class Win32HidBackend final : public HidBackend {
 public:
  // SetupAPI lists the interfaces; what they are is learnt by opening them.
  std::vector<HidListing> Enumerate() override {
    std::vector<HidListing> paths;
    GUID guid;
    HidD_GetHidGuid(&guid);
    const HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return paths;
    for (DWORD i = 0;; ++i) {
      SP_DEVICE_INTERFACE_DATA data{};
      data.cbSize = sizeof data;
      if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &data)) break;
      DWORD size = 0;
      ::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
      if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
      std::vector<unsigned char> storage(size);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      if (!::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) break;
      HidListing listing;
      listing.path = NarrowToUtf8(detail->DevicePath);
      paths.push_back(std::move(listing));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return paths;
  }

  std::unique_ptr<HidDevice> Open(const std::string& path) override {
    const HANDLE h = ::CreateFileW(WidenUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32HidDevice>(h);
  }
};

}  // namespace

std::string HidStringFromBuffer(const wchar_t* buffer, size_t units) {
  const wchar_t* end = std::find(buffer, buffer + units, L'\0');
  return NarrowToUtf8(std::wstring(buffer, end));
}

std::unique_ptr<HidBackend> MakeHidWin32Backend() { return std::make_unique<Win32HidBackend>(); }

std::unique_ptr<HidBackend> MakePlatformHidBackend() { return MakeHidWin32Backend(); }

}  // namespace kw
