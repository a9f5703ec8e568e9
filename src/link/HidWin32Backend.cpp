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
// After windows.h: the device-change broadcasts.
#include <dbt.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "link/HidWin32.h"
#include "link/SerialPortWin32.h"

namespace kw {
namespace {

// The string buffer of the HidD_Get*String calls: 253 UTF-16 code units (506 bytes).
constexpr size_t kStringUnits = 253;
// How long a cancelled operation is given to complete (it normally does at once).
constexpr DWORD kHidWin32CancelSettleMs = 1000;

using StringCall = BOOLEAN(__stdcall*)(HANDLE, PVOID, ULONG);

bool HidStringOf(HANDLE h, StringCall call, std::string& out) {
  wchar_t buf[kStringUnits] = {};
  if (!call(h, buf, sizeof buf)) return false;
  out = HidStringFromBuffer(buf, kStringUnits);
  return true;
}

bool HidVendorOf(HANDLE h, uint16_t& vendorId) {
  HIDD_ATTRIBUTES a{};
  a.Size = sizeof a;
  if (!HidD_GetAttributes(h, &a)) return false;
  vendorId = a.VendorID;
  return true;
}

class Win32HidDevice final : public HidDevice {
 public:
  Win32HidDevice(HANDLE h, DWORD writeLimitMs)
      : h_(h), writeLimitMs_(writeLimitMs), read_(std::make_unique<Io>()), write_(std::make_unique<Io>()) {}
  ~Win32HidDevice() override {
    // The link's threads have ended: a read still in flight is this thread's to collect. A buffer
    // and OVERLAPPED stay the kernel's until their operation completes, so those of one that a
    // driver never completes are left allocated rather than freed under it.
    CancelIo();
    if (reading_ && !Settle(read_->ov)) (void)read_.release();
    if (writeStuck_) (void)write_.release();
    ::CloseHandle(h_);
  }
  Win32HidDevice(const Win32HidDevice&) = delete;
  Win32HidDevice& operator=(const Win32HidDevice&) = delete;

  bool GetVendorId(uint16_t& vendorId) override { return HidVendorOf(h_, vendorId); }
  bool GetManufacturer(std::string& out) override { return HidStringOf(h_, HidD_GetManufacturerString, out); }
  bool GetSerialNumber(std::string& out) override { return HidStringOf(h_, HidD_GetSerialNumberString, out); }
  bool GetProduct(std::string& out) override { return HidStringOf(h_, HidD_GetProductString, out); }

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

  // A report the device does not take within the limit is cancelled and the write fails: a close
  // whose CancelIoEx came just before this WriteFile cannot leave the writer waiting for ever.
  bool Write(const uint8_t* report, size_t length) override {
    if (closing_.load() || writeStuck_) return false;
    write_->buf.assign(report, report + length);
    ::ResetEvent(write_->ov.hEvent);
    DWORD n = 0;
    if (!::WriteFile(h_, write_->buf.data(), static_cast<DWORD>(length), &n, &write_->ov)) {
      if (::GetLastError() != ERROR_IO_PENDING) return false;
      CancelIfClosing(write_->ov);
      if (::WaitForSingleObject(write_->ov.hEvent, writeLimitMs_) != WAIT_OBJECT_0) {
        ::CancelIoEx(h_, &write_->ov);
        writeStuck_ = !Settle(write_->ov);
        return false;
      }
      if (!::GetOverlappedResult(h_, &write_->ov, &n, FALSE)) return false;
    }
    return n == length;
  }

  int Read(uint8_t* buf, size_t length, int timeoutMs) override {
    if (!reading_) {
      if (closing_.load()) return -1;
      ::ResetEvent(read_->ov.hEvent);
      read_->buf.assign(length, 0);
      DWORD n = 0;
      if (::ReadFile(h_, read_->buf.data(), static_cast<DWORD>(length), &n, &read_->ov)) {
        return Take(buf, length, n);
      }
      if (::GetLastError() != ERROR_IO_PENDING) return -1;
      reading_ = true;
      CancelIfClosing(read_->ov);
    }
    // A read that outlives the wait stays in flight and is collected by the next call, so that no
    // report is lost between calls.
    if (::WaitForSingleObject(read_->ov.hEvent, static_cast<DWORD>(std::max(timeoutMs, 0))) != WAIT_OBJECT_0) {
      return 0;
    }
    reading_ = false;
    DWORD n = 0;
    if (!::GetOverlappedResult(h_, &read_->ov, &n, FALSE)) return -1;
    return Take(buf, length, n);
  }

  // Called from the closing thread while the link's reader and writer may be inside Read and
  // Write: it touches only the handle (CancelIoEx may be called from any thread) and an atomic
  // flag, which stops the next ReadFile or WriteFile from being started at all. The reader
  // collects its cancelled read itself.
  void CancelIo() override {
    closing_.store(true);
    ::CancelIoEx(h_, nullptr);
  }

 private:
  // A close whose CancelIoEx came between the check of closing_ and the start of this operation
  // did not cancel it: its flag, set before that CancelIoEx, is seen here, and the operation is
  // cancelled now.
  void CancelIfClosing(OVERLAPPED& ov) {
    if (closing_.load()) ::CancelIoEx(h_, &ov);
  }

  // Waits a bounded time for a cancelled operation to complete; false when it did not.
  bool Settle(OVERLAPPED& ov) {
    if (::WaitForSingleObject(ov.hEvent, kHidWin32CancelSettleMs) != WAIT_OBJECT_0) return false;
    DWORD n = 0;
    ::GetOverlappedResult(h_, &ov, &n, FALSE);
    return true;
  }

  int Take(uint8_t* buf, size_t length, DWORD n) {
    const size_t count = std::min<size_t>(n, length);
    std::copy_n(read_->buf.data(), count, buf);
    return static_cast<int>(count);
  }

  // One overlapped operation's OVERLAPPED, event and buffer.
  struct Io {
    Io() { ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Io() {
      if (ov.hEvent) ::CloseHandle(ov.hEvent);
    }
    Io(const Io&) = delete;
    Io& operator=(const Io&) = delete;
    OVERLAPPED ov{};
    std::vector<uint8_t> buf;
  };

  HANDLE h_;
  const DWORD writeLimitMs_;
  std::unique_ptr<Io> read_;
  std::unique_ptr<Io> write_;
  bool reading_ = false;     // the reader thread's own (and the destructor's, after it)
  bool writeStuck_ = false;  // the writer thread's own: a cancelled write never completed
  std::atomic<bool> closing_{false};
};

// Arrivals of HID interfaces, as Windows announces them to a window that registered for the HID
// interface class. A console program has no window of its own, so the watch keeps a message-only
// window on a thread of its own; each arrival is counted and sets an event that the program's
// loop waits on with its other handles.
class Win32HidArrivalWatch {
 public:
  Win32HidArrivalWatch() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!event_) return;
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ready) return;
    thread_ = std::thread([this, ready] { Run(ready); });
    ::WaitForSingleObject(ready, INFINITE);
    ::CloseHandle(ready);
  }
  ~Win32HidArrivalWatch() {
    if (const HWND w = window_.load()) ::PostMessageW(w, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
    if (event_) ::CloseHandle(event_);
  }
  Win32HidArrivalWatch(const Win32HidArrivalWatch&) = delete;
  Win32HidArrivalWatch& operator=(const Win32HidArrivalWatch&) = delete;

  // The event, or kNoWaitHandle when the watch could not be set up (discovery then looks again
  // at intervals).
  WaitHandle Handle() const {
    return window_.load() ? reinterpret_cast<WaitHandle>(event_) : kNoWaitHandle;
  }

  // The event is cleared before the count is taken: an arrival counted after the take sets it
  // again, so none is lost; one counted before it at worst wakes the loop once more for nothing.
  bool Take() {
    ::ResetEvent(event_);
    return arrivals_.exchange(0) > 0;
  }

 private:
  void Run(HANDLE ready) {
    const HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32HidArrivalWatch::WindowProc;
    wc.hInstance = module;
    wc.lpszClassName = kHidArrivalWatchClass;
    // Registered once a process; a second watch finds the class there already.
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      ::SetEvent(ready);
      return;
    }
    const HWND w = ::CreateWindowExW(0, kHidArrivalWatchClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                     nullptr, module, this);
    HDEVNOTIFY notify = nullptr;
    if (w) {
      DEV_BROADCAST_DEVICEINTERFACE_W filter{};
      filter.dbcc_size = sizeof filter;
      filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
      HidD_GetHidGuid(&filter.dbcc_classguid);
      notify = ::RegisterDeviceNotificationW(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
      if (notify) {
        window_.store(w);
      } else {
        ::DestroyWindow(w);
      }
    }
    ::SetEvent(ready);
    if (!notify) return;
    MSG m;
    while (::GetMessageW(&m, nullptr, 0, 0) > 0) ::DispatchMessageW(&m);
    ::UnregisterDeviceNotification(notify);
  }

  static LRESULT CALLBACK WindowProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32HidArrivalWatch*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
    switch (message) {
      case WM_DEVICECHANGE:
        if (self && wParam == DBT_DEVICEARRIVAL && IsHidInterface(lParam)) {
          self->arrivals_.fetch_add(1);
          ::SetEvent(self->event_);
        }
        return TRUE;
      case WM_CLOSE: ::DestroyWindow(w); return 0;
      case WM_DESTROY: ::PostQuitMessage(0); return 0;
      default: return ::DefWindowProcW(w, message, wParam, lParam);
    }
  }

  static bool IsHidInterface(LPARAM lParam) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) - sizeof(wchar_t)) {
      return false;
    }
    GUID hid;
    HidD_GetHidGuid(&hid);
    return IsEqualGUID(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header)->dbcc_classguid, hid);
  }

  HANDLE event_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<unsigned> arrivals_{0};
  std::thread thread_;
};

class Win32HidBackend final : public HidBackend {
 public:
  explicit Win32HidBackend(DWORD writeLimitMs) : writeLimitMs_(writeLimitMs) {}

  // The watch (a thread and its window) is set up when first asked for: a back end that only
  // lists, as --list's, never needs one.
  WaitHandle WatchHandle() override {
    if (!watch_) watch_ = std::make_unique<Win32HidArrivalWatch>();
    return watch_->Handle();
  }
  bool TakeWatchEvents() override { return watch_ && watch_->Take(); }

  // SetupAPI lists the interfaces; each is looked at through a handle opened with no access and
  // shared both ways, which a program holding the device does not block and which takes nothing
  // from it: HidD_GetAttributes and the strings answer on it.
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
      HidInterfaceId id;
      if (IdentifyHidInterface(listing.path, id)) {
        listing.described = true;
        listing.vendorId = id.vendorId;
        listing.manufacturer = id.manufacturer;
      }
      paths.push_back(std::move(listing));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return paths;
  }

  // The handle that Enumerate looks through (no access, shared both ways) answers every query
  // discovery makes, the report lengths included. Windows gives every user a HID interface that
  // is free: one that refuses to be opened for reports is held.
  std::unique_ptr<HidDevice> Describe(const std::string& path, bool& accessible) override {
    accessible = true;
    const HANDLE h = ::CreateFileW(WidenUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32HidDevice>(h, writeLimitMs_);
  }
  // For reports: read and write, and not shared, so that no other program talks to the
  // bootloader at the same time.
  std::unique_ptr<HidDevice> Open(const std::string& path) override {
    const HANDLE h = ::CreateFileW(WidenUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32HidDevice>(h, writeLimitMs_);
  }

 private:
  const DWORD writeLimitMs_;
  std::unique_ptr<Win32HidArrivalWatch> watch_;
};

}  // namespace

std::string HidStringFromBuffer(const wchar_t* buffer, size_t units) {
  const wchar_t* end = std::find(buffer, buffer + units, L'\0');
  return NarrowToUtf8(std::wstring(buffer, end));
}

bool IdentifyHidInterface(const std::string& path, HidInterfaceId& id) {
  const HANDLE h = ::CreateFileW(WidenUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = HidVendorOf(h, id.vendorId) && HidStringOf(h, HidD_GetManufacturerString, id.manufacturer);
  if (ok) {
    HidStringOf(h, HidD_GetProductString, id.product);
    HidStringOf(h, HidD_GetSerialNumberString, id.serialNumber);
  }
  ::CloseHandle(h);
  return ok;
}

std::unique_ptr<HidBackend> MakeHidWin32Backend(int writeLimitMs) {
  return std::make_unique<Win32HidBackend>(static_cast<DWORD>(std::max(writeLimitMs, 0)));
}

std::unique_ptr<HidBackend> MakePlatformHidBackend() { return MakeHidWin32Backend(); }

}  // namespace kw
