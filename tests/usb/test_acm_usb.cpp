// kilnwise-cli over a real USB serial driver, inside the USB test guest: the bootloader is
// kilnwise-sim serving on a CDC-ACM gadget's /dev/ttyGS0, and the program opens the host side's
// /dev/ttyACM0 (cdc-acm: real termios, exclusivity, output queue and hang-up). Whole runs byte for
// byte, the adapter pulled mid-transfer and plugged back, the line settings as usbmon sees them
// go over the wire, and what TIOCOUTQ shows while the line is busy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Gadget.h"
#include "link/SerialLink.h"
#include "support/CliProcess.h"
#include "support/HexText.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kHostTty = "/dev/ttyACM0";

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool WaitFor(const std::string& path, bool present, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Exists(path) != present) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// kilnwise-sim on the gadget's terminal, as its own process: started when the controller is
// powered up, stopped (and its record of the image written) when Stop is called.
class SimProcess {
 public:
  SimProcess(const std::string& tty, const char* target, const char* generation,
             const std::string& record) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(KW_SIM_PROGRAM, KW_SIM_PROGRAM, "--tty", tty.c_str(), "--target", target,
              "--generation", generation, "--record", record.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~SimProcess() { Stop(); }
  int Stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// The control requests of the host's driver and its bulk-out transfers, as usbmon's text
// interface shows them while the watch lasts.
class UsbMonitor {
 public:
  UsbMonitor() {
    if (!Exists("/sys/kernel/debug/usb/usbmon")) ::mount("debugfs", "/sys/kernel/debug", "debugfs", 0, nullptr);
    fd_ = ::open("/sys/kernel/debug/usb/usbmon/0u", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    reader_ = std::thread([this] {
      char buf[4096];
      std::string partial;
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) continue;
        partial.append(buf, static_cast<size_t>(n));
        size_t nl;
        std::lock_guard<std::mutex> lock(mutex_);
        while ((nl = partial.find('\n')) != std::string::npos) {
          lines_.push_back(partial.substr(0, nl));
          partial.erase(0, nl + 1);
        }
      }
    });
  }
  ~UsbMonitor() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace

class AcmUsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kwsim::GadgetIdentity id;
    id.function = kwsim::GadgetFunction::Acm;
    id.name = "kwacm";
    id.product = "USB serial adapter";
    gadget = std::make_unique<kwsim::UsbHidGadget>(id);
    std::string error;
    ASSERT_TRUE(gadget->Create(&error)) << error;
    ASSERT_TRUE(WaitFor(kHostTty, true, 10s)) << kHostTty << " did not appear";
    ::mkdir("/run/tmp/acm", 0700);
  }
  void TearDown() override { gadget.reset(); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = "/run/tmp/acm/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  // Runs kilnwise-cli on the host side; the controller is powered up once the port is set.
  CliProcessResult Program(const std::string& file, const char* target, const char* generation,
                           const std::string& record, std::function<void(pid_t)> alsoAtStart = {}) {
    std::unique_ptr<SimProcess> sim;
    CliProcessSpec spec;
    spec.args = {"--lang", "en", "--port", kHostTty, "--target", target, "--timeout-id", "20", file};
    spec.triggerText = " status set";
    spec.trigger = [&](pid_t cli) {
      sim = std::make_unique<SimProcess>(gadget->DevicePath(), target, generation, record);
      if (alsoAtStart) alsoAtStart(cli);
    };
    spec.timeout = 120s;
    cliStartedAt = Clock::now();
    CliProcessResult r = RunCliProcess(KW_CLI_PROGRAM, spec);
    if (sim) simExit = sim->Stop();
    return r;
  }

  std::unique_ptr<kwsim::UsbHidGadget> gadget;
  int simExit = -1;
  Clock::time_point cliStartedAt;
};

// Whole runs over the real driver: a v2.0 furnace and a v3.0 console, the image byte for byte.
TEST_F(AcmUsbTest, WholeRunsByteForByte) {
  const struct {
    const char* target;
    const char* generation;
    const char* completed;
  } runs[] = {{"furnace", "2.0", " Furnace programming completed"},
              {"console", "3.0", " Console programming completed"}};
  const std::string image = kwtest::HexImage(60);  // about 2.6 KB: 3 s on the line
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.target) + " " + run.generation);
    const std::string file = Write(std::string(run.target).substr(0, 4) + ".hex", image);
    const std::string record = "/run/tmp/acm/received-" + std::string(run.target);
    const CliProcessResult r = Program(file, run.target, run.generation, record);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(" Data sending succeeded"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(run.completed), std::string::npos) << r.err;
    EXPECT_EQ(simExit, 0);
    EXPECT_EQ(ReadFile(record), image) << "the image as the bootloader took it in";
    std::printf("[   INFO   ] %s v%s: %zu bytes in %.1f s (emulated CPU)\n", run.target,
                run.generation, image.size(), r.seconds);
  }
}

// The adapter pulled mid-transfer: the run says the data were not sent and ends with exit 6,
// without waiting; the port is let go (the adapter comes back under the same name), and the next
// run works.
TEST_F(AcmUsbTest, AdapterPulledMidTransferThenPluggedBack) {
  const std::string image = kwtest::HexImage(500);  // about 22 KB: 25 s on the line
  const std::string file = Write("furn_big.hex", image);
  Clock::time_point pulledAt{};
  std::thread puller;
  const CliProcessResult r =
      Program(file, "furnace", "2.0", "/run/tmp/acm/pulled", [&](pid_t) {
        puller = std::thread([&] {
          std::this_thread::sleep_for(4s);  // identified, answered, some KB under way
          pulledAt = Clock::now();
          gadget->Unplug();
        });
      });
  if (puller.joinable()) puller.join();
  const auto exitedAt = cliStartedAt + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(r.seconds));
  ASSERT_NE(pulledAt, Clock::time_point{});
  const double ms = std::chrono::duration<double, std::milli>(exitedAt - pulledAt).count();
  std::printf("[   INFO   ] unbind to exit: %.0f ms (emulated CPU)\n", ms);
  EXPECT_LT(ms, 20000) << "kilnwise-cli waited on a pulled adapter";
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_NE(r.err.find(" Data not sent. "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(" Data sending succeeded"), std::string::npos) << r.err;
  const std::string got = ReadFile("/run/tmp/acm/pulled");
  EXPECT_GT(got.size(), 0u) << "the adapter was pulled before the transfer began";
  EXPECT_LT(got.size(), image.size()) << "the adapter was pulled after the transfer ended";
  EXPECT_EQ(image.compare(0, got.size(), got), 0) << "what arrived is the start of the file";

  // Plugged back: nothing holds the old port, so the driver hands out the same name again.
  ASSERT_TRUE(WaitFor(kHostTty, false, 5s)) << kHostTty << " is still there";
  std::string error;
  ASSERT_TRUE(gadget->Plug(&error)) << error;
  ASSERT_TRUE(WaitFor(kHostTty, true, 10s)) << "the adapter came back under another name";
  const std::string small = kwtest::HexImage(20);
  const CliProcessResult again =
      Program(Write("furn_small.hex", small), "furnace", "2.0", "/run/tmp/acm/again");
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(ReadFile("/run/tmp/acm/again"), small);
}

// What the host's driver sends the adapter when kilnwise-cli sets the port up: SET_LINE_CODING
// with 9600 baud, 2 stop bits, no parity, 8 data bits, and SET_CONTROL_LINE_STATE with DTR off
// and RTS on, both in force when the first byte goes out.
TEST_F(AcmUsbTest, LineSettingsOnTheWire) {
  UsbMonitor monitor;
  ASSERT_TRUE(monitor.ok()) << "no usbmon text interface";
  const std::string image = kwtest::HexImage(10);
  const CliProcessResult r = Program(Write("furn_wire.hex", image), "furnace", "2.0", "/run/tmp/acm/wire");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string lineCoding, lineState, all, requests;
  bool dataSeen = false;
  for (const std::string& line : monitor.Lines()) {
    all += line;
    // "... S Co:1:002:0 s 21 20 0000 0000 0007 7 = 80250000 020008"
    if (line.find(" S Bo:") != std::string::npos) {
      dataSeen = true;
      break;
    }
    const size_t setup = line.find(" s 21 2");
    if (line.find(" S Co:") == std::string::npos || setup == std::string::npos) continue;
    requests += (requests.empty() ? "" : ", ") + line.substr(setup + 6, 7);  // bRequest wValue
    if (line.compare(setup, 8, " s 21 20") == 0) {
      const size_t eq = line.find(" = ");
      lineCoding = eq == std::string::npos ? "" : line.substr(eq + 3);
      while (!lineCoding.empty() && lineCoding.back() == ' ') lineCoding.pop_back();
    } else if (line.compare(setup, 8, " s 21 22") == 0) {
      lineState = line.substr(setup + 9, 4);  // wValue: bit 0 DTR, bit 1 RTS
    }
  }
  ASSERT_TRUE(dataSeen) << all;
  // dwDTERate 9600 (little-endian 80 25 00 00), bCharFormat 2, bParityType 0, bDataBits 8.
  EXPECT_EQ(lineCoding, "80250000 020008") << all;
  EXPECT_EQ(lineState, "0002") << "DTR off, RTS on\n" << all;
  std::printf("[   INFO   ] on the wire: SET_LINE_CODING %s, SET_CONTROL_LINE_STATE %s; the "
              "requests before the first byte (bRequest wValue): %s\n",
              lineCoding.c_str(), lineState.c_str(), requests.c_str());
}

// What the driver's output queue (TIOCOUTQ) shows while the bootloader takes 9600 baud: the link
// of the program writes 8 KB, and the queue is sampled every millisecond until it is empty. The
// figures go into the notes (tests/usb/README.md); the test holds only that the queue empties.
TEST_F(AcmUsbTest, OutputQueueDuringATransfer) {
  kw::SerialOpenResult opened;
  auto link = kw::SerialLink::Open(kHostTty, opened);
  ASSERT_NE(link, nullptr);
  SimProcess sim(gadget->DevicePath(), "furnace", "2.0", "/run/tmp/acm/queue");
  std::this_thread::sleep_for(500ms);  // its announcement is read and dropped below
  std::vector<uint8_t> got;
  link->ReceiveAll(got);
  std::vector<uint8_t> data(8192, ':');
  const auto start = Clock::now();
  ASSERT_TRUE(link->Send(data.data(), data.size(), kw::WriteKind::Image));
  uint32_t most = 0, last = ~0u;
  std::string samples;
  bool empty = false;
  double emptyAfter = 0;
  for (int i = 0; i < 5000 && !empty; ++i) {
    link->Flush();
    uint32_t queued = 0;
    ASSERT_TRUE(link->port().OutputQueued(queued));
    most = std::max(most, queued);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (queued != last) {  // each change, with its time
      char part[48];
      std::snprintf(part, sizeof part, " %u@%.0fms", queued, ms);
      samples += part;
      last = queued;
    }
    empty = queued == 0 && link->Pending() == 0;
    emptyAfter = ms;
    if (!empty) std::this_thread::sleep_for(1ms);
  }
  std::printf("[   INFO   ] TIOCOUTQ after writing 8192 bytes: at most %u, empty after %.0f ms; the "
              "line at 9600 baud 8N2 needs %.1f s; changes (bytes@time):%s\n",
              most, emptyAfter, 8192 / 872.7, samples.c_str());
  EXPECT_TRUE(empty) << "the output queue never emptied";
}
