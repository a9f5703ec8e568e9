// The serial port layer on pseudo-terminals: names and paths, line settings as the far side sees
// them, the data path, exclusive use, and a port that vanishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <fcntl.h>
#include <numeric>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "link/SerialPort.h"
#include "link/SerialPortPosix.h"
#include "support/PtyPair.h"

namespace {

using namespace std::chrono_literals;

// Waits until the port reports at least want bytes queued (the pty hands bytes over
// asynchronously).
uint32_t WaitQueued(kw::SerialPort& port, uint32_t want) {
  uint32_t n = 0;
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (port.BytesWaiting(n) && n < want && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  return n;
}

bool ExclusiveFlag(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  int excl = 0;
  ::ioctl(fd, TIOCGEXCL, &excl);
  ::close(fd);
  return excl != 0;
}

TEST(PortNameLess, NaturalOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"ttyS2", "ttyS10", true},
      {"ttyS10", "ttyS2", false},
      {"ttyS2", "ttyS2", false},
      {"ttyACM9", "ttyS0", true},     // prefix decides before the number
      {"ttyUSB0", "ttyS1", false},
      {"ttyS", "ttyS0", true},        // no number before any number
      {"ttyS01", "ttyS1", true},      // same value: a strict, consistent tie-break
      {"ttyS1", "ttyS01", false},
      {"ttyS3", "ttyS123456789012345678901234567890", true},  // far beyond any integer type
      {"/dev/pts/9", "/dev/pts/10", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kw::PortNameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  }

  std::vector<std::string> names = {"ttyUSB1", "ttyS10", "ttyS2", "ttyACM0", "ttyS1", "ttyUSB0"};
  std::sort(names.begin(), names.end(), kw::PortNameLess);
  EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS1", "ttyS2", "ttyS10", "ttyUSB0",
                                             "ttyUSB1"}));
}

TEST(SerialDevicePath, NamesAndPaths) {
  struct Case {
    std::string name;
    std::string path;
  };
  const Case cases[] = {
      {"ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/pts/3", "/dev/pts/3"},
      {"/tmp/link to port", "/tmp/link to port"},
      {"pts/3", ""},
      {"../ttyS0", ""},
      {"..", ""},
      {"", ""},
      {std::string("tty\0USB0", 8), ""},  // would otherwise be cut to "/dev/tty"
  };
  for (const Case& c : cases) EXPECT_EQ(kw::SerialDevicePath(c.name), c.path) << c.name;
}

// The system's port list on this machine: in natural order, each name once.
TEST(SerialPortCandidates, ListedInNaturalOrder) {
  const std::vector<std::string> real = kw::SerialPortCandidates();
  EXPECT_TRUE(std::is_sorted(real.begin(), real.end(), kw::PortNameLess));
  EXPECT_EQ(std::adjacent_find(real.begin(), real.end()), real.end());
}

// The list is built from the device list alone, and no port is opened for it. A child builds a
// device list of its own over /sys/class/tty and a /dev of plain files in a mount namespace of
// its own, and watches every open in that /dev.
TEST(SerialPortCandidates, ListsTerminalsWithADriverAndOpensNone) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Mounts made here stay in the child: private propagation first, or nothing is mounted.
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(errno == EPERM ? 20 : 10);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(11);
    if (::mount("kw-tty", "/sys/class/tty", "tmpfs", 0, nullptr) != 0) ::_exit(12);
    if (::mount("kw-dev", "/dev", "tmpfs", 0, nullptr) != 0) ::_exit(13);
    struct Entry {
      const char* name;
      const char* made;  // what /sys/class/tty/<name> holds
    };
    const Entry entries[] = {
        {"ttyUSB1", "device/driver"}, {"ttyS10", "device/driver"}, {"tty0", ""},
        {"ttyS2", "device/driver"},   {"ptmx", ""},                {"ttyS3", "device"},
        {"ttyACM0", "device/driver"}, {"console", ""},
    };
    for (const Entry& e : entries) {
      const std::string dir = std::string("/sys/class/tty/") + e.name;
      if (::mkdir(dir.c_str(), 0755) != 0) ::_exit(14);
      std::string sub = dir;
      for (const char* part : {"device", "driver"}) {
        if (std::string(e.made).find(part) == std::string::npos) break;
        sub += std::string("/") + part;
        if (::mkdir(sub.c_str(), 0755) != 0) ::_exit(15);
      }
      const int node = ::open((std::string("/dev/") + e.name).c_str(), O_CREAT | O_WRONLY, 0600);
      if (node < 0) ::_exit(16);
      ::close(node);
    }
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, "/dev", IN_OPEN | IN_ACCESS | IN_MODIFY) < 0) {
      ::_exit(17);
    }

    const std::vector<std::string> names = kw::SerialPortCandidates();

    int code = 0;
    if (names != std::vector<std::string>{"ttyACM0", "ttyS2", "ttyS10", "ttyUSB1"}) {
      code |= 1;
      for (const std::string& n : names) std::fprintf(stderr, "listed: %s\n", n.c_str());
    }
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(events + at);
      std::fprintf(stderr, "touched: /dev/%s\n", ev->len ? ev->name : "");
      code |= 2;
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 20) GTEST_SKIP() << "needs the right to make a mount namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10+: set-up failed, 1: wrong names or order, 2: a port was opened";
}

// The window's port list: every name once, in natural order; a port that opens is held through
// the pause and let go before the next name is tried; a refused one is not listed and not waited
// for. The probe is all the list has of a port: it can set nothing on it.
TEST(OpenablePorts, ProbesEachNameOnceAndHoldsOnlyThroughThePause) {
  std::vector<std::string> trace;
  int held = 0;
  struct RecordingProbe final : kw::PortProbe {
    RecordingProbe(std::vector<std::string>& t, int& h, std::string n) : trace(t), held(h), name(std::move(n)) {
      ++held;
    }
    ~RecordingProbe() override {
      --held;
      trace.push_back("close " + name);
    }
    std::vector<std::string>& trace;
    int& held;
    std::string name;
  };
  const kw::SerialPortProber prober = [&](const std::string& name) -> std::unique_ptr<kw::PortProbe> {
    if (name == "COM7") {
      trace.push_back("refused " + name);
      return nullptr;
    }
    trace.push_back("probe " + name);
    return std::make_unique<RecordingProbe>(trace, held, name);
  };
  const std::vector<std::string> listed =
      kw::OpenablePorts([] { return std::vector<std::string>{"COM10", "COM7", "COM2", "COM10", "COM2"}; }, prober,
                        [&] { trace.push_back("pause, held " + std::to_string(held)); });
  EXPECT_EQ(listed, (std::vector<std::string>{"COM2", "COM10"}));
  EXPECT_EQ(trace, (std::vector<std::string>{"probe COM2", "pause, held 1", "close COM2", "refused COM7",
                                             "probe COM10", "pause, held 1", "close COM10"}));
  EXPECT_EQ(held, 0);
}

// The real probe on pseudo-terminals: one open a port, and the port as it was, settings and
// exclusive mode alike; while the probe holds it nobody else takes it, and after it anyone may.
TEST(ProbeSerialPort, OpensOnceAndSetsNothing) {
  PtyPair free, held;
  ASSERT_TRUE(free.ok() && held.ok());
  // Settings no program would leave by chance: the probe must not put the pty's raw ones back
  // either.
  termios before{};
  ASSERT_EQ(::tcgetattr(free.master(), &before), 0);
  before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
  before.c_iflag |= IXON;
  ASSERT_EQ(::cfsetspeed(&before, B1200), 0);
  ASSERT_EQ(::tcsetattr(free.master(), TCSANOW, &before), 0);
  ASSERT_EQ(::tcgetattr(free.master(), &before), 0);

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, free.slavePath().c_str(), IN_OPEN | IN_MODIFY | IN_ATTRIB), 0);
  std::unique_ptr<kw::PortProbe> probe = kw::ProbeSerialPort(free.slavePath());
  ASSERT_TRUE(probe);
  alignas(inotify_event) char events[4096];
  std::vector<uint32_t> seen;
  for (ssize_t got = ::read(watch, events, sizeof events), at = 0; got > 0 && at < got;) {
    const auto* ev = reinterpret_cast<const inotify_event*>(events + at);
    seen.push_back(ev->mask);
    at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
  }
  ::close(watch);
  EXPECT_EQ(seen, std::vector<uint32_t>{IN_OPEN}) << "one open and nothing else";

  kw::OpenRefusal why = kw::OpenRefusal::None;
  EXPECT_EQ(kw::OpenSerialPort(free.slavePath(), &why), nullptr);
  EXPECT_EQ(why, kw::OpenRefusal::Busy);
  // No exclusive mode (it would outlive the probe on a pseudo-terminal): the lock alone keeps the
  // others out. Without root an open would be refused in exclusive mode; with root the flag shows.
  const int other = ::open(free.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(other, 0) << std::strerror(errno);
  int exclusive = 0;
  if (other >= 0) {
    EXPECT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    ::close(other);
  }
  EXPECT_EQ(exclusive, 0);
  termios during{};
  ASSERT_EQ(::tcgetattr(free.master(), &during), 0);
  EXPECT_EQ(std::memcmp(&during, &before, sizeof before), 0);
  probe.reset();
  termios after{};
  ASSERT_EQ(::tcgetattr(free.master(), &after), 0);
  EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
  EXPECT_NE(kw::OpenSerialPort(free.slavePath()), nullptr);

  // A port the link holds is refused.
  std::unique_ptr<kw::SerialPort> link = kw::OpenSerialPort(held.slavePath());
  ASSERT_TRUE(link);
  EXPECT_EQ(kw::ProbeSerialPort(held.slavePath()), nullptr);
  EXPECT_EQ(kw::ProbeSerialPort("/tmp/kw-no-such-port"), nullptr);
}

// Names that are no port, or a terminal that must never be taken over.
TEST(OpenSerialPort, RefusesWhatIsNoPort) {
  char dir[] = "/tmp/kw-serial-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/plain";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  const std::string link = std::string(dir) + "/tty-link";
  ASSERT_EQ(::symlink("/dev/tty", link.c_str()), 0);

  const char* names[] = {"", "kw-no-such-port", "pts/0", "null", "ptmx", "console",
                         file.c_str(), dir};
  for (const char* name : names) EXPECT_EQ(kw::OpenSerialPort(name), nullptr) << name;

  // The controlling terminal: only meaningful with one, so a child gets a pty as its own.
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    if (::setsid() < 0) ::_exit(10);
    const int ctty = ::open(pty.slavePath().c_str(), O_RDWR);
    if (ctty < 0 || ::ioctl(ctty, TIOCSCTTY, 0) != 0) ::_exit(11);
    const int plain = ::open("/dev/tty", O_RDWR | O_NOCTTY);  // the terminal is reachable
    if (plain < 0) ::_exit(12);
    ::close(plain);
    for (const std::string& name : {std::string("tty"), std::string("/dev/tty"), link}) {
      if (kw::OpenSerialPort(name) != nullptr) code |= 1;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10+: set-up failed, 1: the controlling terminal opened";

  ::unlink(link.c_str());
  ::unlink(file.c_str());
  ::rmdir(dir);
}

// Why a port was refused, as the front ends tell it. The terminals in use are pseudo-terminals
// of our own: one that a child's session has as its controlling terminal, and one that is a
// child's standard error.
TEST(OpenSerialPort, SaysWhyItRefuses) {
  char dir[] = "/tmp/kw-serial-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/plain";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));

  PtyPair controlling, free;
  ASSERT_TRUE(controlling.ok() && free.ok());
  // A session leader that holds the pty as its controlling terminal, as a shell does.
  auto leader = std::make_unique<SessionLeader>(controlling.slavePath());
  ASSERT_TRUE(leader->started());

  struct Case {
    std::string name;
    kw::OpenRefusal why;
  };
  const Case cases[] = {
      {"", kw::OpenRefusal::Missing},
      {"kw-no-such-port", kw::OpenRefusal::Missing},
      {"pts/0", kw::OpenRefusal::Missing},
      {"null", kw::OpenRefusal::NotSerial},
      {"/dev/null", kw::OpenRefusal::NotSerial},
      {"/dev/zero", kw::OpenRefusal::NotSerial},
      {"ptmx", kw::OpenRefusal::NotSerial},
      {"/dev/tty", kw::OpenRefusal::NotSerial},
      {file, kw::OpenRefusal::NotSerial},
      {dir, kw::OpenRefusal::NotSerial},
      {controlling.slavePath(), kw::OpenRefusal::TerminalInUse},
      {free.slavePath(), kw::OpenRefusal::None},
  };
  for (const Case& c : cases) {
    kw::OpenRefusal why = kw::OpenRefusal::Busy;
    const auto port = kw::OpenSerialPort(c.name, &why);
    EXPECT_EQ(why, c.why) << c.name;
    EXPECT_EQ(port != nullptr, c.why == kw::OpenRefusal::None) << c.name;
  }
  const termios before = [&] {
    termios t{};
    ::tcgetattr(controlling.master(), &t);
    return t;
  }();

  // Held: busy, whoever holds it.
  {
    auto holder = kw::OpenSerialPort(free.slavePath());
    ASSERT_NE(holder, nullptr);
    kw::OpenRefusal why = kw::OpenRefusal::None;
    EXPECT_EQ(kw::OpenSerialPort(free.slavePath(), &why), nullptr);
    EXPECT_EQ(why, kw::OpenRefusal::Busy);
  }
  leader.reset();
  // The refused terminal was never touched.
  termios after{};
  ASSERT_EQ(::tcgetattr(controlling.master(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);

  ::unlink(file.c_str());
  ::rmdir(dir);
}

// Our own standard streams, reached by their names or through /proc/self/fd, are never a port.
TEST(OpenSerialPort, RefusesOurOwnTerminal) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A terminal as standard error that is nobody's controlling terminal.
    const int t = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    if (t < 0 || ::dup2(t, STDERR_FILENO) < 0) ::_exit(10);
    int code = 0;
    for (const std::string& name : {pty.slavePath(), std::string("/proc/self/fd/2")}) {
      kw::OpenRefusal why = kw::OpenRefusal::None;
      if (kw::OpenSerialPort(name, &why) != nullptr || why != kw::OpenRefusal::TerminalInUse) code |= 1;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: set-up failed, 1: our own terminal was taken";
  EXPECT_NE(kw::OpenSerialPort(pty.slavePath()), nullptr) << "free again for the parent";
}

// Closing a port whose settings we changed puts back what it had: a terminal is never left raw
// at 9600 baud behind us. A port we only looked at is left alone.
TEST(OpenSerialPort, ClosingRestoresTheSettings) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  termios cooked{};
  ASSERT_EQ(::tcgetattr(pty.master(), &cooked), 0);
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_iflag |= ICRNL | IXON;
  cooked.c_oflag |= OPOST;
  ::cfsetispeed(&cooked, B38400);
  ::cfsetospeed(&cooked, B38400);
  ASSERT_EQ(::tcsetattr(pty.master(), TCSANOW, &cooked), 0);
  auto far = [&] {
    termios t{};
    EXPECT_EQ(::tcgetattr(pty.master(), &t), 0);
    return t;
  };

  for (const bool change : {true, false}) {
    SCOPED_TRACE(change ? "settings changed" : "settings only read");
    auto port = kw::OpenSerialPort(pty.slavePath());
    ASSERT_NE(port, nullptr);
    kw::LineSettings s;
    ASSERT_TRUE(port->GetState(s));
    if (change) {
      s.baudRate = 9600;
      s.stopBits = 2;
      ASSERT_TRUE(port->SetState(s));
      EXPECT_EQ(far().c_lflag & ICANON, 0u);
    }
    port.reset();
    const termios t = far();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), static_cast<tcflag_t>(ICRNL | IXON));
    EXPECT_TRUE(t.c_oflag & OPOST);
    EXPECT_EQ(::cfgetospeed(&t), B38400);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
  }
}

// Lock files as minicom and friends make them: a live pid in ASCII or in the old binary form
// marks the port held; a stale or unreadable one does not.
TEST(PortHeldByLockFile, LiveLockFilesOnly) {
  char dir[] = "/tmp/kw-lock-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const pid_t dead = [] {
    const pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
  }();
  const int self = static_cast<int>(::getpid());
  const std::string ascii = std::to_string(self);
  struct Case {
    const char* what;
    std::string name;      // the port as named
    std::string lockName;  // the lock file made (empty: none)
    std::string content;
    bool held;
  };
  const Case cases[] = {
      {"ASCII pid", "ttyKW0", "LCK..ttyKW0", std::string(10 - ascii.size(), ' ') + ascii + "\n", true},
      {"full path as named", "/dev/ttyKW1", "LCK..ttyKW1", ascii + "\n", true},
      {"binary pid", "ttyKW2", "LCK..ttyKW2", std::string(reinterpret_cast<const char*>(&self), sizeof self), true},
      {"stale pid", "ttyKW3", "LCK..ttyKW3", std::to_string(dead) + "\n", false},
      {"garbage", "ttyKW4", "LCK..ttyKW4", "hello\n", false},
      {"no lock file", "ttyKW5", "", "", false},
      {"another port's lock", "ttyKW6", "LCK..ttyKW60", ascii + "\n", false},
  };
  for (const Case& c : cases) {
    if (c.lockName.empty()) continue;
    const std::string path = std::string(dir) + "/" + c.lockName;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, c.content.data(), c.content.size()), static_cast<ssize_t>(c.content.size()));
    ::close(fd);
  }
  for (const Case& c : cases) {
    EXPECT_EQ(kw::PortHeldByLockFile(c.name, {"/nonexistent-kw", dir}), c.held) << c.what;
  }
  for (const Case& c : cases) {
    if (!c.lockName.empty()) ::unlink((std::string(dir) + "/" + c.lockName).c_str());
  }
  ::rmdir(dir);
}

kw::LineSettings LinkSettings() {
  kw::LineSettings s;
  s.baudRate = 9600;
  s.byteSize = 8;
  s.parity = 0;
  s.stopBits = 2;
  s.txContinueOnXoff = true;
  s.dtrControl = kw::DtrControl::Disable;
  s.rtsControl = kw::RtsControl::Enable;
  return s;
}

class PortOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    port = kw::OpenSerialPort(pty.slavePath());
    ASSERT_NE(port, nullptr);
  }
  termios FarSide() {
    termios t{};
    EXPECT_EQ(::tcgetattr(pty.master(), &t), 0);  // the master shows the slave's settings
    return t;
  }
  PtyPair pty;
  std::unique_ptr<kw::SerialPort> port;
};

TEST_F(PortOnPty, LinkSettingsAsTheLineSeesThem) {
  EXPECT_EQ(port->Path(), pty.slavePath());
  kw::LineSettings before;
  ASSERT_TRUE(port->GetState(before));
  ASSERT_TRUE(port->SetState(LinkSettings()));

  const termios t = FarSide();
  EXPECT_EQ(::cfgetispeed(&t), B9600);
  EXPECT_EQ(::cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | IGNBRK), 0u);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);

  kw::LineSettings after;
  ASSERT_TRUE(port->GetState(after));
  EXPECT_EQ(after.baudRate, 9600u);
  EXPECT_EQ(after.byteSize, 8);
  EXPECT_EQ(after.parity, 0);
  EXPECT_EQ(after.stopBits, 2);
  EXPECT_FALSE(after.outxCtsFlow || after.outX || after.inX || after.discardNull);
}

// Settings written and read back field for field. What the port cannot do is refused and leaves
// the line as it was: the layer refuses what no terminal does, and a pseudo-terminal itself
// keeps 8 data bits without parity whatever it is told.
TEST_F(PortOnPty, SettingsRoundTripAndRefusals) {
  struct Case {
    const char* what;
    uint32_t baud;
    uint8_t size, parity, stop;
    bool cts, outX, inX;
    bool accepted;
  };
  const Case cases[] = {
      {"9600 8N2", 9600, 8, 0, 2, false, false, false, true},
      {"115200 8N1 rts/cts", 115200, 8, 0, 0, true, false, false, true},
      {"19200 8N1 xon/xoff", 19200, 8, 0, 0, false, true, true, true},
      {"300 8N2", 300, 8, 0, 2, false, false, false, true},
      {"unknown rate", 12345, 8, 0, 2, false, false, false, false},
      {"nine data bits", 9600, 9, 0, 0, false, false, false, false},
      {"parity 5", 9600, 8, 5, 0, false, false, false, false},
      {"1.5 stop bits with 8 data bits", 9600, 8, 0, 1, false, false, false, false},
      {"7E1, kept at 8N by the device", 115200, 7, 2, 0, false, false, false, false},
      {"8O1, kept without parity by the device", 19200, 8, 1, 0, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kw::LineSettings s;
    s.baudRate = c.baud;
    s.byteSize = c.size;
    s.parity = c.parity;
    s.stopBits = c.stop;
    s.outxCtsFlow = c.cts;
    s.rtsControl = c.cts ? kw::RtsControl::Handshake : kw::RtsControl::Enable;
    s.outX = c.outX;
    s.inX = c.inX;
    ASSERT_TRUE(port->SetState(LinkSettings()));
    EXPECT_EQ(port->SetState(s), c.accepted);
    kw::LineSettings back;
    ASSERT_TRUE(port->GetState(back));
    const kw::LineSettings& expect = c.accepted ? s : LinkSettings();  // a refusal changes nothing
    EXPECT_EQ(back.baudRate, expect.baudRate);
    EXPECT_EQ(back.byteSize, expect.byteSize);
    EXPECT_EQ(back.parity, expect.parity);
    EXPECT_EQ(back.stopBits, expect.stopBits);
    EXPECT_EQ(back.outxCtsFlow, expect.outxCtsFlow);
    EXPECT_EQ(back.outX, expect.outX);
    EXPECT_EQ(back.inX, expect.inX);
  }
  kw::LineSettings dropNull = LinkSettings();
  dropNull.discardNull = true;
  EXPECT_FALSE(port->SetState(dropNull));
}

// Every byte value passes unchanged both ways: no NUL dropped, no CR/LF translation, no
// XON/XOFF or signal characters swallowed.
TEST_F(PortOnPty, BinaryRoundTrip) {
  ASSERT_TRUE(port->SetState(LinkSettings()));
  std::vector<uint8_t> all(256);
  std::iota(all.begin(), all.end(), 0);

  ASSERT_TRUE(pty.WriteMaster(all));
  ASSERT_EQ(WaitQueued(*port, 256), 256u);
  std::vector<uint8_t> in(257, 0);
  uint32_t got = 0;
  ASSERT_TRUE(port->Read(in.data(), 256, got));
  EXPECT_EQ(got, 256u);
  in.resize(got);
  EXPECT_EQ(in, all);

  uint32_t written = 0;
  ASSERT_TRUE(port->WriteSome(all.data(), 256, written));
  EXPECT_EQ(written, 256u);
  EXPECT_EQ(pty.ReadMaster(256), all);
}

// A read takes what is queued and never waits for more.
TEST_F(PortOnPty, ReadTakesOnlyWhatIsQueued) {
  ASSERT_TRUE(port->SetState(LinkSettings()));
  uint8_t buf[64] = {};
  uint32_t got = 99;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(port->Read(buf, sizeof buf, got));
  EXPECT_EQ(got, 0u);

  ASSERT_TRUE(pty.WriteMaster({'a', 'b', 'c'}));
  ASSERT_EQ(WaitQueued(*port, 3), 3u);
  ASSERT_TRUE(port->Read(buf, 2, got));  // less than queued
  EXPECT_EQ(got, 2u);
  ASSERT_TRUE(port->Read(buf + 2, sizeof buf - 2, got));  // more than queued
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// Writes never wait: on a line whose far end reads nothing, the port takes what fits, then less
// than asked, then nothing, and every call returns at once and reports no failure. What it
// reported as taken is exactly what the far end then receives.
TEST_F(PortOnPty, WriteSomeTakesWhatFitsAndNeverWaits) {
  ASSERT_TRUE(port->SetState(LinkSettings()));
  std::vector<uint8_t> sent;
  bool full = false;
  auto fill = std::async(std::launch::async, [&] {
    std::vector<uint8_t> chunk(4096);
    for (int i = 0; i < 1024 && !full; ++i) {  // 4 MiB: far beyond any terminal's buffer
      for (std::size_t k = 0; k < chunk.size(); ++k) {
        chunk[k] = static_cast<uint8_t>((sent.size() + k) * 7 + (sent.size() + k) / 251);
      }
      uint32_t accepted = 12345;
      if (!port->WriteSome(chunk.data(), static_cast<uint32_t>(chunk.size()), accepted)) return false;
      if (accepted > chunk.size()) return false;
      sent.insert(sent.end(), chunk.begin(), chunk.begin() + accepted);
      full = accepted < chunk.size();
    }
    // Full now: soon nothing more is taken, and that is no failure. (A pseudo-terminal moves
    // its buffer on in the background, so a little room may still open up first; what is taken
    // then counts as sent.)
    const uint8_t more[16] = {};
    for (int tries = 0; tries < 10000; ++tries) {
      uint32_t accepted = 12345;
      if (!port->WriteSome(more, sizeof more, accepted) || accepted > sizeof more) return false;
      if (accepted == 0) return true;
      sent.insert(sent.end(), more, more + accepted);
    }
    return false;
  });
  // A hang guard only: a write that waits for the reader never returns before it reads.
  if (fill.wait_for(10s) != std::future_status::ready) {
    pty.CloseMaster();  // lets a waiting write fail so the test can end
    fill.wait();
    FAIL() << "a write waited for the far end";
  }
  EXPECT_TRUE(fill.get()) << "a write failed, claimed more than asked, or took bytes when full";
  ASSERT_TRUE(full) << "4 MiB taken without the reader reading";
  EXPECT_GT(sent.size(), 0u);

  uint32_t queued = 0;
  EXPECT_TRUE(port->OutputQueued(queued));
  EXPECT_LE(queued, sent.size());

  // The far end reads: every byte reported as taken arrives, in order, and no other.
  const std::vector<uint8_t> arrived = pty.ReadMaster(sent.size(), 3s);
  EXPECT_EQ(arrived.size(), sent.size());
  EXPECT_TRUE(arrived == sent) << "the bytes that arrived differ from those reported as taken";
  EXPECT_TRUE(pty.ReadMaster(1, 100ms).empty()) << "more arrived than was reported as taken";
}

// What the window and the command line wait on: the handle shows input as it arrives.
TEST_F(PortOnPty, PollHandleShowsInput) {
  ASSERT_TRUE(port->SetState(LinkSettings()));
  ASSERT_GE(port->PollHandle(), 0);
  pollfd p{static_cast<int>(port->PollHandle()), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "readable with nothing sent";
  ASSERT_TRUE(pty.WriteMaster({'1'}));
  p.revents = 0;
  EXPECT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_TRUE(p.revents & POLLIN);
}

TEST_F(PortOnPty, PurgeDropsQueuedInput) {
  ASSERT_TRUE(port->SetState(LinkSettings()));
  ASSERT_TRUE(pty.WriteMaster({'s', 't', 'a', 'l', 'e'}));
  ASSERT_EQ(WaitQueued(*port, 5), 5u);
  ASSERT_TRUE(port->Purge());
  uint32_t n = 1;
  ASSERT_TRUE(port->BytesWaiting(n));
  EXPECT_EQ(n, 0u);

  ASSERT_TRUE(pty.WriteMaster({'1'}));  // the port still receives afterwards
  ASSERT_EQ(WaitQueued(*port, 1), 1u);
  uint8_t b = 0;
  uint32_t got = 0;
  ASSERT_TRUE(port->Read(&b, 1, got));
  EXPECT_EQ(b, '1');
}

// The adapter is pulled: every call reports failure or delivers nothing, none crashes or waits.
TEST_F(PortOnPty, VanishedPortFailsQuietly) {
  ASSERT_TRUE(port->SetState(LinkSettings()));
  ASSERT_TRUE(pty.WriteMaster({'x'}));
  ASSERT_EQ(WaitQueued(*port, 1), 1u);
  pty.CloseMaster();

  uint32_t n = 0;
  const bool waiting = port->BytesWaiting(n);
  EXPECT_TRUE(!waiting || n == 0);
  uint8_t buf[8] = {};
  uint32_t got = 0;
  const bool read = port->Read(buf, sizeof buf, got);
  EXPECT_TRUE(!read || got == 0);
  const uint8_t out[5] = {0xFF, 0x01, 0x02, 0x00, 0x03};
  uint32_t written = 0;
  EXPECT_FALSE(port->WriteSome(out, sizeof out, written));
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(port->Purge());
  port->CancelIo();
  port.reset();
}

// Who holds the port, and how the second attempt reaches it.
struct Holder {
  const char* what;
  bool byUs;           // held through OpenSerialPort, else a plain open by "another program"
  bool flockIt;        // the other program takes a flock
  bool exclusiveMode;  // the other program sets TIOCEXCL
  bool viaSymlink;     // the second attempt goes through a symlink to the slave
};

class Exclusive : public ::testing::TestWithParam<Holder> {};

TEST_P(Exclusive, SecondOpenRefusedWhileHeld) {
  const Holder& h = GetParam();
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  char dir[] = "/tmp/kw-serial-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/port";
  ASSERT_EQ(::symlink(pty.slavePath().c_str(), link.c_str()), 0);
  const std::string second = h.viaSymlink ? link : pty.slavePath();

  std::unique_ptr<kw::SerialPort> ours;
  int other = -1;
  if (h.byUs) {
    ours = kw::OpenSerialPort(pty.slavePath());
    ASSERT_NE(ours, nullptr);
  } else {
    other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    if (h.flockIt) {
      ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    }
    if (h.exclusiveMode) {
      ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    }
  }

  EXPECT_EQ(kw::OpenSerialPort(second), nullptr) << "opened while held";
  if (!h.byUs) {
    // The refused attempt left the other program's port as it was.
    int excl = -1;
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl != 0, h.exclusiveMode);
    if (h.exclusiveMode) ::ioctl(other, TIOCNXCL);
    ::close(other);
  }
  ours.reset();
  // Released: free again for everyone, and not left in exclusive mode.
  EXPECT_FALSE(ExclusiveFlag(pty.slavePath()));
  EXPECT_NE(kw::OpenSerialPort(second), nullptr) << "still refused after release";

  ::unlink(link.c_str());
  ::rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, Exclusive,
    ::testing::Values(Holder{"UsSamePath", true, false, false, false},
                      Holder{"UsViaSymlink", true, false, false, true},
                      Holder{"OtherFlock", false, true, false, false},
                      Holder{"OtherFlockViaSymlink", false, true, false, true},
                      Holder{"OtherExclusiveMode", false, false, true, false},
                      Holder{"OtherExclusiveModeViaSymlink", false, false, true, true}),
    [](const ::testing::TestParamInfo<Holder>& info) { return std::string(info.param.what); });

}  // namespace

// The modem lines as the device sees them, through a recorder (a pseudo-terminal has none): the
// link's settings drop DTR and raise RTS, reading them back says so, and closing puts back the
// lines the port had when it was opened.
TEST(ModemLines, SetReadAndPutBack) {
  struct Recorder final : kw::ModemLines {
    bool Set(int, unsigned lines, bool on) override {
      calls.push_back(std::string(on ? "raise" : "drop") + ((lines & kw::kLineDtr) ? " DTR" : "") +
                      ((lines & kw::kLineRts) ? " RTS" : ""));
      up = on ? (up | lines) : (up & ~lines);
      return true;
    }
    bool Get(int, unsigned& lines) override {
      lines = up;
      return true;
    }
    unsigned up = kw::kLineDtr | kw::kLineRts;  // as an adapter comes up
    std::vector<std::string> calls;
  } lines;
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto port = kw::OpenSerialPort(pty.slavePath(), nullptr, &lines);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetState(LinkSettings()));
  EXPECT_EQ(lines.up, kw::kLineRts);
  EXPECT_EQ(lines.calls, (std::vector<std::string>{"drop DTR", "raise RTS"}));
  kw::LineSettings now;
  ASSERT_TRUE(port->GetState(now));
  EXPECT_EQ(now.dtrControl, kw::DtrControl::Disable);
  EXPECT_EQ(now.rtsControl, kw::RtsControl::Enable);
  port.reset();
  EXPECT_EQ(lines.up, kw::kLineDtr | kw::kLineRts) << "closing puts the lines back";
}
