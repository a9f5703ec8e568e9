#include "PtySimulator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "boot/Protocol.h"

namespace kwsim {

namespace {

using namespace std::chrono_literals;

constexpr auto kConfigPollInterval = 10ms;  // how often the slave's settings are looked at
constexpr auto kRebootPause = 50ms;         // from a reset command to the new announcement
constexpr auto kRestartPause = 200ms;       // from the completion ')' to the new announcement
constexpr auto kIdleWait = 10ms;            // longest wait for host bytes between other duties
constexpr size_t kPacedChunk = 8;           // bytes taken at a time on a paced line (~9 ms)
constexpr size_t kFreeChunk = 4096;
constexpr auto kLineIdleAfter = 20ms;       // a paced line with no byte for this long is idle

std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

PtySimulator::PtySimulator(PtyOptions options)
    : options_(std::move(options)), core_(options_.config) {}

PtySimulator::~PtySimulator() { Stop(); }

bool PtySimulator::Start(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    CloseFd(slave_);
    CloseFd(master_);
    return false;
  };
  if (thread_.joinable() || master_ >= 0) return fail("already started");

  if (OnExistingTty()) {
    master_ = ::open(options_.ttyPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0) return fail(ErrnoText(options_.ttyPath.c_str()));
    termios t{};
    if (::tcgetattr(master_, &t) != 0) return fail(ErrnoText("tcgetattr"));
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(master_, TCSANOW, &t) != 0) return fail(ErrnoText("tcsetattr"));
    ::tcflush(master_, TCIOFLUSH);  // what was echoed or typed before it was raw
    options_.announceOnConfigure = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slavePath_ = options_.ttyPath;
    }
    announceNow_ = true;  // powered up
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) return fail(ErrnoText("posix_openpt"));
  if (::grantpt(master_) != 0) return fail(ErrnoText("grantpt"));
  if (::unlockpt(master_) != 0) return fail(ErrnoText("unlockpt"));
  char name[256];
  if (::ptsname_r(master_, name, sizeof name) != 0) return fail(ErrnoText("ptsname_r"));

  slave_ = ::open(name, O_RDWR | O_NOCTTY);
  if (slave_ < 0) return fail(ErrnoText("open slave"));
  // Raw, so that nothing is echoed or translated before the host sets its own mode. The speed
  // stays at the pty's default and one stop bit, which the host's settings are told from.
  termios t{};
  if (::tcgetattr(slave_, &t) != 0) return fail(ErrnoText("tcgetattr"));
  ::cfmakeraw(&t);
  t.c_cflag &= ~CSTOPB;
  t.c_cflag |= CLOCAL | CREAD;
  if (::tcsetattr(slave_, TCSANOW, &t) != 0) return fail(ErrnoText("tcsetattr"));

  const int flags = ::fcntl(master_, F_GETFL);
  if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(ErrnoText("fcntl"));
  // Packet mode: a host's purge reaches the master as an event of its own, ahead of any bytes
  // still queued. A host purges the port right after opening it, so the purge tells of a new
  // host however long the last one's bytes keep the line busy. Those bytes stay: a real port's
  // close waits until they have left, so they reach the bootloader before the next host.
  int packet = 1;
  if (::ioctl(master_, TIOCPKT, &packet) != 0) return fail(ErrnoText("TIOCPKT"));

  if (!options_.linkPath.empty()) {
    struct stat st{};
    if (::lstat(options_.linkPath.c_str(), &st) == 0) {
      // A link left by an earlier run is replaced; anything else is not ours to remove.
      if (!S_ISLNK(st.st_mode)) return fail(options_.linkPath + " exists and is not a symlink");
      ::unlink(options_.linkPath.c_str());
    }
    if (::symlink(name, options_.linkPath.c_str()) != 0) return fail(ErrnoText("symlink"));
    linkMade_ = true;
  }

  {
    std::lock_guard<std::mutex> lock(mutex_);
    slavePath_ = name;
  }
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PtySimulator::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  CloseFd(slave_);
  CloseFd(master_);
  if (linkMade_) {
    struct stat st{};
    if (::lstat(options_.linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      ::unlink(options_.linkPath.c_str());
    linkMade_ = false;
  }
}

void PtySimulator::AnnounceNow() { announceNow_ = true; }

std::string PtySimulator::SlavePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slavePath_;
}

std::vector<uint8_t> PtySimulator::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.Received();
}

std::vector<uint8_t> PtySimulator::Image() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.Image();
}

BootloaderCore::State PtySimulator::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.state();
}

int PtySimulator::Resets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.Resets();
}

int PtySimulator::Announcements() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.Announcements();
}

int PtySimulator::Completions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.Completions();
}

bool PtySimulator::WaitFor(const std::function<bool(const BootloaderCore&)>& pred,
                           std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return pred(core_); });
}

// The host's settings as the slave holds them: 9600 baud with two stop bits.
bool PtySimulator::HostConfigured() const {
  termios t{};
  if (::tcgetattr(master_, &t) != 0) return false;
  return ::cfgetospeed(&t) == B9600 && (t.c_cflag & CSTOPB) != 0;
}

void PtySimulator::Notify(PtyTraffic::Kind kind, std::vector<uint8_t> bytes,
                          BootloaderCore::State state) {
  if (options_.observer) options_.observer(PtyTraffic{kind, std::move(bytes), state});
}

bool PtySimulator::WouldComplete(const uint8_t* bytes, size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (core_.state() != BootloaderCore::State::Image) return false;
  BootloaderCore trial = core_;
  trial.Receive(bytes, n);
  return trial.Completions() != core_.Completions();
}

void PtySimulator::SleepUntil(Clock::time_point t) {
  while (!stop_) {
    const auto now = Clock::now();
    if (now >= t) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(t - now, kIdleWait));
  }
}

void PtySimulator::DoAnnounce() {
  restartPending_ = false;  // whatever started this session, the restart has happened
  std::vector<uint8_t> out;
  BootloaderCore::State state;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    core_.Announce();
    out = core_.TakeOutput();
    state = core_.state();
  }
  changed_.notify_all();
  Notify(PtyTraffic::Kind::Announce, {}, state);
  WriteOut(out);
}

void PtySimulator::WriteOut(const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || master_ < 0) return;
  size_t done = 0;
  while (done < bytes.size() && !stop_) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(kIdleWait.count()));
    } else {
      break;  // the line is gone; the bootloader cannot tell
    }
  }
  BootloaderCore::State state;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state = core_.state();
  }
  Notify(PtyTraffic::Kind::ToHost, std::vector<uint8_t>(bytes.begin(), bytes.begin() + done),
         state);
}

void PtySimulator::HangUpLine() {
  // Closing the master hangs up the slave: the host's reads and writes fail from now on. The flag
  // is set first, so that a host that saw its write fail never finds it unset; both happen under
  // the lock, so that a test waiting for the hang-up (WaitFor) never finds the flag set while the
  // line still takes its writes.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hungUp_ = true;
    CloseFd(master_);
    CloseFd(slave_);
  }
  changed_.notify_all();
  Notify(PtyTraffic::Kind::HangUp, {}, State());
}

void PtySimulator::Process(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  size_t taken = 0;
  bool reset = false;
  bool hungUp = false;
  bool completed = false;
  BootloaderCore::State arrivedIn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    arrivedIn = core_.state();
    while (taken < bytes.size()) {
      const int resets = core_.Resets();
      const int completions = core_.Completions();
      core_.Receive(&bytes[taken], 1);
      ++taken;
      std::vector<uint8_t> o = core_.TakeOutput();
      if (core_.Resets() != resets) {
        heldOutput_ = std::move(o);
        reset = true;
        break;
      }
      out.insert(out.end(), o.begin(), o.end());
      if (core_.Completions() != completions) completed = true;
      if (core_.HungUp()) {
        hungUp = true;
        break;
      }
    }
  }
  changed_.notify_all();
  Notify(PtyTraffic::Kind::FromHost, std::vector<uint8_t>(bytes.begin(), bytes.begin() + taken),
         arrivedIn);
  WriteOut(out);
  if (completed) {
    restartPending_ = true;
    restartAt_ = Clock::now() + kRestartPause;
  }
  if (reset) {
    restartPending_ = false;  // the reset's own reboot announces
    heldInput_.assign(bytes.begin() + taken, bytes.end());
    rebooting_ = true;
    rebootEnd_ = Clock::now() + kRebootPause;
    Notify(PtyTraffic::Kind::Reset, {}, State());
  }
  if (hungUp) HangUpLine();
}

ssize_t PtySimulator::ReadHost(uint8_t* buf, size_t size) {
  if (OnExistingTty()) return ::read(master_, buf, std::min(size, kFreeChunk));
  // In packet mode each read brings either one status byte or a zero byte followed by data.
  uint8_t packet[1 + kFreeChunk];
  const ssize_t n = ::read(master_, packet, std::min(size, kFreeChunk) + 1);
  if (n <= 0) return n;
  if (packet[0] != TIOCPKT_DATA) {
    if (packet[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) hostPurged_ = true;
    return 0;
  }
  std::memcpy(buf, packet + 1, static_cast<size_t>(n - 1));
  return n - 1;
}

void PtySimulator::TakePendingPurges() {
  if (OnExistingTty()) return;  // no packet mode: a purge there is not seen
  // A status waiting to be read is always what the next read returns, ahead of any data.
  pollfd p{master_, POLLPRI, 0};
  while (master_ >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLPRI) != 0) {
    uint8_t b = 0;
    const ssize_t n = ReadHost(&b, 1);
    if (n < 0) return;
    if (n == 0) continue;
    // Data after all (no status was waiting): taken in as any other byte.
    if (rebooting_) {
      heldInput_.push_back(b);
    } else {
      Process({b});
    }
    return;
  }
}

void PtySimulator::Run() {
  const size_t chunk = options_.paced ? kPacedChunk : kFreeChunk;
  const auto byteTime = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / options_.lineBytesPerSecond));
  auto nextConfigCheck = Clock::now();
  Clock::time_point lineFree{};  // when the line has carried every byte taken so far
  bool queuedWhenFree = false;   // more bytes were waiting when the line became free
  std::vector<uint8_t> buf(chunk);

  while (!stop_ && master_ >= 0) {
    auto now = Clock::now();
    // A host that purged the port has just opened it: its configuration brings the announcement
    // once the last host's bytes are taken in, also when that host's settings never went back,
    // or went back while those bytes kept the look at the settings waiting. Purges are taken
    // before anything below is sent, so that what is sent after one is known to reach that host.
    TakePendingPurges();
    // What an earlier host wrote (a reset command just before it closed, say) is taken in before
    // a new configuration counts, so that the two cannot cross.
    pollfd pending{master_, POLLIN, 0};
    const bool inputPending = ::poll(&pending, 1, 0) > 0 && (pending.revents & POLLIN) != 0;
    if (hostPurged_ && !rebooting_) {
      hostPurged_ = false;
      configuredSeen_ = false;
      restartPending_ = false;  // the new host's configuration announces instead
    }
    if (options_.announceOnConfigure && now >= nextConfigCheck && !inputPending && heldInput_.empty()) {
      nextConfigCheck = now + kConfigPollInterval;
      const bool configured = HostConfigured();
      // While rebooting after a reset the controller is about to announce anyway, after the
      // host's purge: a second announcement would start a second session under the first.
      if (configured && !configuredSeen_ && !rebooting_) DoAnnounce();
      // The host closed the port (its settings went back) before the controller restarted: the
      // next host's configuration brings the announcement, after its purge.
      if (!configured && configuredSeen_) restartPending_ = false;
      configuredSeen_ = configured;
    }
    if (announceNow_.exchange(false)) DoAnnounce();
    if (restartPending_ && !rebooting_ && now >= restartAt_) {
      restartPending_ = false;
      DoAnnounce();
    }

    if (rebooting_) {
      if (now < rebootEnd_) {
        SleepUntil(std::min(rebootEnd_, now + kIdleWait));
        continue;
      }
      // The reboot is over: the announcement goes out, then the bytes that came after the reset.
      // It serves the host that is there now, one that opened the port or configured it during
      // the reboot too: its purge came before this announcement and asks for no other, nor does
      // its configuration.
      rebooting_ = false;
      TakePendingPurges();
      hostPurged_ = false;
      if (options_.announceOnConfigure) configuredSeen_ = HostConfigured();
      WriteOut(heldOutput_);
      heldOutput_.clear();
      std::vector<uint8_t> rest;
      rest.swap(heldInput_);
      if (!rest.empty()) Process(rest);
      continue;
    }

    pollfd p{master_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(kIdleWait.count()));
    if (OnExistingTty() && ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
        (p.revents & POLLIN) == 0) {
      HangUpLine();  // the terminal hung up: the cable was pulled
      break;
    }
    if (ready <= 0 || (p.revents & POLLIN) == 0) {
      // POLLHUP cannot come on a pseudo-terminal while our own slave descriptor is open;
      // anything else: wait again.
      continue;
    }
    const ssize_t n = ReadHost(buf.data(), buf.size());
    if (OnExistingTty() && (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))) {
      HangUpLine();
      break;
    }
    if (n <= 0) continue;
    if (options_.paced) {
      // Each byte is taken once its 11 bits could have crossed the line. Bytes that were already
      // waiting when the line became free follow the earlier ones without a gap, so that the
      // time spent between reads is not lost. Bytes written after that start when they are
      // read: never before the host wrote them, such as an answer to what is sent back below.
      now = Clock::now();
      const auto start = queuedWhenFree && now - lineFree < kLineIdleAfter ? lineFree : now;
      const auto arrival = start + byteTime * n;
      SleepUntil(arrival);
      lineFree = arrival;
      pollfd more{master_, POLLIN, 0};
      queuedWhenFree = ::poll(&more, 1, 0) > 0 && (more.revents & POLLIN) != 0;
    } else {
      // Taken at once, but a controller cannot confirm an image before the line has carried it:
      // the bytes that complete it are taken when the line would have delivered them.
      unpacedLineFree_ = std::max(Clock::now(), unpacedLineFree_) + byteTime * n;
      if (WouldComplete(buf.data(), static_cast<size_t>(n))) SleepUntil(unpacedLineFree_);
    }
    Process(std::vector<uint8_t>(buf.begin(), buf.begin() + n));
  }
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string s;
  char part[4];
  for (uint8_t b : bytes) {
    std::snprintf(part, sizeof part, "%02X", b);
    if (!s.empty()) s += ' ';
    s += part;
  }
  return s;
}

std::string DescribeCodes(const std::vector<uint8_t>& bytes) {
  std::string s;
  char part[8];
  for (uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    if (b == kw::proto::kIdentifyError) {
      s += "tab";
    } else if (b >= 0x20 && b < 0x7F) {
      std::snprintf(part, sizeof part, "'%c'", b);
      s += part;
    } else {
      std::snprintf(part, sizeof part, "0x%02X", b);
      s += part;
    }
  }
  return s;
}

}  // namespace kwsim
