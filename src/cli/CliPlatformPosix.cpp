// The command line on POSIX systems: the signal pipe, the ports and HID devices as the system
// shows them, the record's file lock.
#include "cli/CliPlatform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <cstring>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include "cli/CliOptions.h"
#include "cli/CliSession.h"
#include "link/HidDevice.h"
#include "link/HidLink.h"
#include "link/SerialPort.h"

kw::WaitHandle CliInterruptHandle(const CliInterrupt* interrupt) {
  return interrupt ? interrupt->readFd : kw::kNoWaitHandle;
}

bool CliWrite(int stream, const std::string& utf8) {
  const char* p = utf8.data();
  size_t left = utf8.size();
  while (left > 0) {
    const ssize_t n = ::write(stream, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

CliRecord::~CliRecord() = default;

namespace {

// File systems whose files are the system's own, not storage: a record there is no record.
bool OnPseudoFileSystem([[maybe_unused]] int fd) {
#ifdef __linux__
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
#else
  return false;
#endif
}

}  // namespace

intptr_t CliRecord::OpenChecked(std::string& why) {
  refusedFirmware_ = false;
  // Non-blocking, so that a FIFO given by mistake is refused instead of waited on.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  struct stat firmware {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || OnPseudoFileSystem(fd)) {
    why = std::strerror(EINVAL);
  } else if (!firmware_.empty() && ::stat(firmware_.c_str(), &firmware) == 0 && firmware.st_dev == st.st_dev &&
             firmware.st_ino == st.st_ino) {
    refusedFirmware_ = true;
    why.clear();
  } else {
    ::fcntl(fd, F_SETFL, O_APPEND);
    return fd;
  }
  ::close(fd);
  return -1;
}

bool CliRecord::Open(const std::string& path, const std::string& firmware, std::string& why) {
  path_ = path;
  firmware_ = firmware;
  const intptr_t fd = OpenChecked(why);
  if (fd < 0) return false;
  ::close(static_cast<int>(fd));
  return true;
}

bool CliRecord::Append(const std::string& line, std::string& why) {
  const intptr_t handle = OpenChecked(why);
  if (handle < 0) return false;
  const int fd = static_cast<int>(handle);
  bool ok = false;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  struct stat before {};
  if (rc != 0 || ::fstat(fd, &before) != 0) {
    why = std::strerror(errno);
  } else {
    ssize_t n;
    do {
      n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(line.size())) {
      ok = ::fsync(fd) == 0;
      if (!ok) why = std::strerror(errno);
    } else {
      why = std::strerror(n < 0 ? errno : ENOSPC);
      // Whatever part of the line the file took is cut back, so that the next line starts on a
      // line of its own.
      if (n > 0 && ::ftruncate(fd, before.st_size) == 0) ::fsync(fd);
    }
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}

std::string CliHostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string CliUserName() {
  if (const passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

bool CliIsTerminal(int stream) { return ::isatty(stream) == 1; }

size_t CliTerminalWidth(int stream) {
  winsize ws{};
  return ::ioctl(stream, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

unsigned CliDefaultLanguage() { return CliLanguageFromEnvironment(); }

std::string CliHelpText(unsigned language) {
  return TextIn(CliTexts[kCliHelp], language) + TextIn(CliTexts[kCliHelpCommonOptions], language) +
         TextIn(CliTexts[kCliHelpEnd], language);
}

std::vector<std::string> CliArguments(int argc, char** argv) { return {argv, argv + argc}; }

bool CliSamePort(const std::string& a, const std::string& b) {
  auto resolved = [](const std::string& name) {
    std::string path = kw::SerialDevicePath(name);
    if (path.empty()) path = name;
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
  };
  if (a == b || resolved(a) == resolved(b)) return true;
  // The same device through another node (made with mknod): the same device number.
  struct stat sa {};
  struct stat sb {};
  auto device = [](const std::string& name, struct stat& st) {
    std::string path = kw::SerialDevicePath(name);
    if (path.empty()) path = name;
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
  };
  return device(a, sa) && device(b, sb) && sa.st_rdev == sb.st_rdev;
}

bool CliPortLooksUsable(const std::string& name, CliText& refusal) {
  const std::string path = kw::SerialDevicePath(name);
  struct stat st {};
  if (path.empty() && !name.empty() && name.find('\0') == std::string::npos) {
    // "./p1", "dev/ttyS0", "..": a relative path, whatever it points at.
    refusal = kCliPortRelative;
    return false;
  }
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    refusal = kCliPortMissing;
    return false;
  }
  if (!S_ISCHR(st.st_mode)) {
    refusal = kCliPortNotSerial;
    return false;
  }
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    refusal = kCliPortNoAccess;
    return false;
  }
  return true;
}

CliPortMark MarkListedPort(const std::string& name) {
  const std::string path = kw::SerialDevicePath(name);
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return CliPortMark::Absent;
  if (kw::TerminalInUse(st.st_rdev)) return CliPortMark::InUse;
  if (kw::PortHeldByLockFile(name, kw::DefaultPortLockDirs())) return CliPortMark::Locked;
  return CliPortMark::Free;
}

namespace {

// The one piece of state a signal handler can reach.
CliInterrupt* g_interrupt = nullptr;

// The asynchronous signals that end a process by default: the terminal closed (SIGHUP), Ctrl+C
// (SIGINT), Ctrl+\ (SIGQUIT), kill's default (SIGTERM), SIGUSR1, SIGUSR2 and an alarm (SIGALRM).
// Each asks the run to end: it does at once, wherever it waits, the port is put back as it was
// found, and the exit code is 128 + the signal's number. A second one of them ends the process at
// once. A hang-up often comes twice (from the kernel and from the shell that loses its terminal),
// so a further SIGHUP changes nothing.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM};
static_assert(SIGHUP == kCliSigHup && SIGINT == kCliSigInt && SIGQUIT == kCliSigQuit &&
              SIGUSR1 == kCliSigUsr1 && SIGUSR2 == kCliSigUsr2 && SIGPIPE == kCliSigPipe &&
              SIGALRM == kCliSigAlrm && SIGTERM == kCliSigTerm);

void OnSignal(int signal) {
  RaiseCliInterrupt(*g_interrupt, signal);
  if (signal != SIGHUP) std::signal(signal, SIG_DFL);
}

}  // namespace

// Nothing is opened while a run waits: hidraw keeps input reports per open file, so a look that
// opened the controller just as it announces itself after a restart would take the announcement
// with it; and another program's hold cannot be told by an open (hidraw has no exclusive open).
std::vector<CliHidPresence> SystemHidPresence() {
  const std::unique_ptr<kw::HidBackend> backend = kw::MakePlatformHidBackend();
  return CliHidPresenceOf(*backend, kw::HidLook::Describe);
}

void CliReadyProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  std::signal(SIGPIPE, SIG_IGN);  // a write to a closed pipe fails instead, and is answered there
}

void CliKeepSignalsFromThisThread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

void InstallCliInterrupt(CliInterrupt& interrupt) {
  g_interrupt = &interrupt;
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    interrupt.readFd = fds[0];
    interrupt.writeFd = fds[1];
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : kEndingSignals) {
    sigaction(signal, &sa, nullptr);
    sigaddset(&ending, signal);
  }
  // A mask inherited from the parent would keep them from ending the run.
  sigprocmask(SIG_UNBLOCK, &ending, nullptr);
  // A closed log pipe must not kill the run with the port held: the failed write ends it instead.
  std::signal(SIGPIPE, SIG_IGN);
}

void RaiseCliInterrupt(CliInterrupt& interrupt, int signal) {
  int none = 0;
  interrupt.signal.compare_exchange_strong(none, signal);
  if (interrupt.writeFd < 0) return;
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(interrupt.writeFd, &b, 1);
}
