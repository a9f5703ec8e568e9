// The bootloader on a pseudo-terminal, driven from the slave side the way a host drives a serial
// port: announcement on configuration, a programming run, reset, hang-up and the paced line rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "PtySimulator.h"
#include "support/PtyPair.h"
#include "boot/Protocol.h"

namespace {

using namespace std::chrono_literals;
using kwsim::BootloaderCore;
using kwsim::Controller;
using kwsim::Generation;
using kwsim::PtyOptions;
using kwsim::PtySimulator;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
namespace proto = kw::proto;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

template <size_t N>
Bytes Key(uint8_t first, const std::array<uint8_t, N>& k) {
  Bytes out{first};
  out.insert(out.end(), k.begin(), k.end());
  return out;
}

// An Intel HEX file of `records` data records of 16 bytes, then the end-of-file record.
std::string MakeHex(int records) {
  std::string text;
  char part[8];
  for (int r = 0; r < records; ++r) {
    std::vector<uint8_t> rec = {16, static_cast<uint8_t>((r * 16) >> 8),
                                static_cast<uint8_t>(r * 16), 0};
    for (int i = 0; i < 16; ++i) rec.push_back(static_cast<uint8_t>(r + i));
    uint8_t sum = 0;
    for (uint8_t b : rec) sum = static_cast<uint8_t>(sum + b);
    rec.push_back(static_cast<uint8_t>(-sum));
    text += ':';
    for (uint8_t b : rec) {
      std::snprintf(part, sizeof part, "%02X", b);
      text += part;
    }
    text += "\r\n";
  }
  return text + ":00000001FF\r\n";
}

// The host end: the slave opened like a serial port.
class Host {
 public:
  explicit Host(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
  }
  ~Host() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  // Raw mode with the given speed and stop bits, then a purge, as a host does on opening.
  void Configure(speed_t speed, bool twoStopBits) {
    termios t{};
    ASSERT_EQ(::tcgetattr(fd_, &t), 0);
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (twoStopBits) {
      t.c_cflag |= CSTOPB;
    } else {
      t.c_cflag &= ~CSTOPB;
    }
    t.c_cflag |= CLOCAL | CREAD;
    ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &t), 0);
  }

  // As Kilnwise opens a port: a purge (what the last host left queued is dropped), then the
  // bootloader's settings.
  void PurgeAndConfigure() {
    ASSERT_EQ(::tcflush(fd_, TCIOFLUSH), 0);
    Configure(B9600, true);
  }

  // Reads until `count` bytes have come or the time is up.
  Bytes Read(size_t count, std::chrono::milliseconds timeout) {
    Bytes got;
    const auto end = Clock::now() + timeout;
    while (got.size() < count && Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      uint8_t buf[256];
      const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got.size()));
      if (n > 0) got.insert(got.end(), buf, buf + n);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    return got;
  }

  bool Write(const Bytes& bytes) {
    size_t done = 0;
    const auto end = Clock::now() + 10s;
    while (done < bytes.size() && Clock::now() < end) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 10);
      } else {
        return false;
      }
    }
    return done == bytes.size();
  }

 private:
  int fd_ = -1;
};

PtyOptions Options(Controller c, Generation g, bool paced = false) {
  PtyOptions o;
  o.config.controller = c;
  o.config.generation = g;
  o.paced = paced;
  return o;
}

TEST(PtySimulator, AnnouncesOnlyOnceTheHostHasConfiguredThePort) {
  PtySimulator sim(Options(Controller::Furnace, Generation::V2_0));
  ASSERT_TRUE(sim.Start());
  Host host(sim.SlavePath());

  // Opened and in raw mode, but not yet at the bootloader's settings: no announcement, which a
  // purge would throw away.
  host.Configure(B38400, false);
  EXPECT_EQ(host.Read(1, 150ms), Bytes{});
  host.Configure(B9600, false);
  EXPECT_EQ(host.Read(1, 150ms), Bytes{});
  EXPECT_EQ(sim.Announcements(), 0);

  host.PurgeAndConfigure();
  EXPECT_EQ(host.Read(1, 2s), B("1"));
  EXPECT_EQ(host.Read(1, 100ms), Bytes{});  // once only
  EXPECT_EQ(sim.Announcements(), 1);
}

// One host after another, each opening the port, configuring it, programming, and putting the
// settings back on close (as Kilnwise does): every one gets its announcement and its ')'.
TEST(PtySimulator, ServesOneHostAfterAnother) {
  PtySimulator sim(Options(Controller::Furnace, Generation::V1_0));
  ASSERT_TRUE(sim.Start());
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Host host(sim.SlavePath());
    host.PurgeAndConfigure();
    ASSERT_EQ(host.Read(1, 2s), B("0"));
    ASSERT_TRUE(host.Write({proto::kSelectFurnace}));
    ASSERT_EQ(host.Read(2, 2s), B("+:"));
    ASSERT_TRUE(host.Write(B(MakeHex(3))));
    ASSERT_EQ(host.Read(1, 2s), B(")"));
    EXPECT_EQ(sim.Completions(), run);
    host.Configure(B38400, false);  // the settings put back on close
    std::this_thread::sleep_for(50ms);
  }
}

// A host that gives up on a CRC error leaves a kilobyte queued for the paced bootloader; the next
// host opens the port at once, purges it and configures it. However little time passes between
// the two, the next host is noticed: the bootloader announces itself to it once the line has
// carried the last host's bytes.
TEST(PtySimulator, NoticesTheNextHostAfterACrcError) {
  PtyOptions o = Options(Controller::Furnace, Generation::V1_0, /*paced=*/true);
  o.config.faults.crcErrorAfterRecords = 2;
  PtySimulator sim(std::move(o));
  ASSERT_TRUE(sim.Start());
  for (int pair = 1; pair <= 3; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    {
      Host host(sim.SlavePath());
      host.PurgeAndConfigure();
      ASSERT_EQ(host.Read(1, 2s), B("0"));
      ASSERT_TRUE(host.Write({proto::kSelectFurnace}));
      ASSERT_EQ(host.Read(2, 2s), B("+:"));
      ASSERT_TRUE(host.Write(B(MakeHex(22))));  // about 1 KB: 1.1 s on the line
      ASSERT_EQ(host.Read(1, 2s), Bytes{proto::kCrcError});
      host.Configure(B38400, false);  // the settings put back on close
    }
    Host next(sim.SlavePath());
    next.PurgeAndConfigure();
    EXPECT_EQ(next.Read(1, 3s), B("0"));
  }
}

// A host sends the reset command and closes the port; the next opens, purges and configures it
// while the controller reboots. The announcement after the reboot reaches it, once only.
TEST(PtySimulator, HostThatOpensDuringTheRebootIsAnnouncedToOnce) {
  PtySimulator sim(Options(Controller::Furnace, Generation::V2_0));
  ASSERT_TRUE(sim.Start());
  for (int pair = 1; pair <= 3; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    {
      Host host(sim.SlavePath());
      host.PurgeAndConfigure();
      ASSERT_EQ(host.Read(1, 2s), B("1"));
      ASSERT_TRUE(host.Write(Bytes(proto::kResetCommand.begin(), proto::kResetCommand.end())));
      ASSERT_TRUE(sim.WaitFor([&](const BootloaderCore& c) { return c.Resets() == pair; }, 2s));
      host.Configure(B38400, false);  // the settings put back on close
    }
    Host next(sim.SlavePath());
    next.PurgeAndConfigure();
    EXPECT_EQ(next.Read(1, 2s), B("1"));
    EXPECT_EQ(next.Read(1, 300ms), Bytes{}) << "announced twice";
  }
}

TEST(PtySimulator, ProgrammingRunResetAndLink) {
  const std::string link = ::testing::TempDir() + "kw_sim_link_" + std::to_string(::getpid());
  PtyOptions o = Options(Controller::Console, Generation::V3_0);
  o.linkPath = link;
  PtySimulator sim(std::move(o));
  ASSERT_TRUE(sim.Start());

  char target[256] = {};
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), sim.SlavePath());
  {
    Host host(link);  // through the link, as a user would
    host.Configure(B9600, true);
    ASSERT_EQ(host.Read(1, 2s), B("3"));
    ASSERT_TRUE(host.Write({proto::kV3AnswerConsole}));
    EXPECT_EQ(host.Read(1, 150ms), Bytes{});
    ASSERT_TRUE(host.Write(Bytes(proto::kV3ConsoleKey.begin(), proto::kV3ConsoleKey.end())));
    ASSERT_EQ(host.Read(1, 2s), B("/"));

    const Bytes hex = B(MakeHex(4));
    ASSERT_TRUE(host.Write(hex));
    EXPECT_EQ(host.Read(1, 2s), B(")"));
    EXPECT_EQ(sim.Image(), hex);
    EXPECT_EQ(sim.Completions(), 1);

    // Programmed: the controller restarts into its bootloader and announces itself again, once.
    EXPECT_EQ(host.Read(1, 2s), B("3"));
    EXPECT_EQ(host.Read(1, 300ms), Bytes{});
    EXPECT_EQ(sim.State(), BootloaderCore::State::AwaitAnswer);
    EXPECT_EQ(sim.Image(), hex);  // kept until the next image begins

    // Reset: the bootloader reboots and announces again after a pause.
    const auto sent = Clock::now();
    ASSERT_TRUE(host.Write(Bytes(proto::kResetCommand.begin(), proto::kResetCommand.end())));
    EXPECT_EQ(host.Read(1, 2s), B("3"));
    const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    EXPECT_GE(pause.count(), 40);
    EXPECT_EQ(sim.Resets(), 1);
    EXPECT_EQ(sim.State(), BootloaderCore::State::AwaitAnswer);
  }
  // The host closed its end; the line is still there for the next opening.
  {
    Host host(sim.SlavePath());
    ASSERT_TRUE(host.Write({proto::kV3AnswerFurnace}));
    EXPECT_EQ(host.Read(1, 2s), Bytes{0x09});  // identification error
  }
  sim.Stop();
  struct stat st{};
  EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link outlived Stop";
}

TEST(PtySimulator, HangUpMakesTheHostsCallsFail) {
  PtyOptions o = Options(Controller::Furnace, Generation::V1_0);
  o.announceOnConfigure = false;
  o.config.faults.hangupAfterImageBytes = 10;
  PtySimulator sim(std::move(o));
  ASSERT_TRUE(sim.Start());
  Host host(sim.SlavePath());
  host.Configure(B9600, true);

  sim.AnnounceNow();
  ASSERT_EQ(host.Read(1, 2s), B("0"));
  ASSERT_TRUE(host.Write({proto::kSelectFurnace}));
  ASSERT_EQ(host.Read(2, 2s), B("+:"));
  const Bytes hex = B(MakeHex(3));
  host.Write(hex);
  ASSERT_TRUE(sim.WaitFor([&](const BootloaderCore&) { return sim.HungUp(); }, 2s));

  EXPECT_EQ(sim.Image(), Bytes(hex.begin(), hex.begin() + 10));
  uint8_t b = 0;
  errno = 0;
  EXPECT_LT(::write(host.fd(), &b, 1), 0) << "a write after the hang-up succeeded";
  EXPECT_EQ(errno, EIO);
  const ssize_t n = ::read(host.fd(), &b, 1);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << "read gave " << n;
}

// On a terminal that exists already (a USB serial gadget's, here a pseudo-terminal's slave that
// starts cooked and echoing): set raw, announced at once as at power-up, a whole run with nothing
// echoed, and a hang-up of that terminal ends the service.
TEST(PtySimulator, ServesOnAnExistingTerminal) {
  PtyPair line;
  ASSERT_TRUE(line.ok());
  termios cooked{};
  ASSERT_EQ(::tcgetattr(line.master(), &cooked), 0);
  cooked.c_lflag |= ECHO | ICANON | ISIG;
  cooked.c_iflag |= ICRNL;
  cooked.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(::tcsetattr(line.master(), TCSANOW, &cooked), 0);

  PtyOptions o = Options(Controller::Furnace, Generation::V1_0);
  o.ttyPath = line.slavePath();
  PtySimulator sim(std::move(o));
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  EXPECT_EQ(sim.SlavePath(), line.slavePath());
  EXPECT_EQ(line.ReadMaster(1), B("0")) << "no announcement at start";
  termios now{};
  ASSERT_EQ(::tcgetattr(line.master(), &now), 0);
  EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG), 0u) << "the terminal was not set raw";
  EXPECT_EQ(now.c_oflag & OPOST, 0u);

  ASSERT_TRUE(line.WriteMaster({proto::kSelectFurnace}));
  EXPECT_EQ(line.ReadMaster(2), B("+:"));
  const Bytes hex = B(MakeHex(3) + "\r\n");
  ASSERT_TRUE(line.WriteMaster(hex));
  EXPECT_EQ(line.ReadMaster(1), B(")"));
  EXPECT_TRUE(line.ReadMaster(1, 100ms).empty()) << "something came back: an echo?";
  EXPECT_EQ(sim.Image(), hex);

  line.CloseMaster();
  EXPECT_TRUE(sim.WaitFor([&](const BootloaderCore&) { return sim.HungUp(); }, 2s))
      << "the hang-up was not seen";
}

// A paced line never hands the bootloader a byte before its 11 bits could have crossed the line
// at 9600 baud. Each batch the simulator takes is timed as it reports it, and the count taken by
// then may lead a line clock started before the host's write by one byte and 1 ms of scheduling at
// most. Lagging is not checked: a loaded machine is slower, never faster.
TEST(PtySimulator, PacedLineIsNeverAheadOfTheLineClock) {
  constexpr double kLineBytesPerSecond = 9600.0 / 11;  // 1 start, 8 data and 2 stop bits
  struct Batch {
    Clock::time_point at;
    size_t bytes;
  };
  std::mutex mutex;
  std::vector<Batch> batches;
  PtyOptions o = Options(Controller::Furnace, Generation::V2_0, /*paced=*/true);
  o.observer = [&](const kwsim::PtyTraffic& t) {
    if (t.kind != kwsim::PtyTraffic::Kind::FromHost) return;
    const auto at = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    batches.push_back({at, t.bytes.size()});
  };
  PtySimulator sim(std::move(o));
  ASSERT_TRUE(sim.Start());
  Host host(sim.SlavePath());
  host.Configure(B9600, true);
  ASSERT_EQ(host.Read(1, 2s), B("1"));
  ASSERT_TRUE(host.Write(Key(proto::kSelectFurnace, proto::kV2FurnaceKey)));
  ASSERT_EQ(host.Read(2, 2s), B("+:"));

  const Bytes hex = B(MakeHex(44));  // 44 records of 45 bytes and the end: 1993 bytes
  {
    std::lock_guard<std::mutex> lock(mutex);
    batches.clear();
  }
  const auto start = Clock::now();
  ASSERT_TRUE(host.Write(hex));
  ASSERT_TRUE(sim.WaitFor([&](const BootloaderCore& c) { return c.Image().size() == hex.size(); },
                          15s));
  EXPECT_EQ(host.Read(1, 2s), B(")"));
  EXPECT_EQ(sim.Image(), hex);

  // The last batch is reported just after the image has grown.
  std::vector<Batch> taken;
  for (const auto end = Clock::now() + 2s; Clock::now() < end; std::this_thread::sleep_for(1ms)) {
    std::lock_guard<std::mutex> lock(mutex);
    taken = batches;
    size_t bytes = 0;
    for (const Batch& b : taken) bytes += b.bytes;
    if (bytes == hex.size()) break;
  }
  size_t total = 0;
  double lead = -1e9;  // most bytes taken ahead of the line clock
  for (const Batch& b : taken) {
    total += b.bytes;
    const double carried =
        kLineBytesPerSecond * std::chrono::duration<double>(b.at - start).count();
    lead = std::max(lead, static_cast<double>(total) - carried);
  }
  ASSERT_EQ(total, hex.size());
  const double seconds = std::chrono::duration<double>(taken.back().at - start).count();
  std::printf("paced reception: %zu bytes in %zu batches, %.3f s = %.0f bytes/s (line rate %.0f "
              "bytes/s); most ahead of the line clock: %.2f bytes\n",
              total, taken.size(), seconds, total / seconds, kLineBytesPerSecond, lead);
  EXPECT_LE(lead, 1.0 + kLineBytesPerSecond * 0.001);
}

}  // namespace
