// How kilnwise-cli tells a run's outcome: a station's exit code once a unit has failed, the
// record's times, the summary's columns in Russian, and a firmware file the user may not read.
// In-process runs against the fake HID device, and the real program against the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <grp.h>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BootloaderCore.h"
#include "FakeHidDevice.h"
#include "PtySimulator.h"
#include "cli/CliConsole.h"
#include "cli/CliOptions.h"
#include "cli/CliSession.h"
#include "support/CliProcess.h"
#include "support/HexText.h"
#include "support/TempDir.h"
#include "support/TextParts.h"

namespace {

using kwtest::HexImage;
using SystemClock = std::chrono::system_clock;

std::string Write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path;
}

using kwtest::Lines;

// A run in this process against the fake HID device, in English, with limits that fit the fake.
class CliOutcome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(interruptPipe_), 0);
    interrupt_.readFd = interruptPipe_[0];
    interrupt_.writeFd = interruptPipe_[1];
    env.hidBackend = &backend;
    env.hidPresence = [this] {
      std::vector<CliHidPresence> present;
      for (size_t i = 0; i < backend.size(); ++i) {
        const kwsim::FakeHidDevice& d = backend.device(i);
        if (!d.Unplugged()) present.push_back({d.config().path, "Kiln controller bootloader", *d.config().serialNumber, true});
      }
      return present;
    };
    env.interrupt = &interrupt_;
  }
  void TearDown() override {
    ::close(interruptPipe_[0]);
    ::close(interruptPipe_[1]);
  }
  // Past the limit the run is interrupted as Ctrl+C would end it (exit 130), so that a station
  // that waits for a unit it should not wait for fails the test in seconds.
  int RunHid(CliOptions o, std::chrono::milliseconds limit) {
    o.hid = true;
    o.language = 1;
    o.target = kw::Target::Furnace;
    o.timeouts = {3, 3, 3, 3, std::min(o.timeouts.hidAppearance, 3.0)};
    CliConsole console([this](const std::string& b) { err += b; }, false, 1);
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool expired = false;
    std::thread guard([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (cv.wait_for(lock, limit, [&] { return done; })) return;
      expired = true;
      interrupt_.signal = SIGINT;
      const char b = 1;
      EXPECT_EQ(::write(interrupt_.writeFd, &b, 1), 1);
    });
    const int rc = RunCli(o, console, env);
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    cv.notify_all();
    guard.join();
    EXPECT_FALSE(expired) << "the run was still going after " << limit.count() << " ms; its log:\n" << err;
    return rc;
  }

  CliEnvironment env;
  kwsim::FakeHidBackend backend;
  std::string err;
  kwtest::TempDir dir;

 private:
  CliInterrupt interrupt_;
  int interruptPipe_[2] = {-1, -1};
};

// A unit that fails does not vanish behind the ones that follow: the station exits with the code
// of the first unit that failed, though the last one was programmed.
TEST_F(CliOutcome, StationExitsWithTheFirstFailedUnitsCode) {
  kwsim::Config faulty;
  faulty.faults.crcErrorAfterRecords = 2;
  kwsim::BootloaderCore coreA(faulty);
  kwsim::BootloaderCore coreB(kwsim::Config{});
  kwsim::FakeHidConfig second;
  second.path = "/dev/fakehid1";
  second.serialNumber = "KW0002";
  kwsim::FakeHidDevice& a = backend.Add();
  kwsim::FakeHidDevice& b = backend.Add(second);
  b.Unplug();
  a.DriveWith(&coreA);
  b.DriveWith(&coreB);
  std::atomic<int> results{0};
  env.events = [&](const std::string& line) {
    if (line.find("\"event\":\"result\"") != std::string::npos) ++results;
  };
  // The operator takes the failed board off and puts the next one on.
  std::thread operatorHand([&] {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         results.load() < 1 && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    a.Unplug();
    b.Plug();
  });
  CliOptions o;
  o.file = Write(dir.FilePath("furn_fail.hex"), HexImage(10));
  o.repeat = true;
  o.count = 2;
  o.holdOff = 0.3;
  const int rc = RunHid(o, std::chrono::seconds(10));
  operatorHand.join();
  EXPECT_EQ(rc, kExitBootloader) << err;
  EXPECT_NE(err.find(" Units: 2, programmed: 1, not programmed: 1"), std::string::npos) << err;
  EXPECT_EQ(coreB.Completions(), 1) << err;
  a.DriveWith(nullptr);
  b.DriveWith(nullptr);
}

// "2026-12-17T11:35:05.507Z" as milliseconds since 1970; -1 when it is not such a time.
int64_t UtcMilliseconds(const std::string& text) {
  std::smatch m;
  if (!std::regex_match(text, m, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z)"))) return -1;
  std::tm t{};
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  return static_cast<int64_t>(::timegm(&t)) * 1000 + std::stoi(m[7]);
}

int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SystemClock::now().time_since_epoch()).count();
}

// A field of a record line: its text, or a number as written.
std::string Field(const std::string& line, const std::string& key) {
  std::smatch m;
  if (std::regex_search(line, m, std::regex("\"" + key + "\":(\"([^\"]*)\"|([-0-9.]+))"))) {
    return m[2].matched ? m[2].str() : m[3].str();
  }
  return "";
}

// The record's times are the run's own: it started and ended within the test's run, in that
// order, as far apart as the seconds it gives. The runs wait 0.3 s for a controller that never
// comes, a span that a clock misread cannot hide.
TEST_F(CliOutcome, RecordTimesAreWhenTheRunStartedAndEnded) {
  struct Case {
    const char* name;
    bool all;
  } cases[] = {{"--hid", false}, {"--hid --all", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    err.clear();
    CliOptions o;
    o.file = Write(dir.FilePath("furn_when.hex"), HexImage(4));
    o.allHid = c.all;
    o.audit = dir.FilePath(std::string("when-") + (c.all ? "all" : "one") + ".jsonl");
    o.timeouts.hidAppearance = 0.3;
    const int64_t before = NowMilliseconds();
    EXPECT_EQ(RunHid(o, std::chrono::seconds(10)), kExitTimeout) << err;
    const int64_t after = NowMilliseconds();
    std::ifstream in(o.audit);
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << err;
    SCOPED_TRACE(line);
    const int64_t started = UtcMilliseconds(Field(line, "started"));
    const int64_t ended = UtcMilliseconds(Field(line, "ended"));
    const double seconds = std::stod("0" + Field(line, "seconds"));
    EXPECT_LE(before, started);
    EXPECT_GE(ended - started, 300);
    EXPECT_LE(ended, after);
    EXPECT_NEAR(static_cast<double>(ended - started) / 1000, seconds, 0.1);
  }
}

// The summary of several controllers lines its columns up in terminal columns, in Russian too,
// where a letter takes two bytes: each column starts where the widest entry before it ends, two
// blanks on.
TEST(CliSummary, RussianColumnsLineUp) {
  kwtest::TempDir dir;
  std::vector<std::unique_ptr<kwsim::PtySimulator>> sims;
  std::vector<std::string> args = {"--lang", "ru", "--timeout-id", "3", "--timeout-ready", "3", "--timeout-entry", "3",
                                   "--timeout-done", "3"};
  for (const int crcAfter : {-1, 2}) {
    kwsim::PtyOptions options;
    options.paced = false;
    options.config.faults.crcErrorAfterRecords = crcAfter;
    sims.push_back(std::make_unique<kwsim::PtySimulator>(options));
    ASSERT_TRUE(sims.back()->Start());
    args.insert(args.end(), {"--port", sims.back()->SlavePath()});
  }
  args.push_back(Write(dir.FilePath("furn_ru.hex"), HexImage(10)));
  CliProcessSpec spec;
  spec.args = args;
  spec.timeout = std::chrono::milliseconds(20000);
  const CliProcessResult r = RunCliProcess(KW_CLI_PROGRAM, spec);
  EXPECT_EQ(r.exitCode, kExitBootloader) << "standard output:\n" << r.out << "\nstandard error:\n" << r.err;

  // The summary: the header and a row per controller, without time stamps, at the end.
  const std::vector<std::string> lines = Lines(r.err);
  const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("контроллер", 0) == 0; });
  ASSERT_NE(header, lines.end()) << r.err;
  const std::vector<std::string> table(header, lines.end());
  ASSERT_EQ(table.size(), 3u) << r.err;
  // Each cell and the column it starts in; cells are parted by two blanks or more.
  struct Cell {
    size_t column;
    std::string text;
  };
  std::vector<std::vector<Cell>> rows;
  for (const std::string& line : table) {
    std::vector<Cell> cells;
    static const std::regex cell("[^ ]+( [^ ]+)*");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), cell); it != std::sregex_iterator(); ++it) {
      cells.push_back({TerminalColumns(line.substr(0, static_cast<size_t>(it->position()))), it->str()});
    }
    ASSERT_EQ(cells.size(), 6u) << "[" << line << "]\n" << r.err;
    rows.push_back(cells);
  }
  EXPECT_EQ(rows[0][3].text, "результат");
  EXPECT_EQ(rows[1][3].text, "прошит");
  EXPECT_EQ(rows[2][3].text, "ошибка загрузчика");
  for (size_t c = 0; c + 1 < 6; ++c) {
    size_t widest = 0;
    for (const auto& row : rows) {
      EXPECT_EQ(row[c].column, rows[0][c].column) << "column " << c << "\n" << r.err;
      widest = std::max(widest, row[c].column + TerminalColumns(row[c].text));
    }
    EXPECT_EQ(rows[0][c + 1].column, widest + 2) << "column " << c + 1 << "\n" << r.err;
  }
  for (auto& sim : sims) sim->Stop();
}

// A file the user may not read is said to be so (the remedy is its permissions), not reported as
// unreadable. Root reads every file, so the runs go in a child that has given root up; a readable
// file beside it loads there first, so the refusal comes from the file's mode and not from a
// directory the child cannot reach.
TEST(CliFileAccess, AFileWithoutReadPermissionIsNoAccess) {
  kwtest::TempDir dir;
  const std::string readable = Write(dir.FilePath("furn_open.hex"), HexImage(4));
  const std::string noRead = Write(dir.FilePath("furn_closed.hex"), HexImage(4));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(readable.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(noRead.c_str(), 0), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t nobody = 65534;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
      ::_exit(10);
    }
    if (::access(noRead.c_str(), R_OK) == 0) ::_exit(11);
    auto run = [](const std::string& file, int expected, const std::string& wanted) {
      std::string log;
      CliConsole console([&log](const std::string& b) { log += b; }, false, 1);
      CliOptions o;
      o.language = 1;
      o.port = "/dev/kilnwise-none";
      o.ports = {o.port};
      o.target = kw::Target::Furnace;
      o.file = file;
      const int rc = RunCli(o, console);
      if (rc == expected && log.find(wanted) != std::string::npos) return true;
      std::fprintf(stderr, "%s: exit %d (expected %d), no \"%s\" in the log:\n%s\n", file.c_str(), rc, expected,
                   wanted.c_str(), log.c_str());
      return false;
    };
    if (!run(readable, kExitPort, " File checked: ")) ::_exit(12);
    if (!run(noRead, kExitUsage, " No permission to read file " + noRead)) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: root not given up, 11: the file is readable all the same, 12: the "
                                       "readable file did not load, 13: the file was not refused for its access "
                                       "(the child's log is above)";
}

}  // namespace
