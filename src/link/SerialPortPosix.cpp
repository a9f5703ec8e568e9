// The serial port layer on POSIX terminals (termios).
//
// Exclusive use: a port is refused while another handle holds it. Three mechanisms work together
// because none covers every holder on its own:
//   - flock(LOCK_EX|LOCK_NB) on the device node: honoured by root as well, and by every path that
//     reaches the same node (symlinks, hard links); other terminal programs take it too;
//   - the terminal's exclusive mode (TIOCEXCL): the kernel refuses further opens by unprivileged
//     processes whatever node they use, but lets root through;
//   - so that root is kept out as well, a port already in exclusive mode when we open it is
//     refused: some other handle put it there.
// The lock is taken before exclusive mode is set, so a refused attempt leaves the holder's
// port untouched. Exclusive mode is switched off again when the port is closed: a
// pseudo-terminal keeps the flag after its last close, which would lock out other users.
//
// Terminals in use: a terminal that is the controlling terminal of some session (a shell's, or our
// own) or one of our standard streams is never taken, since setting it raw would take the user's
// terminal away. The kernel only answers TIOCGSID for the caller's own controlling terminal, so
// the sessions' terminals are read from /proc (field tty_nr of every process's stat), which
// needs no open of the device.
//
// Settings: the settings and modem lines a port had when it was opened are kept, and put back on
// close once we changed them.
#include "link/SerialPort.h"
#include "link/SerialPortPosix.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace kw {
namespace {

struct BaudEntry {
  speed_t code;
  uint32_t rate;
};

constexpr BaudEntry kBaudRates[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},
#ifdef B460800
    {B460800, 460800},
#endif
#ifdef B500000
    {B500000, 500000},   {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000},
    {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000},
    {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
#endif
};

bool SpeedCode(uint32_t rate, speed_t& code) {
  for (const BaudEntry& e : kBaudRates) {
    if (e.rate == rate) {
      code = e.code;
      return true;
    }
  }
  return false;
}

uint32_t SpeedRate(speed_t code) {
  for (const BaudEntry& e : kBaudRates) {
    if (e.code == code) return e.rate;
  }
  return 0;
}

// Devices that are terminals but never a port: the controlling terminal (/dev/tty), the system
// console and the pseudo-terminal multiplexer. "tty" is what the box shows on the way to
// "ttyUSB0"; opening it would reconfigure the user's own terminal.
bool IsReservedTerminal(dev_t dev) {
  return major(dev) == 5 && minor(dev) <= 2;
}

// A character device that the kernel files under a class other than tty (memory devices such as
// /dev/null, watchdogs, input devices) is no port; it is refused without being opened. Devices
// without an entry (pseudo-terminals) are left to the checks after the open.
bool KnownNotTerminal(dev_t dev) {
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", major(dev), minor(dev));
  char target[256] = {};
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string_view t(target, static_cast<std::size_t>(n));
  const std::size_t slash = t.rfind('/');
  return t.substr(slash == std::string_view::npos ? 0 : slash + 1) != "tty";
}

// The device number in field 7 (tty_nr) of /proc/<pid>/stat, 0 for none.
bool ReadControllingTerminal(const char* statPath, dev_t& tty) {
  const int fd = ::open(statPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  // The command name in parentheses may hold anything: the fields start after the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return false;
  char state = 0;
  int ppid = 0, pgrp = 0, session = 0;
  unsigned long long ttyNr = 0;
  if (std::sscanf(p + 1, " %c %d %d %d %llu", &state, &ppid, &pgrp, &session, &ttyNr) != 5) return false;
  tty = makedev((ttyNr >> 8) & 0xFFF, (ttyNr & 0xFF) | ((ttyNr >> 12) & 0xFFF00));
  return ttyNr != 0;
}

bool ControllingTerminalOfSomeSession(dev_t dev) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%.20s/stat", e->d_name);
    dev_t tty = 0;
    if (ReadControllingTerminal(path, tty) && tty == dev) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

bool OneOfOurStandardStreams(dev_t dev) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (::isatty(fd) && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == dev) return true;
  }
  return false;
}

bool ModemLinesNotApplicable(int err) { return err == ENOTTY || err == EINVAL; }

int SystemBits(unsigned lines) { return ((lines & kLineDtr) ? TIOCM_DTR : 0) | ((lines & kLineRts) ? TIOCM_RTS : 0); }

// The terminal's own modem lines. A device without any counts as success when they are set.
class SystemModemLines final : public ModemLines {
 public:
  bool Set(int fd, unsigned lines, bool on) override {
    int bits = SystemBits(lines);
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    return ModemLinesNotApplicable(errno);
  }
  bool Get(int fd, unsigned& lines) override {
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) != 0) return false;
    lines = ((bits & TIOCM_DTR) ? kLineDtr : 0u) | ((bits & TIOCM_RTS) ? kLineRts : 0u);
    return true;
  }
};

class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort(int fd, std::string path, ModemLines* lines)
      : fd_(fd), path_(std::move(path)), lines_(lines ? *lines : systemLines_) {
    haveOriginal_ = ::tcgetattr(fd_, &original_) == 0;
    haveOriginalLines_ = lines_.Get(fd_, originalLines_);
  }

  ~PosixSerialPort() override {
    // The port as we found it: settings first, then the modem lines, which a settings change
    // (HUPCL, a speed of 0) may have moved on the way.
    if (settingsChanged_ && haveOriginal_) ::tcsetattr(fd_, TCSANOW, &original_);
    if (linesChanged_ && haveOriginalLines_) {
      const unsigned both = kLineDtr | kLineRts;
      lines_.Set(fd_, originalLines_ & both, true);
      lines_.Set(fd_, ~originalLines_ & both, false);
    }
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also releases the flock
  }

  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  bool Purge() override { return ::tcflush(fd_, TCIOFLUSH) == 0; }

  bool GetState(LineSettings& out) override {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return false;
    LineSettings s;
    s.baudRate = SpeedRate(::cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
      case CS5: s.byteSize = 5; break;
      case CS6: s.byteSize = 6; break;
      case CS7: s.byteSize = 7; break;
      default: s.byteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB)) {
      s.parity = 0;
    } else if (t.c_cflag & CMSPAR) {
      s.parity = (t.c_cflag & PARODD) ? 3 : 4;
    } else {
      s.parity = (t.c_cflag & PARODD) ? 1 : 2;
    }
    if (t.c_cflag & CSTOPB) s.stopBits = (s.byteSize == 5) ? 1 : 2;
    s.binary = true;
    s.parityCheck = (t.c_iflag & INPCK) != 0;
    s.outxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
    s.outX = (t.c_iflag & IXON) != 0;
    s.inX = (t.c_iflag & IXOFF) != 0;
    s.txContinueOnXoff = !s.inX;
    unsigned lines = 0;
    const bool haveLines = lines_.Get(fd_, lines);
    s.dtrControl = (haveLines && (lines & kLineDtr)) ? DtrControl::Enable : DtrControl::Disable;
    if (s.outxCtsFlow) {
      s.rtsControl = RtsControl::Handshake;
    } else {
      s.rtsControl = (haveLines && (lines & kLineRts)) ? RtsControl::Enable : RtsControl::Disable;
    }
    out = s;
    return true;
  }

  bool SetState(const LineSettings& in) override {
    // What a terminal cannot do is refused rather than silently ignored.
    if (in.outxDsrFlow || in.dsrSensitivity || in.discardNull || in.errorChar ||
        in.abortOnError || in.dtrControl == DtrControl::Handshake ||
        in.rtsControl == RtsControl::Toggle || !in.binary) {
      return false;
    }
    speed_t speed{};
    if (!SpeedCode(in.baudRate, speed)) return false;
    tcflag_t size = 0;
    switch (in.byteSize) {
      case 5: size = CS5; break;
      case 6: size = CS6; break;
      case 7: size = CS7; break;
      case 8: size = CS8; break;
      default: return false;
    }
    tcflag_t parity = 0;
    switch (in.parity) {
      case 0: break;
      case 1: parity = PARENB | PARODD; break;
      case 2: parity = PARENB; break;
      case 3: parity = PARENB | CMSPAR | PARODD; break;
      case 4: parity = PARENB | CMSPAR; break;
      default: return false;
    }
    tcflag_t stop = 0;
    switch (in.stopBits) {
      case 0: break;
      case 1:  // one and a half: only with 5 data bits, where two stop bits mean 1.5
        if (in.byteSize != 5) return false;
        stop = CSTOPB;
        break;
      case 2:
        if (in.byteSize == 5) return false;
        stop = CSTOPB;
        break;
      default: return false;
    }

    termios before{};
    if (::tcgetattr(fd_, &before) != 0) return false;
    termios t = before;
    // Raw bytes: no echo, no line editing, no signals, no translation, no byte stripping. Break
    // and parity errors are not marked; a NUL byte is an ordinary byte.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | IMAXBEL | INPCK | IGNPAR);
#ifdef IUCLC
    t.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | size | parity | stop;
    if (in.parityCheck) t.c_iflag |= INPCK;
    if (in.outX) t.c_iflag |= IXON;
    if (in.inX) t.c_iflag |= IXOFF;
    if (in.outxCtsFlow || in.rtsControl == RtsControl::Handshake) t.c_cflag |= CRTSCTS;
    // Reads never wait: the link reads only what is already queued, and a read that found the
    // queue emptied (by a hang-up, say) must return at once instead of blocking the caller.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
    settingsChanged_ = true;  // even a refused call may have applied a part
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return false;

    // tcsetattr succeeds when any part was applied, and a device may keep settings it cannot do
    // (a pseudo-terminal stays at 8 bits without parity). Check the parts that matter took
    // effect; if not, put the line back as it was and report the refusal.
    termios now{};
    const tcflag_t frame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    if (::tcgetattr(fd_, &now) != 0 || (now.c_cflag & frame) != (t.c_cflag & frame) ||
        ::cfgetospeed(&now) != speed || ::cfgetispeed(&now) != speed ||
        (now.c_iflag & (IXON | IXOFF)) != (t.c_iflag & (IXON | IXOFF))) {
      ::tcsetattr(fd_, TCSANOW, &before);
      return false;
    }

    linesChanged_ = true;
    if (!lines_.Set(fd_, kLineDtr, in.dtrControl == DtrControl::Enable)) return false;
    if (in.rtsControl != RtsControl::Handshake &&
        !lines_.Set(fd_, kLineRts, in.rtsControl == RtsControl::Enable)) {
      return false;
    }
    return true;
  }

  bool BytesWaiting(uint32_t& count) override {
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return false;
    count = static_cast<uint32_t>(n);
    return true;
  }

  bool Read(uint8_t* buf, uint32_t count, uint32_t& got) override {
    got = 0;
    const uint32_t want = count;
    while (got < want) {
      const ssize_t n = ::read(fd_, buf + got, want - got);
      if (n > 0) {
        got += static_cast<uint32_t>(n);
      } else if (n == 0) {
        break;
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN) {
        break;
      } else {
        return false;
      }
    }
    return true;
  }

  bool WriteSome(const uint8_t* buf, uint32_t count, uint32_t& accepted) override {
    accepted = 0;
    while (accepted < count) {
      const ssize_t n = ::write(fd_, buf + accepted, count - accepted);
      if (n > 0) {
        accepted += static_cast<uint32_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;  // full for now
      } else {
        return false;
      }
    }
    return true;
  }

  bool OutputQueued(uint32_t& count) override {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return false;
    count = queued > 0 ? static_cast<uint32_t>(queued) : 0;
    return true;
  }

  WaitHandle PollHandle() const override { return fd_; }

  // Reads and writes never wait, so nothing can be pending when the port is about to close.
  void CancelIo() override {}

  std::string Path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
  SystemModemLines systemLines_;
  ModemLines& lines_;  // systemLines_, or a test's recorder
  termios original_{};
  unsigned originalLines_ = 0;
  bool haveOriginal_ = false;
  bool haveOriginalLines_ = false;
  bool settingsChanged_ = false;
  bool linesChanged_ = false;
};

}  // namespace

std::string SerialDevicePath(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return {};
  if (name.front() == '/') return name;
  if (name.find('/') != std::string::npos || name == "." || name == "..") return {};
  return "/dev/" + name;
}

bool TerminalInUse(uint64_t device) {
  const dev_t dev = static_cast<dev_t>(device);
  return OneOfOurStandardStreams(dev) || ControllingTerminalOfSomeSession(dev);
}

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name, OpenRefusal* why) {
  return OpenSerialPort(name, why, nullptr);
}

namespace {

// Opens a port for reading and writing, and holds its lock: a port that another handle holds
// (its lock, or its exclusive mode) is refused, and so is a terminal some session uses. Nothing is
// set on the port. -1 with the reason on failure.
int OpenLocked(const std::string& name, OpenRefusal& reason, std::string& path) {
  auto refuse = [&reason](OpenRefusal r, int fd = -1) {
    if (fd >= 0) ::close(fd);
    reason = r;
    return -1;
  };
  reason = OpenRefusal::None;
  path = SerialDevicePath(name);
  if (path.empty()) return refuse(OpenRefusal::Missing);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return refuse(errno == EACCES ? OpenRefusal::NoAccess : OpenRefusal::Missing);
  }
  if (!S_ISCHR(st.st_mode) || IsReservedTerminal(st.st_rdev) || KnownNotTerminal(st.st_rdev)) {
    return refuse(OpenRefusal::NotSerial);
  }
  if (TerminalInUse(st.st_rdev)) return refuse(OpenRefusal::TerminalInUse);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case EACCES:
      case EPERM: return refuse(OpenRefusal::NoAccess);
      case EBUSY: return refuse(OpenRefusal::Busy);
      case ENOENT:
      case ENXIO:
      case ENODEV: return refuse(OpenRefusal::Missing);
      default: return refuse(OpenRefusal::Failed);
    }
  }
  // The node may have been replaced between stat and open.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || IsReservedTerminal(opened.st_rdev) ||
      !::isatty(fd)) {
    return refuse(OpenRefusal::NotSerial, fd);
  }
  if (opened.st_rdev != st.st_rdev && TerminalInUse(opened.st_rdev)) {
    return refuse(OpenRefusal::TerminalInUse, fd);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(OpenRefusal::Busy, fd);
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return refuse(OpenRefusal::Busy, fd);
  return fd;
}

// The probe holds the port's lock, which keeps out every other opener that locks, this program's
// link included; closing lets go of it.
class PosixPortProbe final : public PortProbe {
 public:
  explicit PosixPortProbe(int fd) : fd_(fd) {}
  ~PosixPortProbe() override { ::close(fd_); }
  PosixPortProbe(const PosixPortProbe&) = delete;
  PosixPortProbe& operator=(const PosixPortProbe&) = delete;

 private:
  const int fd_;
};

}  // namespace

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name, OpenRefusal* why, ModemLines* lines) {
  OpenRefusal ignored;
  OpenRefusal& reason = why ? *why : ignored;
  std::string path;
  const int fd = OpenLocked(name, reason, path);
  if (fd < 0) return nullptr;
  if (::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    reason = OpenRefusal::Failed;
    return nullptr;
  }
  return std::make_unique<PosixSerialPort>(fd, path, lines);
}

std::unique_ptr<PortProbe> ProbeSerialPort(const std::string& name) {
  OpenRefusal reason;
  std::string path;
  const int fd = OpenLocked(name, reason, path);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixPortProbe>(fd);
}

std::vector<std::string> PortProbeNames() { return SerialPortCandidates(); }

std::vector<SerialPortListing> ListSerialPorts() {
  // Every tty the kernel ties to a device with a driver: UARTs, USB adapters, modems. Virtual
  // terminals and pseudo-terminals have none.
  std::vector<SerialPortListing> ports;
  DIR* dir = ::opendir("/sys/class/tty");
  if (!dir) return ports;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string driver = "/sys/class/tty/" + name + "/device/driver";
    struct stat st {};
    if (::stat(driver.c_str(), &st) == 0) ports.push_back({name, {}});
  }
  ::closedir(dir);
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortListing& a, const SerialPortListing& b) { return PortNameLess(a.name, b.name); });
  ports.erase(std::unique(ports.begin(), ports.end(),
                          [](const SerialPortListing& a, const SerialPortListing& b) { return a.name == b.name; }),
              ports.end());
  return ports;
}

bool PortHeldByLockFile(const std::string& name, const std::vector<std::string>& lockDirs) {
  const std::string path = SerialDevicePath(name);
  if (path.empty()) return false;
  const std::string base = path.substr(path.rfind('/') + 1);
  for (const std::string& dir : lockDirs) {
    const std::string lock = dir + "/LCK.." + base;
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    char buf[32] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    long pid = 0;
    if (n == static_cast<ssize_t>(sizeof(int))) {
      int binary = 0;  // the old binary form: the pid as an int
      std::memcpy(&binary, buf, sizeof binary);
      pid = binary;
    } else if (n > 0) {
      pid = std::strtol(buf, nullptr, 10);  // the usual form: ten columns of ASCII and a newline
    }
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) return true;
  }
  return false;
}

const std::vector<std::string>& DefaultPortLockDirs() {
  static const std::vector<std::string> dirs = {"/run/lock", "/var/lock"};
  return dirs;
}

}  // namespace kw
