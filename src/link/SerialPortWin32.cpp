// The serial port layer on Windows: COM ports through CreateFileW and a DCB.
//
// A port is opened exclusively (share mode 0): Windows refuses a second handle to a COM port
// while one is open. Arriving input sets an event (a pending WaitCommEvent), and so does the end
// of a write, so that a loop can wait on the port instead of looking at it again and again. Writes are overlapped: WriteSome hands one buffer to the driver and reports
// it as taken; OutputQueued counts it until the driver has finished it. Reads take only what
// ClearCommError reports as queued, so they never wait. The settings the port had when opened
// are put back when it is closed, once we changed them.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it builds on.
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "link/SerialPort.h"
#include "link/SerialPortWin32.h"
#include "text/Utf.h"

namespace kw {
namespace {

// The most one overlapped write carries.
constexpr uint32_t kWriteChunk = 4096;
// How long closing waits for a write still in the driver before it is abandoned.
constexpr DWORD kCloseDrainMs = 2000;
// A read of queued bytes finishes at once; this only guards against a driver that thinks not.
constexpr DWORD kReadGuardMs = 200;

void ToDcb(const LineSettings& s, DCB& d) {
  d.BaudRate = s.baudRate;
  d.ByteSize = s.byteSize;
  d.Parity = s.parity;
  d.StopBits = s.stopBits;
  d.fBinary = s.binary;
  d.fParity = s.parityCheck;
  d.fOutxCtsFlow = s.outxCtsFlow;
  d.fOutxDsrFlow = s.outxDsrFlow;
  d.fDtrControl = static_cast<DWORD>(s.dtrControl);
  d.fDsrSensitivity = s.dsrSensitivity;
  d.fTXContinueOnXoff = s.txContinueOnXoff;
  d.fOutX = s.outX;
  d.fInX = s.inX;
  d.fErrorChar = s.errorChar;
  d.fNull = s.discardNull;
  d.fRtsControl = static_cast<DWORD>(s.rtsControl);
  d.fAbortOnError = s.abortOnError;
}

LineSettings FromDcb(const DCB& d) {
  LineSettings s;
  s.baudRate = d.BaudRate;
  s.byteSize = d.ByteSize;
  s.parity = d.Parity;
  s.stopBits = d.StopBits;
  s.binary = d.fBinary;
  s.parityCheck = d.fParity;
  s.outxCtsFlow = d.fOutxCtsFlow;
  s.outxDsrFlow = d.fOutxDsrFlow;
  s.dtrControl = static_cast<DtrControl>(d.fDtrControl);
  s.dsrSensitivity = d.fDsrSensitivity;
  s.txContinueOnXoff = d.fTXContinueOnXoff;
  s.outX = d.fOutX;
  s.inX = d.fInX;
  s.errorChar = d.fErrorChar;
  s.discardNull = d.fNull;
  s.rtsControl = static_cast<RtsControl>(d.fRtsControl);
  s.abortOnError = d.fAbortOnError;
  return s;
}

HANDLE OpenPath(const std::string& path) {
  const Win32OpenParameters p = SerialOpenParameters();
  return ::CreateFileW(WidenUtf8(path).c_str(), p.access, p.shareMode, nullptr, p.creation,
                       p.flags, nullptr);
}

class Win32SerialPort final : public SerialPort {
 public:
  Win32SerialPort(HANDLE h, std::string path, const DCB& original)
      : h_(h), path_(std::move(path)), original_(original) {
    writeOv_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    readOv_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    commOv_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The driver keeps the time-outs of whoever had the port last: ours instead, theirs back on
    // closing.
    COMMTIMEOUTS ours{};
    LinkCommTimeouts(&ours);
    timeoutsChanged_ = ::GetCommTimeouts(h_, &originalTimeouts_) && ::SetCommTimeouts(h_, &ours);
    // Input is waited for through a pending WaitCommEvent: its event is set when a byte arrives.
    watching_ = commOv_.hEvent && ::SetCommMask(h_, EV_RXCHAR | EV_ERR) && ArmInputWait();
  }

  ~Win32SerialPort() override {
    if (commPending_) {
      ::SetCommMask(h_, 0);  // ends the pending wait
      DWORD n = 0;
      if (::WaitForSingleObject(commOv_.hEvent, kReadGuardMs) != WAIT_OBJECT_0) ::CancelIoEx(h_, &commOv_);
      ::GetOverlappedResult(h_, &commOv_, &n, TRUE);
    }
    if (writing_ && ::WaitForSingleObject(writeOv_.hEvent, kCloseDrainMs) != WAIT_OBJECT_0) {
      ::CancelIoEx(h_, &writeOv_);
    }
    EndWrite(true);
    if (settingsChanged_) {
      DCB d = original_;
      ::SetCommState(h_, &d);
    }
    if (timeoutsChanged_) ::SetCommTimeouts(h_, &originalTimeouts_);
    ::CloseHandle(h_);
    if (writeOv_.hEvent) ::CloseHandle(writeOv_.hEvent);
    if (readOv_.hEvent) ::CloseHandle(readOv_.hEvent);
    if (commOv_.hEvent) ::CloseHandle(commOv_.hEvent);
  }

  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  bool Purge() override { return ::PurgeComm(h_, PURGE_RXCLEAR | PURGE_TXCLEAR) != 0; }

  bool GetState(LineSettings& out) override {
    DCB d{};
    d.DCBlength = sizeof d;
    if (!::GetCommState(h_, &d)) return false;
    out = FromDcb(d);
    return true;
  }

  bool SetState(const LineSettings& in) override {
    // Every field the settings do not name keeps what the port has.
    DCB before{};
    before.DCBlength = sizeof before;
    if (!::GetCommState(h_, &before)) return false;
    DCB d = before;
    ToDcb(in, d);
    settingsChanged_ = true;
    if (!::SetCommState(h_, &d)) return false;
    // A driver may accept settings it cannot do: check the frame took effect, or put the line
    // back and report the refusal.
    DCB now{};
    now.DCBlength = sizeof now;
    if (!::GetCommState(h_, &now) || now.BaudRate != d.BaudRate || now.ByteSize != d.ByteSize ||
        now.Parity != d.Parity || now.StopBits != d.StopBits) {
      ::SetCommState(h_, &before);
      return false;
    }
    return true;
  }

  bool BytesWaiting(uint32_t& count) override {
    COMSTAT st{};
    DWORD errors = 0;
    if (!::ClearCommError(h_, &errors, &st)) return false;
    count = st.cbInQue;
    return true;
  }

  bool Read(uint8_t* buf, uint32_t count, uint32_t& got) override {
    const bool ok = ReadQueued(buf, count, got);
    // Whatever arrives from now on signals the input handle again.
    if (watching_) ArmInputWait();
    return ok;
  }

  bool ReadQueued(uint8_t* buf, uint32_t count, uint32_t& got) {
    got = 0;
    uint32_t waiting = 0;
    if (!BytesWaiting(waiting)) return false;
    const DWORD want = std::min(count, waiting);
    if (want == 0) return true;
    ::ResetEvent(readOv_.hEvent);
    readOv_.Offset = readOv_.OffsetHigh = 0;
    DWORD n = 0;
    if (!::ReadFile(h_, buf, want, &n, &readOv_)) {
      if (::GetLastError() != ERROR_IO_PENDING) return false;
      if (::WaitForSingleObject(readOv_.hEvent, kReadGuardMs) != WAIT_OBJECT_0) {
        ::CancelIoEx(h_, &readOv_);
      }
      if (!::GetOverlappedResult(h_, &readOv_, &n, TRUE) &&
          ::GetLastError() != ERROR_OPERATION_ABORTED) {
        return false;
      }
    }
    got = n;
    return true;
  }

  bool WriteSome(const uint8_t* buf, uint32_t count, uint32_t& accepted) override {
    accepted = 0;
    if (writing_) {
      if (!HasOverlappedIoCompleted(&writeOv_)) return true;  // the driver still has the last one
      if (!EndWrite(false)) return false;
    }
    if (count == 0) return true;
    const uint32_t n = std::min(count, kWriteChunk);
    writeBuf_.assign(buf, buf + n);
    if (!StartWrite()) return false;
    accepted = n;
    return true;
  }

  bool OutputQueued(uint32_t& count) override {
    COMSTAT st{};
    DWORD errors = 0;
    if (!::ClearCommError(h_, &errors, &st)) return false;
    count = st.cbOutQue;
    // A write the driver has not finished: Windows counts it in cbOutQue; a driver that copies it
    // into a buffer of its own only once there is room (Wine on a pseudo-terminal) does not.
    if (writing_ && !HasOverlappedIoCompleted(&writeOv_)) {
      count = std::max<uint32_t>(count, static_cast<uint32_t>(writeBuf_.size() - written_));
    }
    return true;
  }

  WaitHandle PollHandle() const override {
    return watching_ ? reinterpret_cast<WaitHandle>(commOv_.hEvent) : kNoWaitHandle;
  }
  // Set when the write in flight has finished, and so when the port takes more.
  WaitHandle OutputWaitHandle() const override {
    return writeOv_.hEvent ? reinterpret_cast<WaitHandle>(writeOv_.hEvent) : kNoWaitHandle;
  }

  void CancelIo() override {
    if (writing_) ::CancelIoEx(h_, &writeOv_);
    EndWrite(true);
  }

  std::string Path() const override { return path_; }

  HANDLE handle() const { return h_; }

 private:
  bool StartWrite() {
    ::ResetEvent(writeOv_.hEvent);
    writeOv_.Offset = writeOv_.OffsetHigh = 0;
    writing_ = true;
    DWORD n = 0;
    if (::WriteFile(h_, writeBuf_.data() + written_, static_cast<DWORD>(writeBuf_.size() - written_),
                    &n, &writeOv_)) {
      return true;  // finished at once; EndWrite collects it
    }
    if (::GetLastError() == ERROR_IO_PENDING) return true;
    writing_ = false;
    return false;
  }

  // Collects the write in flight (waiting for it when wait is true). A write cut short goes on
  // with its rest; one that finished having carried nothing is a failed write: its bytes were
  // reported as taken, so they are never dropped silently. (Closing abandons the rest.) False
  // when the write failed.
  bool EndWrite(bool wait) {
    while (writing_) {
      DWORD n = 0;
      const BOOL ok = ::GetOverlappedResult(h_, &writeOv_, &n, wait ? TRUE : FALSE);
      if (!ok && ::GetLastError() == ERROR_IO_INCOMPLETE) return true;
      writing_ = false;
      if (!ok) {
        writeBuf_.clear();
        written_ = 0;
        return wait;  // a cancelled write on closing is no failure
      }
      written_ += n;
      if (written_ >= writeBuf_.size() || wait) {
        writeBuf_.clear();
        written_ = 0;
        return true;
      }
      if (n == 0) {
        writeBuf_.clear();
        written_ = 0;
        return false;
      }
      if (!StartWrite()) return false;
      return true;
    }
    return true;
  }

  // Starts a wait for the next byte unless one is pending. Bytes already waiting signal the
  // handle at once, so that none is left unread between a read and the next wait.
  bool ArmInputWait() {
    if (commPending_) {
      if (!HasOverlappedIoCompleted(&commOv_)) return true;
      DWORD n = 0;
      ::GetOverlappedResult(h_, &commOv_, &n, FALSE);
      commPending_ = false;
    }
    commMask_ = 0;
    if (::WaitCommEvent(h_, &commMask_, &commOv_)) {
      ::SetEvent(commOv_.hEvent);
    } else if (::GetLastError() == ERROR_IO_PENDING) {
      commPending_ = true;
    } else {
      return false;
    }
    COMSTAT st{};
    DWORD errors = 0;
    if (::ClearCommError(h_, &errors, &st) && st.cbInQue > 0) ::SetEvent(commOv_.hEvent);
    return true;
  }

  HANDLE h_;
  std::string path_;
  DCB original_;
  bool settingsChanged_ = false;
  COMMTIMEOUTS originalTimeouts_{};
  bool timeoutsChanged_ = false;
  OVERLAPPED writeOv_{};
  OVERLAPPED readOv_{};
  OVERLAPPED commOv_{};
  DWORD commMask_ = 0;
  bool commPending_ = false;
  bool watching_ = false;
  std::vector<uint8_t> writeBuf_;
  size_t written_ = 0;
  bool writing_ = false;
};

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return i == a.size() && !b[i];
}

}  // namespace

void LineSettingsToDcb(const LineSettings& settings, void* dcb) { ToDcb(settings, *static_cast<DCB*>(dcb)); }

void LinkCommTimeouts(void* timeouts) {
  COMMTIMEOUTS& t = *static_cast<COMMTIMEOUTS*>(timeouts);
  t = {};
  t.ReadIntervalTimeout = MAXDWORD;  // with both totals 0: return at once with what is queued
  // Write totals 0: no time-out; the run's own limits (--timeout-done) watch a stalled port.
}

void* Win32SerialHandle(SerialPort& port) {
  auto* win32 = dynamic_cast<Win32SerialPort*>(&port);
  return win32 ? win32->handle() : nullptr;
}

Win32OpenParameters SerialOpenParameters() {
  return {GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED};
}

std::wstring WidenUtf8(const std::string& s) {
  const std::u16string utf16 = Utf16Of(s);
  return std::wstring(utf16.begin(), utf16.end());
}

std::string NarrowToUtf8(const std::wstring& w) {
  return Utf8Of(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// "COM3" -> "\\.\COM3" (the form that also reaches COM10 and above); a name already in the
// device namespace stays as typed. Other paths are no port.
std::string SerialDevicePath(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return {};
  if (name.rfind("\\\\.\\", 0) == 0) return name.size() > 4 ? name : std::string();
  if (name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..") return {};
  return "\\\\.\\" + name;
}

bool TerminalInUse(uint64_t) { return false; }

namespace {

// Opens a port as the link opens it (exclusively) and reads its settings, which tell a COM port
// from any other device; nothing is set on it. INVALID_HANDLE_VALUE with the reason on failure.
HANDLE OpenComPort(const std::string& name, OpenRefusal& reason, std::string& path, DCB& settings) {
  reason = OpenRefusal::None;
  path = SerialDevicePath(name);
  // Names that every Windows process may open but that are no port.
  for (const char* device : {"NUL", "CON", "CONIN$", "CONOUT$", "PRN", "AUX"}) {
    if (EqualsIgnoringCase(name, device)) {
      reason = OpenRefusal::NotSerial;
      return INVALID_HANDLE_VALUE;
    }
  }
  if (path.empty()) {
    reason = OpenRefusal::Missing;
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE h = OpenPath(path);
  if (h == INVALID_HANDLE_VALUE) {
    switch (::GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME: reason = OpenRefusal::Missing; break;
      // A COM port held by another handle answers "access denied".
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION: reason = OpenRefusal::Busy; break;
      default: reason = OpenRefusal::Failed; break;
    }
    return INVALID_HANDLE_VALUE;
  }
  settings = DCB{};
  settings.DCBlength = sizeof settings;
  if (::GetFileType(h) != FILE_TYPE_CHAR || !::GetCommState(h, &settings)) {
    ::CloseHandle(h);
    reason = OpenRefusal::NotSerial;
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// The probe only holds the handle: the time-outs, the event mask and the line stay as they were.
class Win32PortProbe final : public PortProbe {
 public:
  explicit Win32PortProbe(HANDLE h) : h_(h) {}
  ~Win32PortProbe() override { ::CloseHandle(h_); }
  Win32PortProbe(const Win32PortProbe&) = delete;
  Win32PortProbe& operator=(const Win32PortProbe&) = delete;

 private:
  const HANDLE h_;
};

// A REG_SZ value's text; a value stored without its terminating zero is taken whole.
std::wstring RegistryText(const std::vector<wchar_t>& data, DWORD bytes) {
  const size_t units = std::min<size_t>(bytes / sizeof(wchar_t), data.size());
  return std::wstring(data.data(), std::find(data.data(), data.data() + units, L'\0'));
}

// The Ports class's devices by the COM name each was given, with their friendly names.
std::map<std::wstring, std::wstring> PortFriendlyNames() {
  // The Ports (COM and LPT) device setup class.
  static const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
  std::map<std::wstring, std::wstring> names;
  const HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return names;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!::SetupDiEnumDeviceInfo(set, i, &info)) break;
    const HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) continue;
    std::vector<wchar_t> port(64);
    DWORD type = 0, bytes = static_cast<DWORD>(port.size() * sizeof(wchar_t));
    const bool named = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port.data()),
                                          &bytes) == ERROR_SUCCESS && type == REG_SZ;
    ::RegCloseKey(key);
    std::vector<wchar_t> friendly(256);
    DWORD friendlyBytes = 0;
    if (named && ::SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, &type,
                                                     reinterpret_cast<BYTE*>(friendly.data()),
                                                     static_cast<DWORD>(friendly.size() * sizeof(wchar_t)),
                                                     &friendlyBytes)) {
      names[RegistryText(port, bytes)] = RegistryText(friendly, friendlyBytes);
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return names;
}

}  // namespace

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name, OpenRefusal* why) {
  OpenRefusal ignored;
  OpenRefusal& reason = why ? *why : ignored;
  std::string path;
  DCB original{};
  const HANDLE h = OpenComPort(name, reason, path, original);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32SerialPort>(h, path, original);
}

std::unique_ptr<PortProbe> ProbeSerialPort(const std::string& name) {
  OpenRefusal reason;
  std::string path;
  DCB settings{};
  const HANDLE h = OpenComPort(name, reason, path, settings);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32PortProbe>(h);
}

// The window's list tries every number a COM port may have, as users of such lists expect,
// whether or not a driver entered the port in the registry.
std::vector<std::string> PortProbeNames() {
  std::vector<std::string> names;
  for (int i = 1; i <= 254; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "COM%i", i);
    names.push_back(name);
  }
  return names;
}

// The serial drivers enter each port they serve under HARDWARE\DEVICEMAP\SERIALCOMM, and
// SetupAPI knows the name Device Manager gives it. Nothing is opened: on Windows an open raises
// DTR (which resets a board wired for it), and a port held by another program is listed too.
std::vector<SerialPortListing> ListSerialPorts() {
  std::vector<SerialPortListing> ports;
  HKEY key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return ports;
  }
  const std::map<std::wstring, std::wstring> friendly = PortFriendlyNames();
  std::vector<wchar_t> valueName(16384), data(256);
  for (DWORD i = 0;; ++i) {
    DWORD nameUnits = static_cast<DWORD>(valueName.size());
    DWORD type = 0, bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LONG r = ::RegEnumValueW(key, i, valueName.data(), &nameUnits, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data.data()), &bytes);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::wstring name = RegistryText(data, bytes);
    if (name.empty()) continue;
    SerialPortListing port{NarrowToUtf8(name), {}};
    if (const auto f = friendly.find(name); f != friendly.end()) port.description = NarrowToUtf8(f->second);
    ports.push_back(std::move(port));
  }
  ::RegCloseKey(key);
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortListing& a, const SerialPortListing& b) { return PortNameLess(a.name, b.name); });
  return ports;
}

// Windows keeps no lock files: a port in use refuses the open.
bool PortHeldByLockFile(const std::string&, const std::vector<std::string>&) { return false; }

const std::vector<std::string>& DefaultPortLockDirs() {
  static const std::vector<std::string> none;
  return none;
}

}  // namespace kw
