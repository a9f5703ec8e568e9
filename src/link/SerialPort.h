// A thin serial port layer. The POSIX implementation lives in SerialPortPosix.cpp; a Win32 one
// (COM ports through CreateFileW and a DCB) implements the same interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/WaitHandle.h"

namespace kw {

enum class DtrControl : uint8_t { Disable = 0, Enable = 1, Handshake = 2 };
enum class RtsControl : uint8_t { Disable = 0, Enable = 1, Handshake = 2, Toggle = 3 };

// Line settings, field for field the part of a Win32 DCB that the link reads and writes.
struct LineSettings {
  uint32_t baudRate = 0;
  uint8_t byteSize = 8;
  uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
  bool binary = true;
  bool parityCheck = false;  // check parity of received bytes
  bool outxCtsFlow = false;
  bool outxDsrFlow = false;
  DtrControl dtrControl = DtrControl::Disable;
  bool dsrSensitivity = false;
  bool txContinueOnXoff = false;
  bool outX = false;
  bool inX = false;
  bool errorChar = false;
  bool discardNull = false;  // zero bytes dropped on input
  RtsControl rtsControl = RtsControl::Disable;
  bool abortOnError = false;
};

// One open port. Every call reports failure through its result; nothing throws.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Discards what waits in both directions.
  virtual bool Purge() = 0;
  virtual bool GetState(LineSettings& out) = 0;
  virtual bool SetState(const LineSettings& in) = 0;
  // Bytes received and waiting to be read; also clears a pending line error.
  virtual bool BytesWaiting(uint32_t& count) = 0;
  // Reads what is queued, up to count bytes, without waiting for more.
  virtual bool Read(uint8_t* buf, uint32_t count, uint32_t& got) = 0;
  // Writes what the port takes now, without waiting: accepted may be less than count (0 when
  // the port is full). False when the port failed.
  virtual bool WriteSome(const uint8_t* buf, uint32_t count, uint32_t& accepted) = 0;
  // Bytes the port has taken and not yet sent on the line.
  virtual bool OutputQueued(uint32_t& count) = 0;
  // A handle the caller can wait on for input (and on POSIX, where it is the port's file
  // descriptor, for room to write as well); kNoWaitHandle when there is none to wait on.
  virtual WaitHandle PollHandle() const = 0;
  // A handle that is ready when the port has room to write again.
  virtual WaitHandle OutputWaitHandle() const { return PollHandle(); }
  // Ends pending I/O before the port is closed.
  virtual void CancelIo() = 0;
  // The device path that was opened.
  virtual std::string Path() const = 0;
};

// The device path for a name as the user sees it: "ttyUSB0" -> "/dev/ttyUSB0"; an absolute
// path stays as typed. Returns an empty string for a name that cannot be a port.
std::string SerialDevicePath(const std::string& name);

// Why a port was not opened, so that the front ends can say it in one clear line.
enum class OpenRefusal : uint8_t {
  None,           // opened
  Missing,        // no such device, or a name that cannot be a port
  NotSerial,      // not a terminal, or a terminal that is never a port (/dev/tty, /dev/ptmx, ...)
  TerminalInUse,  // some session's controlling terminal, or one of our own standard streams
  NoAccess,       // the user may not open it
  Busy,           // another handle holds it
  Failed,         // any other failure of the system
};

// Opens a port for reading and writing, exclusively: refused while any other handle holds it.
// A terminal that a session uses (someone's shell, our own terminal) is refused as well, so it is
// never left raw. Returns null on failure, with the reason in *why when why is given. Closing a
// port whose settings were changed puts back the settings and modem lines it had when opened.
std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name, OpenRefusal* why = nullptr);

// Whether a terminal device (by its device number) is the controlling terminal of some session
// on this system, or one of this process's standard streams. Nothing is opened.
bool TerminalInUse(uint64_t device);

// A serial port as the system lists it, with the name the system gives the device where it does
// (Windows: Device Manager's, "USB-SERIAL CH340 (COM3)").
struct SerialPortListing {
  std::string name;  // as the user sees it: "ttyUSB0", "COM3"
  std::string description;
};
// The serial ports the system lists (Windows: the serial drivers' entries in the registry), in
// natural order. Nothing is opened.
std::vector<SerialPortListing> ListSerialPorts();
// Their names alone.
std::vector<std::string> SerialPortCandidates();
// Where a port list takes its names from; tests hand in their own.
using PortCandidateSource = std::function<std::vector<std::string>()>;
// How a link opens a port by name; tests hand in their own.
using SerialPortOpener = std::function<std::unique_ptr<SerialPort>(const std::string& name)>;

// Whether a UUCP-style lock file (LCK..ttyUSB0, as minicom, picocom and others make) in one of
// the directories names a live process. The port is not opened.
bool PortHeldByLockFile(const std::string& name, const std::vector<std::string>& lockDirs);
// Where such lock files are kept: /run/lock and /var/lock.
const std::vector<std::string>& DefaultPortLockDirs();

// Natural ascending order of port names: ttyS2 before ttyS10.
bool PortNameLess(const std::string& a, const std::string& b);

// The names a window's port list tries: on Windows COM1 to COM254, listed by the system or not;
// elsewhere the system's list (SerialPortCandidates).
std::vector<std::string> PortProbeNames();
// A port held open only to see that it opens: opened as the link opens it (exclusively, so a port
// that anyone holds is refused), with nothing set on it and nothing read or written. Let go when
// destroyed.
class PortProbe {
 public:
  virtual ~PortProbe() = default;
};
std::unique_ptr<PortProbe> ProbeSerialPort(const std::string& name);
// How a port list probes a port by name; tests hand in their own.
using SerialPortProber = std::function<std::unique_ptr<PortProbe>(const std::string& name)>;

// How long the port list holds each port it finds open.
inline constexpr std::chrono::milliseconds kPortProbePause{150};
// The port list as a window offers it: the candidates (null: PortProbeNames) in natural order,
// without repeats, each probed once (null: ProbeSerialPort) and kept if it opened; each port
// found is held for the pause (null: kPortProbePause) and let go before the next is tried.
std::vector<std::string> OpenablePorts(const PortCandidateSource& candidates, const SerialPortProber& prober,
                                       const std::function<void()>& pause);

}  // namespace kw
