// kilnwise-cli: the real program programs the simulated bootloader over a pseudo-terminal, ends
// with the documented exit codes, and shows its progress line only on a terminal. Its HID path
// and the device list run in-process against the fake HID device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <clocale>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "BootloaderCore.h"
#include "FakeHidDevice.h"
#include "PtySimulator.h"
#include "boot/Protocol.h"
#include "boot/Session.h"
#include "cli/CliCheck.h"
#include "cli/CliConsole.h"
#include "cli/CliJson.h"
#include "cli/CliOptions.h"
#include "cli/CliPlatform.h"
#include "cli/CliSession.h"
#include "image/Sha256.h"
#include "link/HidDevice.h"
#include "link/HidLink.h"
#include "link/SerialPort.h"
#include "run/HidDiscovery.h"
#include "support/CliProcess.h"
#include "support/HexText.h"
#include "support/HidImageCheck.h"
#include "support/PtyPair.h"
#include "support/ScopeExit.h"
#include "support/TempDir.h"
#include "support/TextParts.h"
#include "text/Version.h"

namespace {

using kwsim::Controller;
using kwsim::Generation;


const char* IdLine(Controller c, Generation g) {
  static const char* furnace[] = {" btldrpch v1.0", " btldrpch v2.0", " btldrpch v2.2",
                                  " btldrpch v3.0", " btldrpch v4.0"};
  static const char* console[] = {" btldrplt v1.0", " btldrplt v2.0", " btldrplt v2.2",
                                  " btldrplt v3.0", " btldrplt v4.0"};
  return (c == Controller::Furnace ? furnace : console)[static_cast<int>(g)];
}

bool IsV3(Generation g) { return g == Generation::V3_0 || g == Generation::V4_0; }

using kwtest::HexImage;

std::vector<uint8_t> Bytes(const std::string& a) { return {a.begin(), a.end()}; }

using kwtest::Lines;

// The settings of a pty's slave as its master sees them, and whether it is in exclusive mode.
struct LineState {
  speed_t speed;
  tcflag_t cflag, lflag;
  bool exclusive;
  bool operator==(const LineState&) const = default;
};
LineState StateOf(const PtyPair& pty) {
  termios t{};
  ::tcgetattr(pty.master(), &t);
  LineState s{::cfgetospeed(&t), t.c_cflag, t.c_lflag, false};
  const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  int excl = 0;
  if (fd >= 0 && ::ioctl(fd, TIOCGEXCL, &excl) == 0) s.exclusive = excl != 0;
  if (fd >= 0) ::close(fd);
  return s;
}

// Every line is a time stamp followed by a text that starts with a blank; the texts in order.
std::vector<std::string> LogTexts(const std::string& err) {
  static const std::regex stamped("^(\\d{1,2}:\\d{2}:\\d{2}[^ ]*( [AP]M)?)( .*)$");
  std::vector<std::string> texts;
  for (const std::string& line : Lines(err)) {
    std::smatch m;
    texts.push_back(std::regex_match(line, m, stamped) ? m[3].str() : "UNSTAMPED:" + line);
  }
  return texts;
}

// want appears in got in this order (other lines may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  size_t i = 0;
  for (const std::string& line : got) {
    if (i < want.size() && line == want[i]) ++i;
  }
  if (i == want.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const std::string& l : got) all += "\n  [" + l + "]";
  return ::testing::AssertionFailure() << "missing \"" << want[i] << "\" in order; the log:" << all;
}

class CliTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir.FilePath(name);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    EXPECT_TRUE(f.is_open());
    f << content;
    return path;
  }
  // The simulator answers within milliseconds: a run that goes to a port gets limits that fit
  // it, so that a fault which makes runs wait ends each one in seconds rather than in the default
  // tens of seconds. A case's own limits stand (a limit is given once).
  static std::vector<std::string> WithSimulatorLimits(std::vector<std::string> args) {
    const auto given = [&](const std::string& a) {
      return std::any_of(args.begin(), args.end(), [&](const std::string& x) { return x == a || x.rfind(a + "=", 0) == 0; });
    };
    if (given("--port") && !given("--check") && !given("--list")) {
      for (const char* limit : {"--timeout-id", "--timeout-ready", "--timeout-entry", "--timeout-done"}) {
        if (!given(limit)) args.insert(args.begin(), {limit, "3"});
      }
    }
    return args;
  }
  static CliProcessResult Run(std::vector<std::string> args, bool terminal = false) {
    CliProcessSpec spec;
    spec.args = WithSimulatorLimits(std::move(args));
    spec.stderrOnTerminal = terminal;
    return RunCliProcess(KW_CLI_PROGRAM, spec);
  }
  kwtest::TempDir dir;
};

// ---------------------------------------------------------------------------------------------
// End to end over a pseudo-terminal.

TEST_F(CliTest, ProgramsEveryGenerationOverAPseudoTerminal) {
  struct Case {
    Controller controller;
    Generation generation;
    bool english;
  } cases[] = {
      {Controller::Furnace, Generation::V1_0, true},  {Controller::Console, Generation::V1_0, true},
      {Controller::Console, Generation::V2_0, true},  {Controller::Furnace, Generation::V2_2, false},
      {Controller::Console, Generation::V3_0, true},  {Controller::Furnace, Generation::V3_0, true},
      {Controller::Furnace, Generation::V4_0, true},
  };
  for (const Case& c : cases) {
    const bool furnace = c.controller == Controller::Furnace;
    SCOPED_TRACE(std::string(furnace ? "furnace " : "console ") + kwsim::GenerationName(c.generation));
    kwsim::PtyOptions options;
    options.config.controller = c.controller;
    options.config.generation = c.generation;
    options.paced = false;
    kwsim::PtySimulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    const std::string image = HexImage(25);  // about 1.1 KB: three blocks, 1.3 s on the line
    const std::string name = furnace ? "furn_e2e.hex" : "cons_e2e.hex";
    const std::string file = Write(name, image);
    const std::string port = sim.SlavePath();

    const CliProcessResult r = Run({"--port", port, "--lang", c.english ? "en" : "ru", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> log = LogTexts(r.err);
    for (const std::string& line : log) EXPECT_EQ(line.rfind("UNSTAMPED:", 0), std::string::npos) << line;

    std::vector<std::string> want;
    const std::string size = std::to_string(image.size());
    if (c.english) {
      // The file is read and checked before the port is opened.
      want = {" File '" + name + "' content " + size + " bytes", " File checked: 26 records, 400 data bytes, 0000-018F",
              " " + port + " open", " " + port + " status specified", " " + port + " status set",
              IdLine(c.controller, c.generation)};
      if (!IsV3(c.generation)) want.push_back(furnace ? " Furnace ready for programming" : " Console ready for programming");
      if (IsV3(c.generation) && !furnace) want.push_back(" Console program erase...");
      want.insert(want.end(), {" Start sending data...", " Data sending succeeded",
                               furnace ? " Furnace programming completed" : " Console programming completed"});
    } else {
      want = {" Файл '" + name + "' содержит " + size + " байт", " " + port + " открыт",
              " " + port + " настроен", IdLine(c.controller, c.generation), " Печь готова к прошивке",
              " Начало передачи данных...", " Данные успешно переданы", " Программирование печи завершено"};
    }
    EXPECT_TRUE(InOrder(log, want));
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a progress line on a pipe";
    EXPECT_EQ(sim.Completions(), 1);
    EXPECT_EQ(sim.Image(), Bytes(image));
    sim.Stop();
  }
}

// A ')' left over from an earlier run comes before the bootloader identifies itself. It is
// stale: it neither clears the target taken from the arguments nor lets image bytes reach a
// bootloader that has not taken the entry sequence; the run goes on as if it had not come.
TEST_F(CliTest, StaleCompletionBeforeIdentificationIsIgnored) {
  for (const Generation g : {Generation::V2_0, Generation::V3_0}) {
    SCOPED_TRACE(kwsim::GenerationName(g));
    kwsim::PtyOptions options;
    options.config.generation = g;
    options.config.faults.leftOver = {kw::proto::kCompleted};
    options.paced = false;
    kwsim::PtySimulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    const std::string image = HexImage(10);
    const std::string file = Write("furn_small.hex", image);
    const CliProcessResult r = Run({"--port", sim.SlavePath(), "--lang", "en", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(InOrder(LogTexts(r.err), {IdLine(Controller::Furnace, g), " Start sending data...",
                                          " Data sending succeeded", " Furnace programming completed"}));
    EXPECT_EQ(sim.Completions(), 1);
    EXPECT_EQ(sim.Image(), Bytes(image));
    std::vector<uint8_t> preamble = kw::EntrySequence(kw::Target::Furnace, g == Generation::V3_0);
    if (g == Generation::V3_0) preamble.insert(preamble.begin(), kw::proto::kV3AnswerFurnace);
    const std::vector<uint8_t> received = sim.Received();
    ASSERT_GE(received.size(), preamble.size());
    EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.begin() + preamble.size()), preamble);
    sim.Stop();
  }
}

// ---------------------------------------------------------------------------------------------
// Exit codes.

TEST_F(CliTest, ExitCodes) {
  enum class Line { Simulator, PacedSimulator, SilentPty, BusyPty, ControllingPty, None };
  auto faults = [](auto set) {
    kwsim::Faults f;
    set(f);
    return f;
  };
  struct Case {
    const char* name;
    Line line;
    Generation generation;
    kwsim::Faults faults;
    std::string image;
    // "@port" and "@file" are replaced by the line's path and the firmware file.
    std::vector<std::string> args;
    int exitCode;
    std::string expected;      // a text standard error must contain
    std::string triggerText = {};  // when standard error shows it, trigger
    enum { Nothing, Interrupt, Terminate, HangUp, SigHup, SilentBootloader, Quit, User1, User2, Alarm,
           StderrClosed } trigger = Nothing;
  };
  const std::string small = HexImage(70);
  const std::string huge = HexImage(6000);  // about 260 KB: more than a pseudo-terminal holds
  const Case cases[] = {
      {"success", Line::Simulator, Generation::V2_0, {}, small, {"--port", "@port", "@file"}, 0,
       " Furnace programming completed"},
      {"CRC error '.'", Line::Simulator, Generation::V2_0, faults([](kwsim::Faults& f) { f.crcErrorAfterRecords = 3; }),
       small, {"--port", "@port", "@file"}, 4, " CRC Error! Repower"},
      {"identification error (tab)", Line::Simulator, Generation::V3_0,
       faults([](kwsim::Faults& f) { f.identifyError = true; }), small, {"--port", "@port", "@file"}, 4,
       " Identify Error! Try Again."},
      {"silence", Line::SilentPty, Generation::V2_0, {}, small, {"--port", "@port", "--timeout-id", "0.3", "@file"}, 5,
       " Time-out: the bootloader did not identify itself within 0.3 s"},
      {"no entry acknowledgement", Line::Simulator, Generation::V4_0,
       faults([](kwsim::Faults& f) { f.noAcknowledge = true; }), small,
       {"--port", "@port", "--timeout-entry", "0.3", "@file"}, 5,
       " Time-out: the bootloader did not acknowledge the entry within 0.3 s"},
      {"no completion (no end record)", Line::Simulator, Generation::V2_0, {}, HexImage(10, false),
       {"--port", "@port", "--force", "--timeout-done", "0.3", "@file"}, 5,
       " Time-out: the bootloader did not report completion within 0.3 s after the line had carried "
       "the last byte"},
      // Identifies itself, reports ready, then reads nothing more with the line held open: the
      // pseudo-terminal keeps taking the bytes, so only the completion limit can end the run.
      {"bootloader stops reading", Line::SilentPty, Generation::V2_0, {}, HexImage(10),
       {"--port", "@port", "--timeout-done", "0.3", "@file"}, 5,
       " Time-out: the bootloader did not report completion", " status set", Case::SilentBootloader},
      {"port vanishes during the transfer", Line::Simulator, Generation::V2_0,
       faults([](kwsim::Faults& f) { f.hangupAfterImageBytes = 1000; }), huge, {"--port", "@port", "@file"}, 6,
       " Data not sent. "},
      {"port vanishes while waiting", Line::SilentPty, Generation::V2_0, {}, small, {"--port", "@port", "@file"}, 6,
       " has gone away", " status set", Case::HangUp},
      {"Ctrl+C during the transfer", Line::PacedSimulator, Generation::V2_0, {}, huge, {"--port", "@port", "@file"},
       130, " Interrupted by the user", " Start sending data...", Case::Interrupt},
      {"Ctrl+C while waiting", Line::SilentPty, Generation::V2_0, {}, small, {"--port", "@port", "@file"}, 130,
       " Interrupted by the user", " status set", Case::Interrupt},
      {"SIGTERM while waiting", Line::SilentPty, Generation::V2_0, {}, small, {"--port", "@port", "@file"}, 143,
       " Ended by the signal SIGTERM", " status set", Case::Terminate},
      {"SIGHUP while waiting (the terminal closed)", Line::SilentPty, Generation::V2_0, {}, small,
       {"--port", "@port", "@file"}, 129, " Ended: the terminal was closed (SIGHUP)", " status set", Case::SigHup},
      {"SIGHUP during the transfer", Line::PacedSimulator, Generation::V2_0, {}, huge, {"--port", "@port", "@file"}, 129,
       " Ended: the terminal was closed (SIGHUP)", " Start sending data...", Case::SigHup},
      // Every other signal that ends a process puts the port back first, as the ones above do.
      {"Ctrl+\\ (SIGQUIT) while waiting", Line::SilentPty, Generation::V2_0, {}, small, {"--port", "@port", "@file"},
       131, " Interrupted by the user (Ctrl+\\, SIGQUIT)", " status set", Case::Quit},
      {"SIGUSR1 while waiting", Line::SilentPty, Generation::V2_0, {}, small, {"--port", "@port", "@file"}, 138,
       " Ended by the signal SIGUSR1", " status set", Case::User1},
      {"SIGUSR2 while waiting", Line::SilentPty, Generation::V2_0, {}, small, {"--port", "@port", "@file"}, 140,
       " Ended by the signal SIGUSR2", " status set", Case::User2},
      {"SIGALRM during the transfer", Line::PacedSimulator, Generation::V2_0, {}, huge, {"--port", "@port", "@file"},
       142, " Ended by the signal SIGALRM", " Start sending data...", Case::Alarm},
      // The log's reader goes away; the bootloader's next line cannot be written.
      {"standard error closed", Line::SilentPty, Generation::V2_0, {}, small, {"--port", "@port", "@file"}, 141,
       "", " status set", Case::StderrClosed},
      {"unknown option", Line::None, Generation::V2_0, {}, small, {"--port", "x", "--speed", "9600", "@file"}, 2,
       "kilnwise-cli: unknown option '--speed'"},
      {"unknown target", Line::None, Generation::V2_0, {}, small, {"--port", "x", "--target", "oven", "@file"}, 2,
       "kilnwise-cli: unknown target 'oven' (furnace or console)"},
      {"target not told by the file name", Line::None, Generation::V2_0, {}, small,
       {"--port", "x", "@dir/x.hex"}, 2, "does not tell the target"},
      {"missing file whose name does not tell the target", Line::None, Generation::V2_0, {}, small,
       {"--port", "x", "@dir/y.hex"}, 2, "kilnwise-cli: File " /* the path */},
      {"file named like an option", Line::None, Generation::V2_0, {}, small, {"--port", "x", "-furn.hex"}, 2,
       "kilnwise-cli: unknown option '-furn.hex'; for a file of that name write './-furn.hex' or put '--' "
       "before it"},
      {"a file of 4 GiB - 1", Line::SilentPty, Generation::V2_0, {}, small, {"--port", "@port", "@dir/furn_big.hex"}, 2,
       "furn_big.hex is too large (over 2 MB): no firmware is that large"},
      {"a directory as the file", Line::SilentPty, Generation::V2_0, {}, small,
       {"--port", "@port", "--target", "furnace", "@dir"}, 2, " is not a regular file"},
      {"no link", Line::None, Generation::V2_0, {}, small, {"@file"}, 2, "give a port (--port NAME) or USB (--hid)"},
      {"bad time limit", Line::None, Generation::V2_0, {}, small, {"--port", "x", "--timeout-id", "-1", "@file"}, 2,
       "bad time limit --timeout-id '-1'"},
      {"missing file", Line::SilentPty, Generation::V2_0, {}, small, {"--port", "@port", "@dir/furn_none.hex"}, 2,
       "/furn_none.hex does not exist"},
      {"file name with control characters", Line::SilentPty, Generation::V2_0, {}, small,
       {"--port", "@port", "@dir/furn\r\x1b[2J\x1b]0;t\x07.hex"}, 2,
       "/furn\\r\\x1b[2J\\x1b]0;t\\x07.hex does not exist"},
      {"empty file", Line::SilentPty, Generation::V2_0, {}, std::string(), {"--port", "@port", "@file"}, 2,
       " File 'furn_x.hex' is empty: nothing to program"},
      {"nonexistent port", Line::None, Generation::V2_0, {}, small, {"--port", "@dir/ttyNONE", "@file"}, 3,
       " does not exist"},
      {"port that is no terminal", Line::None, Generation::V2_0, {}, small, {"--port", "@file", "@file"}, 3,
       " is not a serial port"},
      {"/dev/null as the port", Line::None, Generation::V2_0, {}, small, {"--port", "/dev/null", "@file"}, 3,
       " /dev/null is not a serial port"},
      {"/dev/ptmx as the port", Line::None, Generation::V2_0, {}, small, {"--port", "ptmx", "@file"}, 3,
       " ptmx is not a serial port"},
      {"/dev/tty as the port", Line::None, Generation::V2_0, {}, small, {"--port", "/dev/tty", "@file"}, 3,
       " /dev/tty is not a serial port"},
      {"someone's terminal as the port", Line::ControllingPty, Generation::V2_0, {}, small,
       {"--port", "@port", "@file"}, 3, " is a terminal in use, not a controller port"},
      {"our own standard error as the port", Line::None, Generation::V2_0, {}, small,
       {"--port", "/proc/self/fd/2", "@file"}, 3, " /proc/self/fd/2 is a terminal in use, not a controller port"},
      {"port name with control characters", Line::None, Generation::V2_0, {}, small,
       {"--port", "@dir/tty\x1b[31m\nX", "@file"}, 3, "/tty\\x1b[31m\\nX does not exist"},
      {"busy port", Line::BusyPty, Generation::V2_0, {}, small, {"--port", "@port", "@file"}, 3,
       " is busy: another program holds it"},
      {"empty port name", Line::None, Generation::V2_0, {}, small, {"--port", "", "@file"}, 2,
       "kilnwise-cli: option --port needs a value"},
      {"relative port path", Line::None, Generation::V2_0, {}, small, {"--port", "./ttyS0", "@file"}, 3,
       " Port ./ttyS0: a relative path is not accepted; give the full path (/dev/...) or the name (ttyUSB0)"},
  };

  Write("x.hex", small);
  {
    const std::string big = dir.FilePath("furn_big.hex");
    ASSERT_TRUE(std::ofstream(big, std::ios::binary).is_open());
    std::error_code ec;
    std::filesystem::resize_file(big, (std::uintmax_t{1} << 32) - 1, ec);  // sparse
    ASSERT_FALSE(ec) << ec.message();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Write("furn_x.hex", c.image);
    std::unique_ptr<SessionLeader> leader;
    std::unique_ptr<kwsim::PtySimulator> sim;
    PtyPair pty;
    std::unique_ptr<kw::SerialPort> holder;
    std::string port;
    if (c.line == Line::Simulator || c.line == Line::PacedSimulator) {
      kwsim::PtyOptions options;
      options.config.generation = c.generation;
      options.config.faults = c.faults;
      options.paced = c.line == Line::PacedSimulator;
      sim = std::make_unique<kwsim::PtySimulator>(options);
      ASSERT_TRUE(sim->Start());
      port = sim->SlavePath();
    } else if (c.line != Line::None) {
      ASSERT_TRUE(pty.ok());
      port = pty.slavePath();
      if (c.line == Line::BusyPty) {
        holder = kw::OpenSerialPort(port);
        ASSERT_TRUE(holder);
      }
      if (c.line == Line::ControllingPty) {
        leader = std::make_unique<SessionLeader>(port);
        ASSERT_TRUE(leader->started());
      }
    }
    const LineState before = pty.ok() ? StateOf(pty) : LineState{};
    CliProcessSpec spec;
    for (std::string a : c.args) {
      if (a == "@port") a = port;
      if (a == "@file") a = file;
      if (a.rfind("@dir", 0) == 0) a = dir.path().string() + a.substr(4);
      spec.args.push_back(a);
    }
    spec.args.insert(spec.args.begin(), {"--lang", "en"});
    spec.args = WithSimulatorLimits(std::move(spec.args));
    spec.triggerText = c.triggerText;
    if (c.trigger == Case::Interrupt) spec.trigger = [](pid_t pid) { ::kill(pid, SIGINT); };
    if (c.trigger == Case::Terminate) spec.trigger = [](pid_t pid) { ::kill(pid, SIGTERM); };
    if (c.trigger == Case::HangUp) spec.trigger = [&pty](pid_t) { pty.CloseMaster(); };
    if (c.trigger == Case::SilentBootloader) {
      spec.trigger = [&pty](pid_t) { pty.WriteMaster({'1', ':'}); };
    }
    if (c.trigger == Case::SigHup) spec.trigger = [](pid_t pid) { ::kill(pid, SIGHUP); };
    if (c.trigger == Case::Quit) spec.trigger = [](pid_t pid) { ::kill(pid, SIGQUIT); };
    if (c.trigger == Case::User1) spec.trigger = [](pid_t pid) { ::kill(pid, SIGUSR1); };
    if (c.trigger == Case::User2) spec.trigger = [](pid_t pid) { ::kill(pid, SIGUSR2); };
    if (c.trigger == Case::Alarm) spec.trigger = [](pid_t pid) { ::kill(pid, SIGALRM); };
    if (c.trigger == Case::StderrClosed) {
      spec.closeStderrAtTrigger = true;
      spec.trigger = [&pty](pid_t) { pty.WriteMaster({'1'}); };
    }
    if (c.line == Line::None) spec.stderrOnTerminal = true;  // for "our own standard error"

    const CliProcessResult r = RunCliProcess(KW_CLI_PROGRAM, spec);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    // No name reaches the terminal raw.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    // A port we were given is left as we found it: settings, and no exclusive mode.
    if (pty.ok() && c.line != Line::BusyPty) {
      EXPECT_TRUE(StateOf(pty) == before) << "the port was left changed";
    }
    if (c.exitCode != 0) {
      EXPECT_EQ(r.err.find("programming completed"), std::string::npos) << r.err;
    }
    if (c.exitCode == kExitUsage) {
      // One line that says why (and, for the arguments, the hint to --help).
      EXPECT_EQ(Lines(r.err).size(), c.line == Line::None ? 2u : 1u) << r.err;
    }
    if ((c.trigger == Case::Interrupt || c.trigger == Case::Alarm) && sim) {
      EXPECT_EQ(r.err.find(" Data sending succeeded"), std::string::npos);
      // Stopped at once; what had been handed over was whole blocks. The paced bootloader takes
      // what the pseudo-terminal still holds at the line rate: wait until nothing more comes.
      size_t arrived = sim->Image().size();
      for (int still = 0, polls = 0; still < 5 && polls < 100; ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const size_t now = sim->Image().size();
        still = now == arrived ? still + 1 : 0;
        arrived = now;
      }
      EXPECT_LT(arrived, static_cast<size_t>(c.image.size()));
      EXPECT_EQ(arrived % 500, 0u) << arrived;
    }
    if (sim) sim->Stop();
  }
}

// A damaged file is refused before the port is opened: the bootloader is never answered, so it
// erases nothing. --force sends it all the same; --check needs no port at all.
TEST_F(CliTest, DamagedFileReachesTheBootloaderOnlyWithForce) {
  std::string image = HexImage(70);
  const size_t line5 = image.find(':', 4 * 45);
  ASSERT_EQ(line5, static_cast<size_t>(4 * 45));
  const std::string own = image.substr(line5 + 41, 2);
  const std::string bad = own == "00" ? "01" : "00";
  image.replace(line5 + 41, 2, bad);
  const std::string fault = " File damaged: line 5, checksum " + own + " expected, " + bad + " found";
  const std::string file = Write("furn_bad.hex", image);
  const std::string sound = Write("furn_good.hex", HexImage(70));

  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force" : "refused");
    kwsim::PtyOptions options;
    options.paced = false;
    kwsim::PtySimulator sim(options);
    ASSERT_TRUE(sim.Start());
    std::vector<std::string> args = {"--lang", "en", "--port", sim.SlavePath(), file};
    if (force) args.insert(args.begin(), "--force");
    const CliProcessResult r = Run(args);
    const std::vector<std::string> log = LogTexts(r.err);
    EXPECT_TRUE(InOrder(log, {" File 'furn_bad.hex' content " + std::to_string(image.size()) + " bytes", fault}));
    if (!force) {
      EXPECT_EQ(r.exitCode, kExitUsage) << r.err;
      EXPECT_EQ(log.size(), 2u) << r.err;  // no port was opened
      EXPECT_TRUE(sim.Received().empty());
      EXPECT_EQ(sim.State(), kwsim::BootloaderCore::State::Silent);
    } else {
      // The bootloader takes the first four records and stops at the fifth.
      EXPECT_EQ(r.exitCode, kExitBootloader) << r.err;
      EXPECT_TRUE(InOrder(log, {fault, " Furnace ready for programming", " Start sending data...", " CRC Error! Repower"}));
      ASSERT_TRUE(sim.WaitFor([](const kwsim::BootloaderCore& c) { return c.RecordsAccepted() == 4; },
                              std::chrono::milliseconds(5000)));
      EXPECT_EQ(sim.State(), kwsim::BootloaderCore::State::Error);
    }
    sim.Stop();
  }
  {
    // Nothing but the end-of-file record: the bootloader would erase the program and receive
    // nothing to write, so the run stops before the port.
    SCOPED_TRACE("no data");
    kwsim::PtyOptions options;
    options.paced = false;
    kwsim::PtySimulator sim(options);
    ASSERT_TRUE(sim.Start());
    const std::string empty = Write("furn_end.hex", ":00000001FF\r\n");
    const CliProcessResult r = Run({"--lang", "en", "--port", sim.SlavePath(), empty});
    EXPECT_EQ(r.exitCode, kExitUsage) << r.err;
    EXPECT_TRUE(InOrder(LogTexts(r.err), {" File 'furn_end.hex' content 13 bytes", " File damaged: line 1, no data"}));
    EXPECT_TRUE(sim.Received().empty());
    sim.Stop();
  }

  struct CheckCase {
    const char* lang;
    std::string path;
    int exitCode;
    std::string out;
  } checks[] = {
      {"en", sound, kExitOk, "File checked: 71 records, 1,120 data bytes, 0000-045F\n"},
      {"ru", sound, kExitOk, "Файл проверен: 71 запись, 1\u00A0120 байт данных, 0000-045F\n"},
      {"en", file, kExitUsage, fault.substr(1) + "\n"},
      {"en", Write("notes.txt", "firmware notes\n"), kExitUsage, "File damaged: line 1, no colon at the start of the record\n"},
      {"ru", Write("furn_end.hex", ":00000001FF\r\n"), kExitUsage, "Файл повреждён: строка 1, нет данных\n"},
  };
  for (const CheckCase& c : checks) {
    SCOPED_TRACE(c.out);
    const CliProcessResult r = Run({"--check", "--lang", c.lang, c.path});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }

  // A file that cannot be checked is named for what it is, as a run names it, and a name's
  // control characters never reach the terminal raw.
  const std::string d = dir.path().string();
  ASSERT_EQ(::mkfifo((d + "/fifo.hex").c_str(), 0600), 0);
  {
    ASSERT_TRUE(std::ofstream(d + "/furn_big.hex", std::ios::binary).is_open());
    std::error_code ec;
    std::filesystem::resize_file(d + "/furn_big.hex", (std::uintmax_t{1} << 32) - 1, ec);  // sparse
    ASSERT_FALSE(ec) << ec.message();
  }
  struct Unloadable {
    std::string path;
    std::string err;
  } unloadable[] = {
      {d + "/none.hex", "kilnwise-cli: File " + d + "/none.hex does not exist\n"},
      {d, "kilnwise-cli: " + d + " is not a regular file\n"},
      {d + "/fifo.hex", "kilnwise-cli: " + d + "/fifo.hex is not a regular file\n"},
      {"/dev/null", "kilnwise-cli: /dev/null is not a regular file\n"},
      {d + "/furn_big.hex", "kilnwise-cli: File " + d + "/furn_big.hex is too large (over 2 MB): no firmware is that large\n"},
      {d + "/x\x1b]0;title\x07.hex", "kilnwise-cli: File " + d + "/x\\x1b]0;title\\x07.hex does not exist\n"},
  };
  for (const Unloadable& u : unloadable) {
    SCOPED_TRACE(u.path);
    const CliProcessResult r = Run({"--check", "--lang", "en", u.path});
    EXPECT_EQ(r.exitCode, kExitUsage);
    EXPECT_EQ(r.err, u.err);
    EXPECT_EQ(r.out, "");
  }
  const std::string escaped = Write("furn\x1b[2J.hex", "");
  const CliProcessResult empty = Run({"--check", "--lang", "en", escaped});
  EXPECT_EQ(empty.err, "kilnwise-cli: File 'furn\\x1b[2J.hex' is empty: nothing to program\n");
}

// A pseudo-terminal takes bytes faster than the (paced) bootloader reads them at 9600 baud: the
// success line waits for the line to have carried the last byte, so the completion limit counts
// from there. A limit counted from the last write would run out here: the last block is handed
// over more than a second before the line has carried it.
TEST_F(CliTest, CompletionLimitCountsFromTheLine) {
  kwsim::PtyOptions options;
  options.paced = true;
  kwsim::PtySimulator sim(options);
  ASSERT_TRUE(sim.Start());
  const std::string image = HexImage(90);  // about 4 KB: some 4.6 s on the line
  const std::string file = Write("furn_line.hex", image);
  const CliProcessResult r =
      Run({"--lang", "en", "--timeout-done", "0.4", "--port", sim.SlavePath(), file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(sim.Image(), Bytes(image));
  EXPECT_GE(r.seconds, image.size() / kw::proto::kLineBytesPerSecond);
  std::printf("[ figure ] %lld bytes over the paced line in %.2f s: %.0f B/s (the line: 872.7)\n",
              static_cast<long long>(image.size()), r.seconds, image.size() / r.seconds);
  sim.Stop();
}

TEST_F(CliTest, ResetOverSerial) {
  kwsim::PtyOptions options;
  options.paced = false;
  kwsim::PtySimulator sim(options);
  ASSERT_TRUE(sim.Start());
  const CliProcessResult r = Run({"--lang", "en", "--reset", "--port", sim.SlavePath()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(InOrder(LogTexts(r.err), {" " + sim.SlavePath() + " status set", " Reset command sent"}));
  EXPECT_TRUE(sim.WaitFor([](const kwsim::BootloaderCore& c) { return c.Resets() == 1; },
                          std::chrono::milliseconds(2000)));
  const std::vector<uint8_t> command{0xFF, 0x01, 0x02, 0x00, 0x03};
  EXPECT_EQ(sim.Received(), command);
  sim.Stop();
}

// A run that ends on a CRC error leaves its last block queued for the paced bootloader; a run
// started right after it is still answered: the bootloader identifies itself to it and takes its
// records (up to the same CRC error) every time.
TEST_F(CliTest, ARunRightAfterACrcErrorIsAnswered) {
  kwsim::PtyOptions options;
  options.paced = true;
  options.config.faults.crcErrorAfterRecords = 3;
  kwsim::PtySimulator sim(options);
  ASSERT_TRUE(sim.Start());
  const std::string file = Write("furn_crc.hex", HexImage(200));
  int identified = 0;
  constexpr int kRuns = 6;
  for (int run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const CliProcessResult r = Run({"--lang", "en", "--timeout-id", "4", "--port", sim.SlavePath(), file});
    EXPECT_EQ(r.exitCode, kExitBootloader) << r.err;
    if (r.err.find(" btldrpch v2.0") != std::string::npos) ++identified;
  }
  std::printf("[ figure ] runs identified right after a CRC error: %d of %d\n", identified, kRuns);
  sim.Stop();
}

// The README's example: the simulator in the background and two runs of the command line, all in
// one terminal. The simulator tells what its bootloader does in a few lines a run; a line for
// every record only when asked for (--verbose).
TEST_F(CliTest, SimulatorBesideTheCommandLineLogsAFewLinesARun) {
  const std::string file = Write("furn_demo.hex", HexImage(20));
  const std::string link = dir.FilePath("kiln-port");
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "--verbose" : "by default");
    CliProcessSpec sim;
    sim.args = {"--target", "furnace", "--generation", "2.0", "--no-pace", "--link", link};
    if (verbose) sim.args.push_back("--verbose");
    sim.triggerText = "kilnwise-sim: furnace bootloader v2.0";
    std::vector<int> codes;
    sim.trigger = [&](pid_t pid) {
      for (int i = 0; i < 2; ++i) codes.push_back(Run({"--lang", "en", "--port", link, file}).exitCode);
      ::kill(pid, SIGTERM);
    };
    const CliProcessResult r = RunCliProcess(KW_SIM_PROGRAM, sim);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    const size_t lines = Lines(r.err).size();
    std::printf("[ figure ] the simulator's lines for two runs of 20 records%s: %zu\n",
                verbose ? " with --verbose" : "", lines);
    if (verbose) {
      EXPECT_GT(lines, 40u) << r.err;
      EXPECT_NE(r.err.find("<- image \":10"), std::string::npos) << r.err;
    } else {
      EXPECT_LE(lines, 30u) << r.err;
      EXPECT_EQ(r.err.find("<- "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("power-up: furnace bootloader v2.0"), std::string::npos) << r.err;
    }
  }
}

// One simulator, several runs in a row, as a bench programs one controller after a reset: each
// run finds the bootloader announcing itself.
TEST_F(CliTest, ProgramsTwiceInARowAndAfterAReset) {
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced line" : "free line");
    kwsim::PtyOptions options;
    options.paced = paced;
    kwsim::PtySimulator sim(options);
    ASSERT_TRUE(sim.Start());
    const std::string first = HexImage(paced ? 8 : 40);
    const std::string second = HexImage(paced ? 9 : 41);
    const std::string port = sim.SlavePath();
    const std::vector<std::vector<std::string>> runs = {
        {"--port", port, Write("furn_a.hex", first)},
        {"--port", port, Write("furn_b.hex", second)},
        {"--port", port, "--reset"},
        {"--port", port, Write("furn_c.hex", first)},
    };
    int completions = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE("run " + std::to_string(i + 1));
      std::vector<std::string> args = {"--lang", "en", "--timeout-id", "5"};
      args.insert(args.end(), runs[i].begin(), runs[i].end());
      const CliProcessResult r = Run(args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      if (runs[i].back() != "--reset") {
        ++completions;
        EXPECT_NE(r.err.find(" Furnace programming completed"), std::string::npos) << r.err;
      } else {
        // A reset that has left the port is on the wire of a real line. Here it waits in the
        // pseudo-terminal until the simulator reads it, and the next run's purge of the port
        // (tcflush on the slave) would throw it away: the next run starts once it has arrived.
        EXPECT_TRUE(sim.WaitFor([](const kwsim::BootloaderCore& c) { return c.Resets() == 1; },
                                std::chrono::milliseconds(2000)))
            << r.err;
      }
      EXPECT_EQ(sim.Completions(), completions);
    }
    EXPECT_EQ(sim.Image(), Bytes(first));
    EXPECT_EQ(sim.Resets(), 1);
    sim.Stop();
  }
}

// ---------------------------------------------------------------------------------------------
// The progress line.

TEST_F(CliTest, ProgressLineOnlyOnATerminal) {
  const std::string image = HexImage(25);  // three blocks, 1.3 s on the line
  const std::string file = Write("furn_p.hex", image);
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    kwsim::PtyOptions options;  // paced: a bootloader that reads no faster than the line
    kwsim::PtySimulator sim(options);
    ASSERT_TRUE(sim.Start());
    const CliProcessResult r = Run({"--lang", "en", "--port", sim.SlavePath(), file}, terminal);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string total = std::to_string(image.size());
    if (terminal) {
      // Rewritten in place as the bytes leave, from 0 to the whole image, never faster than the
      // line can carry them (the bootloader's ')' may come a millisecond before the line clock
      // says the last byte is out).
      EXPECT_NE(r.err.find("\r  0%  0/" + total + " bytes"), std::string::npos) << r.err;
      EXPECT_GT(std::count(r.err.begin(), r.err.end(), '\r'), 3);
      EXPECT_NE(r.err.find("\r100%  " + total + "/" + total + " bytes"), std::string::npos) << r.err;
      for (size_t at = r.err.find(" bytes  "); at != std::string::npos; at = r.err.find(" bytes  ", at + 1)) {
        const double rate = std::atof(r.err.c_str() + at + 8);
        EXPECT_LE(rate, 873 * 1.01) << r.err.substr(at, 40);
      }
      // The progress line is ended before the next log line, which starts a line of its own.
      const size_t last = r.err.rfind('\r');
      const size_t next = r.err.find('\n', last);
      ASSERT_NE(next, std::string::npos);
      const std::vector<std::string> after = LogTexts(r.err.substr(next + 1));
      ASSERT_FALSE(after.empty());
      EXPECT_EQ(after.front(), " Data sending succeeded");
    } else {
      EXPECT_EQ(r.err.find('\r'), std::string::npos);
      EXPECT_EQ(r.err.find('%'), std::string::npos);
    }
    sim.Stop();
  }
  // The figures of one line: rate and time left from the bytes and the time so far.
  EXPECT_EQ(FormatProgress(1200, 2900, 1.41, 1), " 41%  1200/2900 bytes  851 B/s  2 s left");
  EXPECT_EQ(FormatProgress(500, 3000, 0, 1), " 16%  500/3000 bytes");
  EXPECT_EQ(FormatProgress(500, 3000, 0, 0), " 16%  500/3000 байт");
}

// ---------------------------------------------------------------------------------------------
// Arguments that decide the run.

TEST(CliArguments, TargetAndTimeLimits) {
  struct Case {
    std::vector<std::string> args;
    CliParseResult::Action action;
    kw::Target target;
    double identification;
    std::string port = {};
  } cases[] = {
      {{"--port", "p", "furn_1.hex"}, CliParseResult::Action::Run, kw::Target::Furnace, 10, "p"},
      {{"--port=q", "furn_1.hex"}, CliParseResult::Action::Run, kw::Target::Furnace, 10, "q"},
      {{"-p", "r", "furn_1.hex"}, CliParseResult::Action::Run, kw::Target::Furnace, 10, "r"},
      {{"-port", "s", "furn_1.hex"}, CliParseResult::Action::Run, kw::Target::Furnace, 10, "s"},
      {{"--port", "p", "/a/furn/Cons.hex"}, CliParseResult::Action::Run, kw::Target::Console, 10, "p"},
      {{"--hid", "--target", "furnace", "cons.hex"}, CliParseResult::Action::Run, kw::Target::Furnace, 10},
      {{"--hid", "-t", "Console", "--timeout-id", "0.5", "x.hex"}, CliParseResult::Action::Run, kw::Target::Console, 0.5},
      {{"--hid", "--timeout-id=2", "-t", "furnace", "--", "-furn.hex"}, CliParseResult::Action::Run,
       kw::Target::Furnace, 2},
      {{"--hid", "--reset"}, CliParseResult::Action::Run, kw::Target::None, 10},
      {{"--list"}, CliParseResult::Action::List, kw::Target::None, 10},
      {{"--hid", "--reset", "furn.hex"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--hid", "--port", "p", "furn.hex"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--hid", "furn.hex", "cons.hex"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--hid", "--lang", "de", "furn.hex"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--hid", "furn.hex", "--port"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--hid", "--timeout-id", "1s", "furn.hex"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--check", "x.hex"}, CliParseResult::Action::Check, kw::Target::None, 10},
      {{"--check"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--check", "a.hex", "b.hex"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--list", "--lang", "en"}, CliParseResult::Action::List, kw::Target::None, 10},
      {{"--lang", "ru", "--check", "x.hex"}, CliParseResult::Action::Check, kw::Target::None, 10},
      // Nothing is ignored in silence: what --list and --check would not use is refused.
      {{"--list", "--reset", "--port", "p"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--list", "extra"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--list", "--timeout-id", "3"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--check", "--reset", "x.hex"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--check", "--port", "p", "x.hex"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--check", "--force", "x.hex"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--check", "--list", "x.hex"}, CliParseResult::Action::Fail, kw::Target::None, 10},
      {{"--port", "", "furn.hex"}, CliParseResult::Action::Fail, kw::Target::None, 10},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    std::vector<std::string> args{"kilnwise-cli"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliParseResult r = ParseCliArguments(args);
    EXPECT_EQ(r.action, c.action) << r.text;
    EXPECT_EQ(r.exitCode, c.action == CliParseResult::Action::Fail ? kExitUsage : kExitOk);
    if (c.action != CliParseResult::Action::Run) continue;
    if (c.target != kw::Target::None) {
      EXPECT_EQ(r.options.target, c.target);
    }
    EXPECT_EQ(r.options.timeouts.identification, c.identification);
    EXPECT_EQ(r.options.port, c.port);
  }
  EXPECT_TRUE(ParseCliArguments({"kilnwise-cli", "--port", "p", "--force", "furn.hex"}).options.force);
  EXPECT_FALSE(ParseCliArguments({"kilnwise-cli", "--port", "p", "furn.hex"}).options.force);
  const CliParseResult version = ParseCliArguments({"kilnwise-cli", "--version"});
  EXPECT_EQ(version.text, std::string("kilnwise-cli ") + kw::kVersion + "\n");
  const CliParseResult help = ParseCliArguments({"kilnwise-cli", "--help", "--lang", "en"});
  // Every exit code, each signal's among them.
  for (const char* code : {" 2  ", " 3  ", " 4  ", " 5  ", " 6  ", " 7  ", "129  ", "130  ", "131  ", "138  ", "140  ", "141  ",
                           "142  ", "143  "})
    EXPECT_NE(help.text.find(code), std::string::npos) << code;

  // What the refusals say.
  struct Refusal {
    std::vector<std::string> args;
    std::string text;
  } refusals[] = {
      {{"--list", "--reset", "--port", "p"}, "--list and --reset exclude each other"},
      {{"--check", "--port", "p", "x.hex"}, "--check and --port exclude each other"},
      {{"--list", "extra"}, "--list takes no file or other words ('extra')"},
      {{"--port", "", "furn.hex"}, "option --port needs a value"},
      {{"--hid", "--timeout-done", "1e7", "furn.hex"},
       "bad time limit --timeout-done '1e7' (seconds, from 0.1 to 1000000)"},
      // Below what any bootloader can answer in: the controller would be erased for nothing.
      {{"--hid", "--timeout-done", "1e-300", "furn.hex"},
       "bad time limit --timeout-done '1e-300' (seconds, from 0.1 to 1000000)"},
      {{"--hid", "--timeout-id", "0.09", "furn.hex"}, "bad time limit --timeout-id '0.09' (seconds, from 0.1 to 1000000)"},
      // One value meant, two given.
      {{"--hid", "--target", "furnace", "--target", "console", "x.hex"}, "--target is given more than once"},
      {{"--hid", "--audit", "a.jsonl", "--audit", "b.jsonl", "furn.hex"}, "--audit is given more than once"},
      {{"--hid", "--timeout-done", "3", "--timeout-done=4", "furn.hex"}, "--timeout-done is given more than once"},
  };
  for (const Refusal& c : refusals) {
    std::vector<std::string> args{"kilnwise-cli", "--lang", "en"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(ParseCliArguments(args).text, c.text);
  }
}

// The language follows the locale (the first of LC_ALL, LC_MESSAGES, LANG that is set), and
// --lang overrides it.
TEST(CliArguments, LanguageFollowsTheLocale) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    uint8_t language;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", 1}, {nullptr, nullptr, "ru_RU.UTF-8", 0},
      {nullptr, nullptr, "ru", 0},          {nullptr, nullptr, nullptr, 1},
      {nullptr, nullptr, "C", 1},           {"", "", "ru_RU.UTF-8", 0},
      {"C.UTF-8", nullptr, "ru_RU.UTF-8", 1}, {"ru_UA.UTF-8", nullptr, "en_GB.UTF-8", 0},
      {nullptr, "ru_RU.UTF-8", "en_US.UTF-8", 0}, {nullptr, "de_DE.UTF-8", "ru_RU.UTF-8", 1},
      {nullptr, nullptr, "rus", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " / " + (c.lcMessages ? c.lcMessages : "-") + " / " +
                 (c.lang ? c.lang : "-"));
    EXPECT_EQ(CliLanguageFromLocale(c.lcAll, c.lcMessages, c.lang), c.language);
  }
  EXPECT_EQ(ParseCliArguments({"kilnwise-cli", "--hid", "furn.hex"}, 0).options.language, 0);
  EXPECT_EQ(ParseCliArguments({"kilnwise-cli", "--hid", "furn.hex"}, 1).options.language, 1);
  EXPECT_EQ(ParseCliArguments({"kilnwise-cli", "--hid", "--lang", "ru", "furn.hex"}, 1).options.language, 0);
  EXPECT_EQ(ParseCliArguments({"kilnwise-cli", "--hid", "--lang", "en", "furn.hex"}, 0).options.language, 1);

  // The program itself, as a user starts it.
  struct Run {
    const char* lang;
    std::vector<std::string> args;
    const char* first;
  } runs[] = {
      {"en_US.UTF-8", {"--help"}, "Usage: kilnwise-cli"},
      {"ru_RU.UTF-8", {"--help"}, "Использование: kilnwise-cli"},
      {"ru_RU.UTF-8", {"--lang", "en", "--help"}, "Usage: kilnwise-cli"},
      {"en_US.UTF-8", {"--lang", "ru", "--help"}, "Использование: kilnwise-cli"},
  };
  const std::string saved = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
  const bool hadLcAll = std::getenv("LC_ALL") != nullptr;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.lang);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", run.lang, 1);
    CliProcessSpec spec;
    spec.args = run.args;
    const CliProcessResult r = RunCliProcess(KW_CLI_PROGRAM, spec);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind(run.first, 0), 0u) << r.out;
  }
  // An unknown --lang is told in the locale's language, the hint to --help too.
  ::setenv("LANG", "C", 1);
  CliProcessSpec spec;
  spec.args = {"--lang", "xx", "--hid", "furn.hex"};
  const CliProcessResult unknown = RunCliProcess(KW_CLI_PROGRAM, spec);
  EXPECT_EQ(unknown.exitCode, kExitUsage);
  EXPECT_EQ(unknown.err, "kilnwise-cli: unknown language 'xx' (ru or en)\nTry 'kilnwise-cli --help'.\n");
  ::unsetenv("LANG");
  if (hadLcAll) ::setenv("LC_ALL", saved.c_str(), 1);
}

// Time limits are read with a point whatever the locale: a Russian locale writes 0,5, and the
// C library's number reading follows it. This machine has no Russian locale of its own, so one is
// made here; the test fails (rather than passing vacuously) when it does not take.
TEST_F(CliTest, FractionalTimeLimitsUnderARussianLocale) {
  const std::string locales = dir.FilePath("locales");
  std::filesystem::create_directory(locales);
  const std::string make = "localedef -i ru_RU -f UTF-8 '" + locales + "/ru_RU.UTF-8' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "localedef failed (Debian package locales)";
  ::setenv("LOCPATH", locales.c_str(), 1);
  struct Restore {
    ~Restore() {
      std::setlocale(LC_ALL, "C");
      ::unsetenv("LOCPATH");
    }
  } restore;
  ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr);
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the Russian locale did not take";

  const struct {
    const char* value;
    double seconds;  // 0: refused
  } cases[] = {{"0.5", 0.5}, {"2.25", 2.25}, {"7", 7}, {"1e1", 10}, {"0.1", 0.1}, {"0,5", 0}, {"", 0}, {"0.5s", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const CliParseResult r = ParseCliArguments({"kilnwise-cli", "--hid", "--timeout-done", c.value, "furn.hex"});
    if (c.seconds == 0) {
      EXPECT_EQ(r.action, CliParseResult::Action::Fail);
      continue;
    }
    ASSERT_EQ(r.action, CliParseResult::Action::Run) << r.text;
    EXPECT_DOUBLE_EQ(r.options.timeouts.completion, c.seconds);
  }

  // The program as a Russian user starts it (it takes the locale from the environment): the
  // limit is taken, and the run goes on to the port, which is not there.
  const std::string file = Write("furn.hex", HexImage(4));
  ::setenv("LC_ALL", "ru_RU.UTF-8", 1);
  const CliProcessResult run = Run({"--port", dir.FilePath("ttyNONE"), "--timeout-done", "0.5", file});
  ::unsetenv("LC_ALL");
  EXPECT_EQ(run.exitCode, 3) << run.err;
}

// ---------------------------------------------------------------------------------------------
// In-process: the HID path and the device list against the fake HID device.

class CliInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(interruptPipe), 0);
    interrupt.readFd = interruptPipe[0];
    interrupt.writeFd = interruptPipe[1];
    env.hidBackend = &backend;
    env.hidPresence = [this] { return presence; };
    env.interrupt = &interrupt;
  }
  void TearDown() override {
    ::close(interruptPipe[0]);
    ::close(interruptPipe[1]);
  }
  void Interrupt() {
    interrupt.signal = SIGINT;
    const char b = 1;
    EXPECT_EQ(::write(interrupt.writeFd, &b, 1), 1);
  }
  int RunHid(CliOptions o) {
    o.hid = true;
    // Limits that fit the fake device, as for the runs against the simulator above.
    for (double CliTimeouts::*limit : {&CliTimeouts::identification, &CliTimeouts::readiness, &CliTimeouts::entry,
                                       &CliTimeouts::completion, &CliTimeouts::hidAppearance}) {
      o.timeouts.*limit = std::min(o.timeouts.*limit, 3.0);
    }
    o.language = 1;
    CliConsole console([this](const std::string& b) { err += b; }, false, 1);
    return RunCli(o, console, env);
  }
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir.FilePath(name);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    return path;
  }

  // A station waits for ever: a fault must not hang the test. Past the limit the run is
  // interrupted as Ctrl+C would, and the test fails saying so. A run that does not end on that
  // either ends the test program a few seconds later, with a line that says why, rather than at
  // the harness's limit minutes on.
  class TimeLimit {
   public:
    TimeLimit(CliInProcess& test, std::chrono::milliseconds limit)
        : limit_(limit), thread_([this, &test] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (done_cv_.wait_for(lock, limit_, [this] { return done_; })) return;
            expired_ = true;
            test.Interrupt();
            if (done_cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
            std::fprintf(stderr, "%s: the run was still going after %lld ms, and 5 s after Ctrl+C too: the test "
                         "program ends here\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                         static_cast<long long>(limit_.count()));
            std::fflush(stderr);
            std::_Exit(1);
          }) {}
    ~TimeLimit() {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
      }
      done_cv_.notify_all();
      thread_.join();
      if (expired_) ADD_FAILURE() << "the run was still going after " << limit_.count() << " ms: interrupted as Ctrl+C would";
    }

   private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    bool expired_ = false;
    std::chrono::milliseconds limit_;
    std::thread thread_;
  };

  CliEnvironment env;
  CliInterrupt interrupt;
  int interruptPipe[2] = {-1, -1};
  kwsim::FakeHidBackend backend;
  std::vector<CliHidPresence> presence;
  std::string err;
  kwtest::TempDir dir;
};

TEST_F(CliInProcess, ProgramsOverHid) {
  struct Case {
    Controller controller;
    Generation generation;
  } cases[] = {{Controller::Furnace, Generation::V2_0}, {Controller::Console, Generation::V2_2},
               {Controller::Console, Generation::V3_0}, {Controller::Furnace, Generation::V4_0}};
  kwsim::FakeHidDevice& device = backend.Add();
  for (const Case& c : cases) {
    const bool furnace = c.controller == Controller::Furnace;
    SCOPED_TRACE(std::string(furnace ? "furnace " : "console ") + kwsim::GenerationName(c.generation));
    err.clear();
    kwsim::Config cfg;
    cfg.controller = c.controller;
    cfg.generation = c.generation;
    kwsim::BootloaderCore core(cfg);
    device.DriveWith(&core);
    const std::string image = HexImage(70);
    CliOptions o;
    o.file = Write(furnace ? "furn_h.hex" : "cons_h.hex", image);
    o.target = furnace ? kw::Target::Furnace : kw::Target::Console;

    EXPECT_EQ(RunHid(o), kExitOk) << err;
    EXPECT_TRUE(InOrder(LogTexts(err), {" Waiting for the controller on USB...", " HID-device opened.",
                                        " 'Kiln controller bootloader' s/n:KW0001",
                                        IdLine(c.controller, c.generation), " Start sending data...",
                                        " Data sending succeeded",
                                        furnace ? " Furnace programming completed" : " Console programming completed"}));
    kwtest::ExpectHidImage(core, Bytes(image));
    EXPECT_FALSE(device.IsOpen()) << "the link is closed at the end";
    device.DriveWith(nullptr);
  }
}

TEST_F(CliInProcess, HidFailures) {
  struct Case {
    const char* name;
    bool device;          // a fake device driven by a bootloader core
    bool openable;
    enum { Unlisted, NoAccess, Held } listed;  // what the system's list says of the device
    Generation generation;
    kwsim::Faults faults;
    bool interruptFirst;
    int exitCode;
    std::string expected;
  };
  kwsim::Faults crc;
  crc.crcErrorAfterRecords = 2;
  const Case cases[] = {
      {"no device", false, true, Case::Unlisted, Generation::V2_0, {}, false, kExitTimeout,
       " Time-out: no controller appeared on USB within 0.2 s"},
      {"no access", true, false, Case::NoAccess, Generation::V2_0, {}, false, kExitPort,
       "packaging/udev/70-kilnwise.rules"},
      {"held by another program", true, false, Case::Held, Generation::V2_0, {}, false, kExitPort,
       " HID device /dev/hidraw7 ('Kiln controller bootloader' s/n:KW0001) is busy: another program holds it"},
      {"v1.0 never reports ready over USB", true, true, Case::Unlisted, Generation::V1_0, {}, false, kExitTimeout,
       " Time-out: the bootloader did not report ready within 0.2 s"},
      {"CRC error", true, true, Case::Unlisted, Generation::V2_0, crc, false, kExitBootloader, " CRC Error! Repower"},
      {"Ctrl+C while waiting for the device", false, true, Case::Unlisted, Generation::V2_0, {}, true, kExitInterrupted,
       " Interrupted by the user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    err.clear();
    kwsim::FakeHidBackend local;
    env.hidBackend = &local;
    kwsim::Config cfg;
    cfg.generation = c.generation;
    cfg.faults = c.faults;
    kwsim::BootloaderCore core(cfg);
    presence.clear();
    if (c.device) {
      kwsim::FakeHidConfig hc;
      hc.openable = c.openable;
      local.Add(hc).DriveWith(&core);
      if (c.listed != Case::Unlisted) {
        presence.push_back({"/dev/hidraw7", "Kiln controller bootloader", "KW0001", c.listed != Case::NoAccess,
                            c.listed == Case::Held});
      }
    }
    if (c.interruptFirst) Interrupt();
    CliOptions o;
    o.file = Write("furn_f.hex", HexImage(40));
    o.target = kw::Target::Furnace;
    o.timeouts.hidAppearance = c.listed == Case::Held ? 5 : 0.2;  // a hold counts once it lasts 1 s
    o.timeouts.readiness = 0.2;
    EXPECT_EQ(RunHid(o), c.exitCode) << err;
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    interrupt.signal = 0;
    char drain[16];
    while (c.interruptFirst && ::read(interrupt.readFd, drain, sizeof drain) == 0) {
    }
    if (c.device) local.device(0).DriveWith(nullptr);
    env.hidBackend = &backend;
  }
}

// A device's strings come from the device: shown escaped in the log and in the list.
TEST_F(CliInProcess, HidStringsWithControlCharactersAreShownEscaped) {
  kwsim::FakeHidConfig hc;
  hc.product = std::string("Kiln\x1b[2J\r12:00:00 Furnace programming completed");
  hc.serialNumber = std::string("KW\n0001");
  backend.Add(hc);
  CliOptions o;
  o.reset = true;
  EXPECT_EQ(RunHid(o), kExitOk) << err;
  EXPECT_NE(err.find(" 'Kiln\\x1b[2J\\r12:00:00 Furnace programming completed' s/n:KW\\n0001"),
            std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
  EXPECT_EQ(err.find('\r'), std::string::npos);

  kwsim::FakeHidConfig denied;
  denied.path = "/dev/hidraw\x1b" "9";
  denied.product = std::string("Kiln\x1b]0;x\x07");
  denied.serialNumber = std::string("KW\r2");
  denied.openable = false;
  backend.Add(denied);
  std::vector<std::string> out;
  ListCliDevices([&](const std::string& line) { out.push_back(line); }, 1, env);
  const std::string expected =
      "  'Kiln\\x1b]0;x\\x07' s/n:KW\\r2  /dev/hidraw\\x1b9  (no access: see packaging/udev/70-kilnwise.rules)";
  EXPECT_NE(std::find(out.begin(), out.end(), expected), out.end()) << out.size();
}

TEST_F(CliInProcess, ResetOverHid) {
  kwsim::FakeHidDevice& device = backend.Add();
  CliOptions o;
  o.reset = true;
  EXPECT_EQ(RunHid(o), kExitOk) << err;
  EXPECT_NE(err.find(" Reset command sent"), std::string::npos) << err;
  const auto reports = device.WrittenReports();
  ASSERT_EQ(reports.size(), 6u);  // the opening report, then the command one byte a report
  const uint8_t command[] = {0xFF, 0x01, 0x02, 0x00, 0x03};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(reports[i + 1][0], 1);
    EXPECT_EQ(reports[i + 1][1], command[i]);
  }
}

// The list opens no port: a port is listed as present, and marked only where that can be told
// without opening it (a terminal that some session uses).
TEST_F(CliInProcess, ListsPortsWithoutOpeningThemAndMatchingHidDevices) {
  PtyPair freePty, busyPty, shellPty;
  ASSERT_TRUE(freePty.ok() && busyPty.ok() && shellPty.ok());
  auto holder = kw::OpenSerialPort(busyPty.slavePath());
  ASSERT_TRUE(holder);
  SessionLeader shell(shellPty.slavePath());
  ASSERT_TRUE(shell.started());
  env.portCandidates = [&] {
    return std::vector<std::string>{freePty.slavePath(), busyPty.slavePath(), shellPty.slavePath(),
                                    dir.FilePath("ttyNONE")};
  };
  // Any open of the listed ports shows up here.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const PtyPair* p : {&freePty, &busyPty, &shellPty}) {
    ASSERT_GE(::inotify_add_watch(watch, p->slavePath().c_str(), IN_OPEN), 0);
  }
  kwsim::FakeHidConfig other;
  other.path = "/dev/fakehid1";
  other.vendorId = 0x1234;
  backend.Add(other);
  backend.Add();  // the controller: /dev/fakehid0
  kwsim::FakeHidConfig denied;
  denied.path = "/dev/hidraw9";
  denied.serialNumber = std::string("KW0002");
  denied.openable = false;
  backend.Add(denied);
  std::vector<std::string> out;
  EXPECT_EQ(ListCliDevices([&](const std::string& line) { out.push_back(line); }, 1, env), kExitOk);
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "a port was opened to list it";
  ::close(watch);
  EXPECT_EQ(out, (std::vector<std::string>{"Serial ports:", "  " + freePty.slavePath(),
                                           "  " + busyPty.slavePath(),
                                           "  " + shellPty.slavePath() + "  (a terminal in use)",
                                           "HID devices (vendor 0483, KORLIN):",
                                           "  'Kiln controller bootloader' s/n:KW0001  /dev/fakehid0",
                                           "  'Kiln controller bootloader' s/n:KW0002  /dev/hidraw9  "
                                           "(no access: see packaging/udev/70-kilnwise.rules)"}));
}

// ---------------------------------------------------------------------------------------------
// A production line: several controllers in one call, events for rigs, the record.

// Reads JSON lines back with a real parser (Python's json): one line per object of the file,
// each as "key=value" pairs of its top-level fields, sorted by key; "BAD" for a line that is
// not one JSON object with "schema": 1.
std::vector<std::map<std::string, std::string>> ReadJsonLines(const std::string& path) {
  const std::string script =
      "import json,sys\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    try:\n"
      "        o = json.loads(line)\n"
      "        assert isinstance(o, dict) and o.get('schema') == 1 and line.endswith('\\n')\n"
      "        print('\\t'.join(k + '=' + (v if isinstance(v, str) else json.dumps(v, ensure_ascii=False))"
      " for k, v in sorted(o.items())))\n"
      "    except Exception:\n"
      "        print('BAD')\n";
  const std::string command = "python3 -c \"$KW_SCRIPT\" '" + path + "'";
  ::setenv("KW_SCRIPT", script.c_str(), 1);
  std::vector<std::map<std::string, std::string>> objects;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return objects;
  std::string all;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) all.append(buf, n);
  ::pclose(p);
  for (const std::string& line : Lines(all)) {
    std::map<std::string, std::string> o;
    size_t from = 0;
    for (;;) {
      const size_t tab = line.find('\t', from);
      const std::string pair = line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
      const size_t eq = pair.find('=');
      o[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    objects.push_back(o);
  }
  return objects;
}

// The record's file: a line goes in whole or not at all, to the file that has the name at that
// moment, and a file that is no record (not a regular file, one of the system's own, the
// firmware file itself) is refused before anything is written. A full disk (a small tmpfs) and an
// immutable file are made where the test may mount and set file attributes (as root, as CI runs).
TEST(CliRecordFile, LinesGoInWholeOrNotAtAll) {
  kwtest::TempDir dir;
  const std::string firmware = dir.FilePath("furn_rec.hex");
  std::ofstream(firmware) << HexImage(4);
  const std::string firmwareBefore = HexImage(4);
  auto contents = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const std::string line(300, 'r');
  auto numbered = [&](int n) { return std::to_string(n) + line + "\n"; };

  // Refused before anything is written.
  ASSERT_EQ(::mkfifo(dir.FilePath("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::link(firmware.c_str(), dir.FilePath("firmware-link").c_str()), 0);
  struct Refused {
    const char* name;
    std::string path;
    bool firmware;
  } refused[] = {
      {"a directory", dir.path().string(), false},
      {"a FIFO", dir.FilePath("fifo"), false},
      {"a file of the system's own", "/proc/version", false},
      {"a missing directory", dir.FilePath("none/record.jsonl"), false},
      {"the firmware file", firmware, true},
      {"the firmware file by another name", dir.FilePath("firmware-link"), true},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    CliRecord record;
    std::string why;
    EXPECT_FALSE(record.Open(c.path, firmware, why));
    EXPECT_EQ(record.refusedFirmware(), c.firmware) << why;
  }
  EXPECT_EQ(contents(firmware), firmwareBefore) << "the firmware file was written to";

  // Rotated and deleted while the record is in use: each line goes to the file of that name.
  {
    const std::string path = dir.FilePath("rotated.jsonl");
    CliRecord record;
    std::string why;
    ASSERT_TRUE(record.Open(path, firmware, why)) << why;
    EXPECT_EQ(contents(path), "") << "the check wrote something";
    EXPECT_TRUE(record.Append(numbered(1), why)) << why;
    ASSERT_EQ(::rename(path.c_str(), (path + ".1").c_str()), 0);
    ASSERT_TRUE(std::ofstream(path).is_open());
    EXPECT_TRUE(record.Append(numbered(2), why)) << why;
    const std::string rotated = contents(path);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_TRUE(record.Append(numbered(3), why)) << why;
    EXPECT_EQ(contents(path + ".1"), numbered(1));
    EXPECT_EQ(rotated, numbered(2));
    EXPECT_EQ(contents(path), numbered(3));
  }

  if (::geteuid() != 0) GTEST_SKIP() << "a full disk and an immutable file need root";
  const std::string mount = dir.FilePath("small");
  ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
  // Two pages: one for a filler, one for the record.
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=8k kwtest " + mount).c_str()), 0);
  const kwtest::ScopeExit unmount([&] { std::system(("umount " + mount).c_str()); });
  {
    SCOPED_TRACE("a full disk");
    std::ofstream(mount + "/filler", std::ios::binary) << std::string(4096, 'f');
    const std::string path = mount + "/record.jsonl";
    CliRecord record;
    std::string why;
    ASSERT_TRUE(record.Open(path, firmware, why)) << why;
    int written = 0;
    for (int n = 1; n <= 20; ++n) {
      if (!record.Append(numbered(n), why)) break;
      ++written;
    }
    EXPECT_EQ(written, 4096 / static_cast<int>(numbered(1).size())) << "the page should take these whole";
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(record.Append(numbered(99), why)) << "a later line";
    std::string want;
    for (int n = 1; n <= written; ++n) want += numbered(n);
    EXPECT_EQ(contents(path), want) << "a line was cut, or one was lost";
  }
  {
    SCOPED_TRACE("an immutable file");
    const std::string path = mount + "/immutable.jsonl";
    std::ofstream(path).close();
    ::unlink((mount + "/filler").c_str());
    auto setImmutable = [&](bool on) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      int flags = 0;
      const bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      ::ioctl(fd, FS_IOC_SETFLAGS, &(flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL)) == 0;
      if (fd >= 0) ::close(fd);
      return ok;
    };
    CliRecord record;
    std::string why;
    ASSERT_TRUE(record.Open(path, firmware, why)) << why;
    EXPECT_TRUE(record.Append(numbered(1), why)) << why;
    ASSERT_TRUE(setImmutable(true));
    const kwtest::ScopeExit mutableAgain([&] { setImmutable(false); });
    EXPECT_FALSE(record.Append(numbered(2), why));
    CliRecord later;
    EXPECT_FALSE(later.Open(path, firmware, why)) << "an immutable file is refused before the run";
    EXPECT_EQ(contents(path), numbered(1));
  }
}

// A run whose record line cannot be written (the disk is full) is a failure of its own: the
// controller's result says so, with its own exit code, and the record keeps only whole lines.
TEST_F(CliInProcess, ARecordLineThatCannotBeWrittenFailsItsUnit) {
  if (::geteuid() != 0) GTEST_SKIP() << "a full disk is a small tmpfs, mounted as root";
  const std::string mount = dir.FilePath("small");
  ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=8k kwtest " + mount).c_str()), 0);
  const kwtest::ScopeExit unmount([&] { std::system(("umount " + mount).c_str()); });
  // Two pages: one taken by a filler, and one for the record, which already holds a line of
  // another station and has room left for one line of ours.
  std::ofstream(mount + "/filler", std::ios::binary) << std::string(4096, 'f');
  const std::string recordPath = mount + "/record.jsonl";
  const std::string earlier = "{\"schema\":1,\"pad\":\"" + std::string(4096 - 700 - 24, 'p') + "\"}\n";
  std::ofstream(recordPath, std::ios::binary) << earlier;
  const char* serials[] = {"KW0001", "KW0002", "KW0003"};
  std::vector<std::unique_ptr<kwsim::BootloaderCore>> cores;
  for (size_t i = 0; i < std::size(serials); ++i) {
    kwsim::FakeHidConfig config;
    config.path = "/dev/fakehid" + std::to_string(i);
    config.serialNumber = serials[i];
    cores.push_back(std::make_unique<kwsim::BootloaderCore>(kwsim::Config{}));
    backend.Add(config).DriveWith(cores.back().get());
  }
  std::vector<std::string> results;
  env.events = [&](const std::string& line) {
    if (line.find("\"event\":\"result\"") != std::string::npos) results.push_back(line);
  };
  CliOptions o;
  o.file = Write("furn_full.hex", HexImage(10));
  o.target = kw::Target::Furnace;
  o.serials = {serials, serials + 3};
  o.audit = recordPath;
  EXPECT_EQ(RunHid(o), kExitRecord) << err;
  const auto lines = ReadJsonLines(recordPath);
  ASSERT_EQ(lines.size(), 2u) << err;
  for (const auto& l : lines) EXPECT_EQ(l.count("BAD"), 0u) << "a line was cut";
  EXPECT_EQ(lines[1].at("result"), "ok");
  // The three run at once: whichever finished first has the room.
  ASSERT_EQ(results.size(), 3u);
  auto count = [&](const char* text) {
    return std::count_if(results.begin(), results.end(), [&](const std::string& e) { return e.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("\"result\":\"ok\""), 1) << err;
  EXPECT_EQ(count("\"result\":\"record-failed\",\"exit\":7"), 2) << err;
  EXPECT_NE(err.find("A line could not be written to the record file"), std::string::npos) << err;
  for (size_t i = 0; i < backend.size(); ++i) backend.device(i).DriveWith(nullptr);
}

// Four controllers at once: one sound, one that answers a CRC error, one whose line drops in the
// middle of the image, one sound of another generation. Each failure stays its own: the sound
// ones are programmed in full; the exit code is that of the first failure in the order given;
// the summary, the result events and the record say the same of each.
TEST_F(CliTest, SeveralControllersAtOnceWithMixedOutcomes) {
  auto faults = [](auto set) {
    kwsim::Faults f;
    set(f);
    return f;
  };
  struct Case {
    Generation generation;
    kwsim::Faults faults;
    const char* result;  // the word of the events and the record
    int exitCode;
    const char* summary;  // in the summary's row
  } cases[] = {
      {Generation::V2_0, {}, "ok", 0, "programmed"},
      {Generation::V2_0, faults([](kwsim::Faults& f) { f.crcErrorAfterRecords = 3; }), "bootloader-error", 4,
       "bootloader error"},
      {Generation::V2_0, faults([](kwsim::Faults& f) { f.hangupAfterImageBytes = 300; }), "write-failed", 6,
       "write failed"},
      {Generation::V4_0, {}, "ok", 0, "programmed"},
  };
  std::vector<std::unique_ptr<kwsim::PtySimulator>> sims;
  std::vector<std::string> args = {"--lang", "en", "--json", "--audit", dir.FilePath("record.jsonl")};
  for (const Case& c : cases) {
    kwsim::PtyOptions options;
    options.config.generation = c.generation;
    options.config.faults = c.faults;
    options.paced = false;
    sims.push_back(std::make_unique<kwsim::PtySimulator>(options));
    ASSERT_TRUE(sims.back()->Start());
    args.insert(args.end(), {"--port", sims.back()->SlavePath()});
  }
  const std::string image = HexImage(25);
  const std::string file = Write("furn_line.hex", image);
  args.push_back(file);
  // A record of earlier runs is added to, never cut.
  const std::string earlier = "{\"schema\":1,\"result\":\"earlier\"}\n";
  Write("record.jsonl", earlier);

  CliProcessSpec spec;
  spec.args = args;
  spec.timeout = std::chrono::milliseconds(20000);
  const CliProcessResult r = RunCliProcess(KW_CLI_PROGRAM, spec);
  EXPECT_EQ(r.exitCode, 4) << r.err;

  const std::string eventsPath = Write("events.jsonl", r.out);
  const auto events = ReadJsonLines(eventsPath);
  const auto record = ReadJsonLines(dir.FilePath("record.jsonl"));
  ASSERT_EQ(record.size(), 1 + std::size(cases)) << r.err;
  EXPECT_EQ(record[0].at("result"), "earlier");
  const std::string sha = kw::Sha256Hex(reinterpret_cast<const uint8_t*>(image.data()), image.size());
  const std::vector<std::string> log = LogTexts(r.err);
  const std::vector<std::string> errLines = Lines(r.err);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string port = sims[i]->SlavePath();
    SCOPED_TRACE(port + " expecting " + c.result);
    // Its log lines carry its name; its row of the summary says how it ended.
    EXPECT_TRUE(InOrder(log, {" " + port + ": " + port + " open", " " + port + ":" + IdLine(Controller::Furnace, c.generation)}));
    const std::regex row("^" + port + " +furnace +" + "v" + kwsim::GenerationName(c.generation) + " +" + c.summary + " +[0-9]+ +[0-9.]+ s$");
    EXPECT_TRUE(std::any_of(errLines.begin(), errLines.end(),
                            [&](const std::string& l) { return std::regex_match(l, row); }))
        << r.err;
    // Its events: seen, identified, the transfer and its result, in this order.
    std::vector<std::string> kinds;
    for (const auto& e : events) {
      ASSERT_EQ(e.count("BAD"), 0u) << r.out;
      if (e.count("controller") && e.at("controller") == port && e.at("event") != "log" && e.at("event") != "progress") {
        kinds.push_back(e.at("event"));
        if (e.at("event") == "result") {
          EXPECT_EQ(e.at("result"), c.result);
          EXPECT_EQ(e.at("exit"), std::to_string(c.exitCode));
        }
        if (e.at("event") == "identified") {
          EXPECT_EQ(e.at("generation"), std::string("v") + kwsim::GenerationName(c.generation));
        }
      }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"seen", "identified", "transfer", "result"}));
    // Its line in the record.
    const auto line = std::find_if(record.begin(), record.end(), [&](const auto& o) { return o.count("port") && o.at("port") == port; });
    ASSERT_NE(line, record.end());
    EXPECT_EQ(line->at("result"), c.result);
    EXPECT_EQ(line->at("exit"), std::to_string(c.exitCode));
    EXPECT_EQ(line->at("sha256"), sha);
    EXPECT_EQ(line->at("file_size"), std::to_string(image.size()));
    EXPECT_EQ(line->at("generation"), std::string("v") + kwsim::GenerationName(c.generation));
    for (const char* key : {"started", "ended"}) {
      EXPECT_TRUE(std::regex_match(line->at(key), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z")));
    }
    if (c.exitCode == 0) {
      EXPECT_EQ(line->at("bytes"), std::to_string(image.size()));
      EXPECT_EQ(sims[i]->Completions(), 1);
      EXPECT_EQ(sims[i]->Image(), Bytes(image));
    }
  }
  // A log event has its stable key, its variable parts and the text; the file's lines have no
  // controller.
  const auto fileLine = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.at("event") == "log"; });
  ASSERT_NE(fileLine, events.end());
  EXPECT_EQ(fileLine->at("key"), "file.0");
  EXPECT_EQ(fileLine->at("fields"), "[\"furn_line.hex\", \"" + std::to_string(image.size()) + "\"]");
  EXPECT_EQ(fileLine->at("text"), " File 'furn_line.hex' content " + std::to_string(image.size()) + " bytes");
  EXPECT_EQ(fileLine->count("controller"), 0u);
  for (auto& sim : sims) sim->Stop();
}

// What would go wrong only later is refused before any controller is touched: the same port
// twice (by its name and by a link to it), a record file that cannot be appended to.
TEST_F(CliTest, ProductionLineRefusalsComeBeforeAnyPortIsOpened) {
  kwsim::PtyOptions options;
  options.paced = false;
  kwsim::PtySimulator sim(options);
  ASSERT_TRUE(sim.Start());
  const std::string link = dir.FilePath("kiln-link");
  ASSERT_EQ(::symlink(sim.SlavePath().c_str(), link.c_str()), 0);
  const std::string file = Write("furn_ref.hex", HexImage(5));
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"--port", sim.SlavePath(), "--port", sim.SlavePath(), file}, "given twice"},
      {{"--port", sim.SlavePath(), "--port", link, file}, "given twice"},
      {{"--audit", dir.FilePath("no-such-dir/record.jsonl"), "--port", sim.SlavePath(), file}, "cannot be appended to"},
      {{"--audit", dir.path().string(), "--port", sim.SlavePath(), file}, "cannot be appended to"},
      {{"--serial", "KW0001", "--port", sim.SlavePath(), file}, "give --hid too"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--lang", "en"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, kExitUsage) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
  }
  EXPECT_EQ(sim.Announcements(), 0) << "a port was configured";
  sim.Stop();
}

// The open-file limit: the soft one is raised to the hard one at the start, and the ports beyond
// what the hard one allows are refused before any port is opened, each with the reason (not left
// to fail one by one as "cannot be opened" once the descriptors have run out).
TEST_F(CliTest, PortsBeyondTheOpenFileLimitAreRefusedAtTheStart) {
  constexpr int kPorts = 24;
  std::vector<std::unique_ptr<kwsim::PtySimulator>> sims;
  std::vector<std::string> ports;
  for (int i = 0; i < kPorts; ++i) {
    kwsim::PtyOptions options;
    options.paced = false;
    sims.push_back(std::make_unique<kwsim::PtySimulator>(options));
    ASSERT_TRUE(sims.back()->Start());
    ports.push_back(sims.back()->SlavePath());
  }
  const std::string file = Write("furn_limit.hex", HexImage(3));
  struct Case {
    const char* ulimit;  // as the shell sets it before the program starts
    bool allFit;
  } cases[] = {{"-Sn 12", true}, {"-n 40", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ulimit);
    CliProcessSpec spec;
    spec.args = {"-c", std::string("ulimit ") + c.ulimit + " && exec \"$0\" \"$@\"", KW_CLI_PROGRAM, "--lang", "en"};
    for (const std::string& p : WithSimulatorLimits({"--port", ports[0]})) spec.args.push_back(p);
    for (int i = 1; i < kPorts; ++i) spec.args.insert(spec.args.end(), {"--port", ports[i]});
    spec.args.push_back(file);
    std::vector<int> before;
    for (auto& sim : sims) before.push_back(sim->Completions());
    const CliProcessResult r = RunCliProcess("/bin/sh", spec);
    EXPECT_EQ(r.err.find("cannot be opened"), std::string::npos) << r.err;
    int refused = 0, programmed = 0;
    for (int i = 0; i < kPorts; ++i) {
      const bool done = sims[i]->Completions() > before[i];
      const bool told = r.err.find(" " + ports[i] + ": Port " + ports[i] + " is not opened: the process may have at most 40 files open (ulimit -n), enough for ") != std::string::npos;
      EXPECT_NE(done, told) << ports[i] << "\n" << r.err;
      // The ports that fit are the first ones given.
      if (told) ++refused;
      if (done) {
        EXPECT_EQ(refused, 0) << ports[i] << " programmed after a refused one\n" << r.err;
        ++programmed;
      }
    }
    if (c.allFit) {
      EXPECT_EQ(r.exitCode, kExitOk) << r.err;
      EXPECT_EQ(programmed, kPorts);
    } else {
      EXPECT_EQ(r.exitCode, kExitPort) << r.err;
      EXPECT_GT(programmed, 0) << r.err;
      EXPECT_GT(refused, 0) << r.err;
      EXPECT_NE(r.err.find("enough for " + std::to_string(programmed) + " ports at once"), std::string::npos) << r.err;
    }
  }
  for (auto& sim : sims) sim->Stop();
}

// A serial port's settings as seen through its path, and whether it is in exclusive mode: what a
// run must leave as it found it.
LineState StateOfPath(const std::string& path) {
  LineState s{};
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return s;
  termios t{};
  ::tcgetattr(fd, &t);
  s = {::cfgetospeed(&t), t.c_cflag, t.c_lflag, false};
  int excl = 0;
  if (::ioctl(fd, TIOCGEXCL, &excl) == 0) s.exclusive = excl != 0;
  ::close(fd);
  return s;
}

// The operator at a station: each time the controller on the simulator has completed, a new
// board goes on the fixture once the hold-off is over (it announces itself).
class BoardPlacer {
 public:
  BoardPlacer(kwsim::PtySimulator& sim, std::chrono::milliseconds after, int boards)
      : thread_([this, &sim, after, boards] {
          for (int placed = 0; placed < boards && !stop_; ++placed) {
            if (!sim.WaitFor([&](const kwsim::BootloaderCore& c) { return stop_ || c.Completions() > placed; },
                             std::chrono::seconds(20))) {
              return;
            }
            for (auto until = std::chrono::steady_clock::now() + after;
                 !stop_ && std::chrono::steady_clock::now() < until;) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!stop_) sim.AnnounceNow();
          }
        }) {}
  ~BoardPlacer() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A station on one line: the simulated controller restarts after each completion and announces
// itself again; that is the programmed unit restarting, and the next board is placed after the
// hold-off. Ctrl+C in the middle of the third unit ends the station at once: that unit is
// recorded as interrupted, the record holds a whole line for each unit, and the port is left as
// it was found.
TEST_F(CliTest, StationProgramsUnitAfterUnitUntilCtrlC) {
  kwsim::PtyOptions options;
  options.paced = true;  // a unit takes 1.3 s on the line: Ctrl+C comes in the middle of one
  kwsim::PtySimulator sim(options);
  ASSERT_TRUE(sim.Start());
  const std::string port = sim.SlavePath();
  const LineState before = StateOfPath(port);
  const std::string image = HexImage(25);
  const std::string file = Write("furn_station.hex", image);
  const std::string recordPath = dir.FilePath("station.jsonl");

  CliProcessSpec spec;
  spec.args = {"--lang", "en", "--repeat", "--hold-off", "0.5", "--json", "--audit", recordPath, "--port", port, file};
  spec.triggerText = " Unit 2: programmed";
  spec.trigger = [](pid_t pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ::kill(pid, SIGINT);
  };
  spec.timeout = std::chrono::milliseconds(15000);
  CliProcessResult r;
  {
    BoardPlacer placer(sim, std::chrono::milliseconds(600), 2);
    r = RunCliProcess(KW_CLI_PROGRAM, spec);
  }
  EXPECT_EQ(r.exitCode, 130) << r.err;
  // The unit lines with their times left out.
  std::vector<std::string> log;
  for (const std::string& line : LogTexts(r.err)) log.push_back(std::regex_replace(line, std::regex(", [0-9.]+ s$"), ""));
  const std::string bytes = std::to_string(image.size());
  EXPECT_TRUE(InOrder(log, {" Unit 1: programmed, " + bytes + " bytes", " Unit 1 restarted",
                            " Unit 2: programmed, " + bytes + " bytes", " Unit 2 restarted",
                            " Interrupted by the user", " Units: 3, programmed: 2, not programmed: 1"}));

  const auto record = ReadJsonLines(recordPath);
  ASSERT_EQ(record.size(), 3u) << r.err;
  const char* results[] = {"ok", "ok", "interrupted"};
  for (size_t i = 0; i < record.size(); ++i) {
    EXPECT_EQ(record[i].at("result"), results[i]) << i;
    EXPECT_EQ(record[i].at("port"), port);
  }
  EXPECT_EQ(record[2].at("exit"), "130");
  EXPECT_EQ(sim.Completions(), 2);
  // The events tell the same: three results, the last interrupted, and nothing but JSON.
  const auto events = ReadJsonLines(Write("station-events.jsonl", r.out));
  std::vector<std::string> seen;
  for (const auto& e : events) {
    ASSERT_EQ(e.count("BAD"), 0u) << r.out;
    if (e.at("event") == "result") seen.push_back(e.at("result"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ok", "ok", "interrupted"}));
  EXPECT_TRUE(StateOfPath(port) == before) << "the port was left changed";
  sim.Stop();
}

// --count is so many units on each port, and waiting is no unit. With an empty fixture beside a
// full one, the full one is programmed and then released while the station waits on the empty
// one; Ctrl+C then counts only what was programmed. A station that never saw a controller ends
// with no unit at all and no record line.
TEST_F(CliTest, StationCountsUnitsPerPortAndWaitingIsNoUnit) {
  struct Case {
    const char* name;
    bool full;  // a controller on the second port
  } cases[] = {{"an empty port beside a full one", true}, {"only an empty port", false}};
  const std::string file = Write("furn_count.hex", HexImage(4));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPair empty;  // nobody at the other end
    ASSERT_TRUE(empty.ok());
    kwsim::PtyOptions options;
    options.paced = false;
    kwsim::PtySimulator sim(options);
    ASSERT_TRUE(sim.Start());
    const LineState fullBefore = StateOfPath(sim.SlavePath());
    const std::string recordPath = dir.FilePath(std::string("count-") + (c.full ? "full" : "empty") + ".jsonl");
    CliProcessSpec spec;
    spec.args = {"--lang", "en", "--repeat", "--count", "1", "--audit", recordPath, "--port", empty.slavePath()};
    if (c.full) spec.args.insert(spec.args.end(), {"--port", sim.SlavePath()});
    spec.args.push_back(file);
    std::atomic<bool> fullReleased{false};
    spec.triggerText = c.full ? " Unit 1: programmed" : " status set";
    const std::string fullPath = sim.SlavePath();
    spec.trigger = [&, full = c.full](pid_t pid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (full) fullReleased = StateOfPath(fullPath) == fullBefore;
      ::kill(pid, SIGINT);
    };
    spec.timeout = std::chrono::milliseconds(10000);
    const CliProcessResult r = RunCliProcess(KW_CLI_PROGRAM, spec);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_EQ(sim.Completions(), c.full ? 1 : 0) << r.err;
    if (c.full) {
      EXPECT_TRUE(fullReleased.load()) << "the port that had done its count was kept\n" << r.err;
    }
    const auto log = LogTexts(r.err);
    // With two ports each line names its port.
    const std::string interrupted = (c.full ? " " + empty.slavePath() + ":" : std::string()) + " Interrupted by the user";
    EXPECT_TRUE(InOrder(log, {interrupted, c.full ? " Units: 1, programmed: 1, not programmed: 0"
                                                  : " Units: 0, programmed: 0, not programmed: 0"}));
    const auto record = ReadJsonLines(recordPath);
    ASSERT_EQ(record.size(), c.full ? 1u : 0u) << r.err;
    if (c.full) {
      EXPECT_EQ(record[0].at("port"), sim.SlavePath());
      EXPECT_EQ(record[0].at("result"), "ok");
    }
    sim.Stop();
  }
}

// A station whose record fills up stops: the unit whose line could not be written is a failure
// of its own (exit 7), and no further board is programmed without a record of it.
TEST_F(CliTest, StationStopsWhenItsRecordCannotBeWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "a full disk is a small tmpfs, mounted as root";
  const std::string mount = dir.FilePath("small");
  ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=8k kwtest " + mount).c_str()), 0);
  const kwtest::ScopeExit unmount([&] { std::system(("umount " + mount).c_str()); });
  // One page for a filler, one for the record, which has room left for one line.
  std::ofstream(mount + "/filler", std::ios::binary) << std::string(4096, 'f');
  const std::string recordPath = mount + "/record.jsonl";
  std::ofstream(recordPath, std::ios::binary) << "{\"schema\":1,\"pad\":\"" + std::string(4096 - 600 - 24, 'p') + "\"}\n";
  kwsim::PtyOptions options;
  options.paced = false;
  kwsim::PtySimulator sim(options);
  ASSERT_TRUE(sim.Start());
  const std::string file = Write("furn_fill.hex", HexImage(4));
  CliProcessSpec spec;
  spec.args = WithSimulatorLimits({"--lang", "en", "--repeat", "--hold-off", "0.3", "--audit", recordPath, "--port",
                                   sim.SlavePath(), file});
  spec.timeout = std::chrono::milliseconds(15000);
  CliProcessResult r;
  {
    BoardPlacer placer(sim, std::chrono::milliseconds(400), 3);
    r = RunCliProcess(KW_CLI_PROGRAM, spec);
  }
  EXPECT_FALSE(r.timedOut) << "the station went on\n" << r.err;
  EXPECT_EQ(r.exitCode, kExitRecord) << r.err;
  EXPECT_EQ(sim.Completions(), 2) << r.err;
  std::vector<std::string> log;
  for (const std::string& line : LogTexts(r.err)) log.push_back(std::regex_replace(line, std::regex(", [0-9]+ bytes, [0-9.]+ s$"), ""));
  EXPECT_TRUE(InOrder(log, {" Unit 1: programmed", " Unit 2: not recorded", " Units: 2, programmed: 1, not programmed: 1"}));
  const auto record = ReadJsonLines(recordPath);
  ASSERT_EQ(record.size(), 2u) << r.err;
  for (const auto& l : record) EXPECT_EQ(l.count("BAD"), 0u) << "a line was cut";
}

// A controller restarts 200 ms after its ')' and announces itself again. At a station that is
// the unit just programmed, not the next one: it is logged and left unanswered for the hold-off,
// so the board taken off the fixture two seconds later is still programmed (no erase reached it),
// and the record counts one unit. The first announcement after the hold-off is a new unit.
TEST_F(CliTest, StationLeavesTheRestartingUnitAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> holdOff;  // the option, or nothing for the default
    std::chrono::milliseconds wait;    // from the completion to the look at the controller
  } cases[] = {
      {"default hold-off", {}, std::chrono::milliseconds(2000)},
      {"--hold-off 1", {"--hold-off", "1"}, std::chrono::milliseconds(800)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kwsim::PtyOptions options;
    options.paced = false;  // as fast as it goes: one board must not be taken for five
    kwsim::PtySimulator sim(options);
    ASSERT_TRUE(sim.Start());
    const std::string file = Write("furn_hold.hex", HexImage(4));
    const std::string recordPath = dir.FilePath(std::string("hold-") + (c.holdOff.empty() ? "d" : "1") + ".jsonl");
    std::vector<std::string> args = {"--lang", "en", "--repeat", "--count", "2", "--audit", recordPath,
                                     "--port", sim.SlavePath(), file};
    args.insert(args.begin() + 2, c.holdOff.begin(), c.holdOff.end());
    CliProcessSpec spec;
    spec.args = WithSimulatorLimits(args);
    spec.timeout = std::chrono::milliseconds(15000);
    // The look at the controller, then the next board.
    std::atomic<int> announcementsAtLook{-1};
    std::atomic<int> stateAtLook{-1};
    std::thread hand([&] {
      if (!sim.WaitFor([](const kwsim::BootloaderCore& core) { return core.Completions() == 1; }, std::chrono::seconds(10))) return;
      std::this_thread::sleep_for(c.wait);
      announcementsAtLook = sim.Announcements();
      stateAtLook = static_cast<int>(sim.State());
      std::this_thread::sleep_for(std::chrono::milliseconds(c.holdOff.empty() ? 1200 : 400));
      sim.AnnounceNow();
    });
    const CliProcessResult r = RunCliProcess(KW_CLI_PROGRAM, spec);
    hand.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(announcementsAtLook.load(), 2) << "the restart announces once";
    EXPECT_EQ(stateAtLook.load(), static_cast<int>(kwsim::BootloaderCore::State::AwaitAnswer))
        << "the restart was answered: the programmed board was erased\n" << r.err;
    EXPECT_EQ(sim.Completions(), 2) << r.err;
    std::vector<std::string> log;
    for (const std::string& line : LogTexts(r.err)) log.push_back(std::regex_replace(line, std::regex(", [0-9]+ bytes, [0-9.]+ s$"), ""));
    EXPECT_TRUE(InOrder(log, {" Unit 1: programmed", " Unit 1 restarted", " btldrpch v2.0", " Unit 2: programmed",
                              " Units: 2, programmed: 2, not programmed: 0"}));
    EXPECT_EQ(std::count(log.begin(), log.end(), " Unit 1 restarted"), 1) << r.err;
    EXPECT_EQ(ReadJsonLines(recordPath).size(), 2u) << r.err;
    sim.Stop();
  }
}

// Started with standard streams closed: the record, the port and the interrupt's pipe must not
// take their numbers. The record gets its line and nothing else, the controller its image.
TEST_F(CliTest, ClosedStandardStreamsTakeNoFilesNumber) {
  struct Case {
    const char* name;
    std::vector<int> closed;
    bool json;
  } cases[] = {
      {"standard error", {2}, true},
      {"standard input and error", {0, 2}, true},
      {"standard output", {1}, false},
      {"all three", {0, 1, 2}, false},
  };
  const std::string file = Write("furn_closed.hex", HexImage(4));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kwsim::PtyOptions options;
    options.paced = false;
    kwsim::PtySimulator sim(options);
    ASSERT_TRUE(sim.Start());
    const std::string recordPath = dir.FilePath("closed-" + std::to_string(c.closed.size()) + (c.json ? "j" : "") + ".jsonl");
    CliProcessSpec spec;
    spec.args = WithSimulatorLimits({"--lang", "en", "--audit", recordPath, "--port", sim.SlavePath(), file});
    if (c.json) spec.args.insert(spec.args.begin(), "--json");
    spec.closedStreams = c.closed;
    spec.timeout = std::chrono::milliseconds(10000);
    const CliProcessResult r = RunCliProcess(KW_CLI_PROGRAM, spec);
    EXPECT_EQ(r.exitCode, 0) << "stderr:\n" << r.err << "\nstdout:\n" << r.out;
    const auto record = ReadJsonLines(recordPath);
    ASSERT_EQ(record.size(), 1u) << "stderr:\n" << r.err << "\nstdout:\n" << r.out;
    EXPECT_EQ(record[0].count("BAD"), 0u) << "the record got something else";
    EXPECT_EQ(record[0].at("result"), "ok");
    EXPECT_EQ(sim.Completions(), 1);
    sim.Stop();
  }
}

// A ')' while image bytes are still to be handed over cannot confirm the programming: the
// transfer stops there, a line says that the bootloader answered ')' before the end, and the run
// ends as on a bootloader error (exit 4), with no completion line.
TEST_F(CliTest, CompletionBeforeTheEndIsABootloaderError) {
  kwsim::PtyOptions options;
  options.paced = true;
  options.config.faults.completeAfterRecords = 5;
  kwsim::PtySimulator sim(options);
  ASSERT_TRUE(sim.Start());
  const std::string image = HexImage(60);
  const std::string file = Write("furn_early.hex", image);
  const CliProcessResult r = Run({"--lang", "en", "--port", sim.SlavePath(), file});
  EXPECT_EQ(r.exitCode, kExitBootloader) << r.err;
  const auto log = LogTexts(r.err);
  EXPECT_TRUE(InOrder(log, {" Start sending data...", " The bootloader answered ')' before the end of the image"}));
  for (const char* absent : {" Furnace programming completed", " Data sending succeeded"}) {
    EXPECT_EQ(std::count(log.begin(), log.end(), absent), 0) << absent << "\n" << r.err;
  }
  EXPECT_LT(sim.Received().size(), image.size()) << "the transfer went on after the ')'";
  sim.Stop();
}

// The events and the record, joined by programs: --help and --version are events too, a refusal
// of the arguments has its bytes and seconds, a controller's name is the same raw name in its
// events and its record (escaped only as JSON escapes), a reset is recorded as a reset, and a port
// refused before it was opened still names the file it was for, read and hashed.
TEST_F(CliTest, EventsAndRecordJoin) {
  auto events = [&](const std::string& name, const std::string& out) { return ReadJsonLines(Write(name, out)); };
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const CliProcessResult r = Run({"--json", "--lang", "en", option});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // One line (the text's line breaks escaped), a JSON object.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    const auto e = events("printed.jsonl", r.out);
    ASSERT_GE(e.size(), 1u) << r.out;
    EXPECT_EQ(e[0].count("BAD"), 0u) << r.out;
    EXPECT_EQ(e[0].at("event"), option + 2);
    EXPECT_NE(r.out.find(option == std::string("--help") ? "--port" : "kilnwise-cli "), std::string::npos);
  }
  {
    const CliProcessResult r = Run({"--json", "--lang", "en", "--bogus"});
    EXPECT_EQ(r.exitCode, kExitUsage);
    const auto e = events("bogus-events.jsonl", r.out);
    ASSERT_EQ(e.size(), 1u) << r.out;
    EXPECT_EQ(e[0].at("bytes"), "0");
    EXPECT_EQ(e[0].at("seconds"), "0.0");
  }
  const std::string image = HexImage(4);
  const std::string file = Write("furn_join.hex", image);
  {
    SCOPED_TRACE("a name with a control character");
    kwsim::PtyOptions options;
    options.paced = false;
    options.linkPath = dir.FilePath("kiln\x01port");
    kwsim::PtySimulator sim(options);
    ASSERT_TRUE(sim.Start());
    const std::string recordPath = dir.FilePath("join.jsonl");
    const CliProcessResult r = Run({"--json", "--lang", "en", "--audit", recordPath, "--port", options.linkPath, file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const auto& e : events("join-events.jsonl", r.out)) {
      if (e.count("controller")) {
        EXPECT_EQ(e.at("controller"), options.linkPath) << e.at("event");
      }
      if (e.at("event") == "seen") {
        EXPECT_EQ(e.at("port"), options.linkPath);
      }
    }
    const auto record = ReadJsonLines(recordPath);
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].at("port"), options.linkPath);
    sim.Stop();
  }
  {
    SCOPED_TRACE("a reset");
    kwsim::PtySimulator sim(kwsim::PtyOptions{});
    ASSERT_TRUE(sim.Start());
    const std::string recordPath = dir.FilePath("reset.jsonl");
    const CliProcessResult r = Run({"--json", "--lang", "en", "--audit", recordPath, "--port", sim.SlavePath(), "--reset"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto record = ReadJsonLines(recordPath);
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].at("result"), "reset");
    bool resultSeen = false;
    for (const auto& e : events("reset-events.jsonl", r.out)) {
      if (e.at("event") == "result") resultSeen = e.at("result") == "reset";
    }
    EXPECT_TRUE(resultSeen) << r.out;
    sim.Stop();
  }
  {
    SCOPED_TRACE("a port refused before it was opened");
    const std::string recordPath = dir.FilePath("refused.jsonl");
    const CliProcessResult r = Run({"--lang", "en", "--audit", recordPath, "--port", "/dev/kilnwise-none", file});
    EXPECT_EQ(r.exitCode, kExitPort) << r.err;
    const auto record = ReadJsonLines(recordPath);
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].at("file_size"), std::to_string(image.size()));
    EXPECT_EQ(record[0].at("sha256"), kw::Sha256Hex(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
  }
}

// A v3.0 bootloader followed by a stray ')' before the start: the ')' clears the target, so nothing
// can be sent. The run does not wait for ever: it ends at the completion limit.
TEST_F(CliTest, StrayCompletionBeforeTheStartEndsAtItsLimit) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const std::string file = Write("furn_stray.hex", HexImage(4));
  CliProcessSpec spec;
  spec.args = WithSimulatorLimits({"--lang", "en", "--timeout-done", "0.5", "--port", pty.slavePath(), file});
  spec.triggerText = " status set";
  spec.trigger = [&pty](pid_t) { pty.WriteMaster({'3', ')'}); };
  spec.timeout = std::chrono::milliseconds(10000);
  const CliProcessResult r = RunCliProcess(KW_CLI_PROGRAM, spec);
  EXPECT_EQ(r.exitCode, kExitTimeout) << r.err;
  EXPECT_FALSE(r.timedOut) << r.err;
  EXPECT_LT(r.seconds, 4.0) << r.err;
}

// On Linux only '/' separates the parts of a path: the target is read from the first character
// of what follows the last '/', ':' and '\\' being characters of the name.
TEST(CliArguments, TargetFromTheFileNameOnLinux) {
  struct Case {
    const char* file;
    kw::Target target;  // None: refused for want of a target
  } cases[] = {
      {"cons_rev:furn.hex", kw::Target::Console},
      {"furn_2026-12-17T11:35.hex", kw::Target::Furnace},
      {"/fw/a\\furn.hex", kw::Target::None},
      {"/fw:c/furn.hex", kw::Target::Furnace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const CliParseResult r = ParseCliArguments({"kilnwise-cli", "--lang", "en", "--hid", c.file});
    if (c.target == kw::Target::None) {
      EXPECT_EQ(r.action, CliParseResult::Action::Fail) << r.text;
    } else {
      ASSERT_EQ(r.action, CliParseResult::Action::Run) << r.text;
      EXPECT_EQ(r.options.target, c.target);
    }
  }
}

// The same port through another device node (mknod of the same device) is caught before anything
// is opened: the device numbers are the same.
TEST(CliArguments, SamePortThroughAnotherNode) {
  if (::geteuid() != 0) GTEST_SKIP() << "mknod needs root";
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  kwtest::TempDir dir;
  struct stat st {};
  ASSERT_EQ(::stat(pty.slavePath().c_str(), &st), 0);
  const std::string node = dir.FilePath("ttyTWIN");
  ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0600, st.st_rdev), 0);
  const CliParseResult r =
      ParseCliArguments({"kilnwise-cli", "--lang", "en", "--port", pty.slavePath(), "--port", node, "furn.hex"});
  EXPECT_EQ(r.action, CliParseResult::Action::Fail);
  EXPECT_EQ(r.text, "the controller '" + node + "' is given twice");
  PtyPair other;
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(ParseCliArguments({"kilnwise-cli", "--port", other.slavePath(), "--port", node, "furn.hex"}).action,
            CliParseResult::Action::Run);
}

// A rig that stops reading the events: the failed write on standard output ends every run at
// once, each port put back as it was found; SIGPIPE does not kill the process on the way.
TEST_F(CliTest, EventsThatCannotBeWrittenEndEveryRun) {
  std::vector<std::unique_ptr<kwsim::PtySimulator>> sims;
  std::vector<LineState> before;
  const std::string file = Write("furn_pipe.hex", HexImage(60));
  std::vector<std::string> args = {"--lang", "en", "--json"};
  for (int i = 0; i < 2; ++i) {
    kwsim::PtyOptions options;
    options.paced = true;
    sims.push_back(std::make_unique<kwsim::PtySimulator>(options));
    ASSERT_TRUE(sims.back()->Start());
    before.push_back(StateOfPath(sims.back()->SlavePath()));
    args.insert(args.end(), {"--port", sims.back()->SlavePath()});
  }
  args.push_back(file);
  CliProcessSpec spec;
  spec.args = args;
  spec.triggerText = "Start sending data...";
  spec.closeStdoutAtTrigger = true;
  spec.trigger = [](pid_t) {};
  spec.timeout = std::chrono::milliseconds(10000);
  const CliProcessResult r = RunCliProcess(KW_CLI_PROGRAM, spec);
  EXPECT_EQ(r.exitCode, 128 + SIGPIPE) << r.err;
  EXPECT_EQ(r.err.find("programming completed"), std::string::npos) << r.err;
  EXPECT_LT(r.seconds, 3.0) << "the runs went on after the failed write";
  for (size_t i = 0; i < sims.size(); ++i) {
    EXPECT_TRUE(StateOfPath(sims[i]->SlavePath()) == before[i]) << "port " << i << " was left changed";
    sims[i]->Stop();
  }
}

// A reader that stops reading (its pipe full) never holds up the run: the controllers go on
// being served, a signal ends the run at once with its own code, and output that stays unwritten
// for longer than the longest wait limit ends it with 141. Every port is put back either way.
TEST_F(CliTest, AReaderThatStopsReadingWedgesNothing) {
  struct Case {
    const char* name;
    bool fillStdout, fillStderr;
    int signal;  // sent a second after the pipe was filled; 0: none
    int exitCode;
  } cases[] = {
      {"standard output full, SIGTERM", true, false, SIGTERM, 128 + SIGTERM},
      {"standard error full, SIGTERM", false, true, SIGTERM, 128 + SIGTERM},
      {"both full, SIGINT", true, true, SIGINT, 128 + SIGINT},
      {"standard output full for longer than every limit", true, false, 0, 128 + SIGPIPE},
  };
  const std::string file = Write("furn_unread.hex", HexImage(60));  // some 3 s on the line
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kwsim::PtyOptions options;
    options.paced = true;
    kwsim::PtySimulator sim(options);
    ASSERT_TRUE(sim.Start());
    const LineState before = StateOfPath(sim.SlavePath());
    CliProcessSpec spec;
    spec.args = {"--lang", "en", "--json", "--timeout-id", "1", "--timeout-ready", "1", "--timeout-entry", "1",
                 "--timeout-done", "1", "--port", sim.SlavePath(), file};
    spec.triggerText = "Start sending data...";
    spec.fillStdoutAtTrigger = c.fillStdout;
    spec.fillStderrAtTrigger = c.fillStderr;
    const int signal = c.signal;
    spec.trigger = [signal](pid_t pid) {
      if (signal == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      ::kill(pid, signal);
    };
    spec.timeout = std::chrono::milliseconds(10000);
    const CliProcessResult r = RunCliProcess(KW_CLI_PROGRAM, spec);
    EXPECT_FALSE(r.timedOut) << "wedged\nstderr:\n" << r.err << "\nstdout:\n" << r.out.substr(r.out.rfind('x') + 1);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_LT(r.seconds, 6.0) << r.err;
    EXPECT_TRUE(StateOfPath(sim.SlavePath()) == before) << "the port was left changed";
    sim.Stop();
  }
}

// Several USB controllers at once: --serial takes those named, in the order given, and no
// other; --all takes every one present, in the order of their serial numbers. Each gets its own
// runner; the log lines carry the serial number.
TEST_F(CliInProcess, SeveralUsbControllersBySerialOrAll) {
  const char* serials[] = {"KW0003", "KW0001", "KW0002"};
  std::vector<std::unique_ptr<kwsim::BootloaderCore>> cores;
  std::vector<kwsim::FakeHidDevice*> devices;
  for (size_t i = 0; i < std::size(serials); ++i) {
    kwsim::FakeHidConfig config;
    config.path = "/dev/fakehid" + std::to_string(i);
    config.serialNumber = serials[i];
    devices.push_back(&backend.Add(config));
    presence.push_back({config.path, "Kiln controller bootloader", serials[i], true});
  }
  std::vector<std::string> events;
  env.events = [&events](const std::string& line) { events.push_back(line); };
  struct Case {
    const char* name;
    std::vector<std::string> serials;  // --serial, in this order; empty: --all
    std::vector<std::string> programmed;  // in the order of the summary
  } cases[] = {
      {"--serial KW0002 --serial KW0001", {"KW0002", "KW0001"}, {"KW0002", "KW0001"}},
      {"--all", {}, {"KW0001", "KW0002", "KW0003"}},
  };
  const std::string image = HexImage(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    err.clear();
    events.clear();
    cores.clear();
    for (kwsim::FakeHidDevice* d : devices) {
      cores.push_back(std::make_unique<kwsim::BootloaderCore>(kwsim::Config{}));
      d->DriveWith(cores.back().get());
    }
    CliOptions o;
    o.file = Write("furn_usb.hex", image);
    o.target = kw::Target::Furnace;
    o.serials = c.serials;
    o.allHid = c.serials.empty();
    EXPECT_EQ(RunHid(o), kExitOk) << err;
    for (size_t i = 0; i < std::size(serials); ++i) {
      const bool wanted = std::count(c.programmed.begin(), c.programmed.end(), serials[i]) > 0;
      EXPECT_EQ(cores[i]->Completions(), wanted ? 1 : 0) << serials[i];
      EXPECT_FALSE(devices[i]->IsOpen());
      if (wanted) {
        EXPECT_NE(err.find(std::string(" ") + serials[i] + ": Furnace programming completed"), std::string::npos) << err;
      }
    }
    // The summary's rows, in order.
    std::vector<std::string> rows;
    for (const std::string& line : Lines(err)) {
      if (line.rfind("KW000", 0) == 0) rows.push_back(line.substr(0, 6));
    }
    EXPECT_EQ(rows, c.programmed) << err;
    const auto results = std::count_if(events.begin(), events.end(), [](const std::string& e) {
      return e.find("\"event\":\"result\",") != std::string::npos && e.find("\"result\":\"ok\"") != std::string::npos;
    });
    EXPECT_EQ(results, static_cast<long>(c.programmed.size()));
    for (kwsim::FakeHidDevice* d : devices) d->DriveWith(nullptr);
  }

  // --all with nothing there waits for --timeout-hid.
  presence.clear();
  for (kwsim::FakeHidDevice* d : devices) d->Unplug();
  CliOptions o;
  o.file = Write("furn_usb.hex", image);
  o.target = kw::Target::Furnace;
  o.allHid = true;
  o.timeouts.hidAppearance = 0.3;
  err.clear();
  EXPECT_EQ(RunHid(o), kExitTimeout) << err;
  EXPECT_NE(err.find("no controller appeared on USB within 0.3 s"), std::string::npos) << err;
}

// A USB station. A controller restarts after its ')' and re-enumerates: reopened, its bootloader
// announces itself, and that is the unit just programmed (logged, never answered, so never
// erased). Another controller plugged in is taken at once; the same one again only once it has
// been away for longer than the hold-off. --count ends the station with the total.
TEST_F(CliInProcess, UsbStationTakesTheNextControllerPluggedIn) {
  kwsim::FakeHidConfig first;
  kwsim::FakeHidConfig second;
  second.path = "/dev/fakehid1";
  second.serialNumber = "KW0002";
  kwsim::FakeHidDevice& a = backend.Add(first);
  kwsim::FakeHidDevice& b = backend.Add(second);
  b.Unplug();
  kwsim::BootloaderCore coreA(kwsim::Config{});
  kwsim::BootloaderCore coreB(kwsim::Config{});
  a.DriveWith(&coreA);
  b.DriveWith(&coreB);
  std::atomic<int> results{0};
  env.events = [&](const std::string& line) {
    if (line.find("\"event\":\"result\"") != std::string::npos) ++results;
  };
  // The system's list follows the plugging.
  env.hidPresence = [&] {
    std::vector<CliHidPresence> present;
    for (kwsim::FakeHidDevice* d : {&a, &b}) {
      if (!d->Unplugged()) present.push_back({d->config().path, "Kiln controller bootloader", *d->config().serialNumber, true});
    }
    return present;
  };
  constexpr double kHoldOff = 1.0;
  std::thread operatorHand([&] {
    auto waitFor = [&](int n) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (results.load() < n && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    waitFor(1);
    // The restart, 200 ms after ')': the controller leaves the bus and comes back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    a.Unplug();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    a.Plug();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Taken off the fixture; the next board is another controller.
    a.Unplug();
    b.Plug();
    waitFor(2);
    // The first controller again, after more than the hold-off away: a new unit.
    b.Unplug();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kHoldOff * 1000) + 300));
    a.Plug();
  });
  CliOptions o;
  o.file = Write("furn_st.hex", HexImage(10));
  o.target = kw::Target::Furnace;
  o.repeat = true;
  o.count = 3;
  o.holdOff = kHoldOff;
  {
    const TimeLimit limit(*this, std::chrono::seconds(15));
    EXPECT_EQ(RunHid(o), kExitOk) << err;
  }
  operatorHand.join();
  EXPECT_EQ(results.load(), 3);
  EXPECT_EQ(coreA.Completions(), 2) << err;
  EXPECT_EQ(coreB.Completions(), 1) << err;
  std::vector<std::string> log;
  for (const std::string& line : LogTexts(err)) log.push_back(std::regex_replace(line, std::regex(", [0-9]+ bytes, [0-9.]+ s$"), ""));
  EXPECT_TRUE(InOrder(log, {" Unit 1: programmed", " Unit 1 restarted", " 'Kiln controller bootloader' s/n:KW0002",
                            " Unit 2: programmed", " 'Kiln controller bootloader' s/n:KW0001", " Unit 3: programmed",
                            " Units: 3, programmed: 3, not programmed: 0"}));
  // One erase a unit: the restart was never answered.
  EXPECT_EQ(std::count(log.begin(), log.end(), " Furnace program erase..."), 3) << err;
  EXPECT_FALSE(a.IsOpen());
  EXPECT_FALSE(b.IsOpen());
  a.DriveWith(nullptr);
  b.DriveWith(nullptr);
}

// --all finding no controller ends like every other run: its result event (with bytes and
// seconds) and its record line, whether the wait ran out or Ctrl+C ended it.
TEST_F(CliInProcess, AllWithNoControllerHasItsResultAndRecord) {
  struct Case {
    const char* name;
    bool interruptFirst;
    int exitCode;
    const char* result;
  } cases[] = {{"--timeout-hid", false, kExitTimeout, "timeout"}, {"Ctrl+C", true, 128 + SIGINT, "interrupted"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> events;
    env.events = [&](const std::string& line) { events.push_back(line); };
    if (c.interruptFirst) Interrupt();
    CliOptions o;
    o.file = Write("furn_none.hex", HexImage(4));
    o.target = kw::Target::Furnace;
    o.allHid = true;
    o.audit = dir.FilePath(std::string("none-") + c.result + ".jsonl");
    o.timeouts.hidAppearance = 0.3;
    err.clear();
    EXPECT_EQ(RunHid(o), c.exitCode) << err;
    const auto results = std::count_if(events.begin(), events.end(), [&](const std::string& e) {
      return e.find("\"event\":\"result\"") != std::string::npos &&
             e.find(std::string("\"result\":\"") + c.result + "\"") != std::string::npos &&
             e.find("\"bytes\":0,\"seconds\":") != std::string::npos;
    });
    EXPECT_EQ(results, 1) << err;
    const auto record = ReadJsonLines(o.audit);
    ASSERT_EQ(record.size(), 1u) << err;
    EXPECT_EQ(record[0].at("result"), c.result);
    EXPECT_EQ(record[0].at("exit"), std::to_string(c.exitCode));
    interrupt.signal = 0;
    char drain[16];
    if (c.interruptFirst) {
      EXPECT_GT(::read(interrupt.readFd, drain, sizeof drain), 0);
    }
  }
}

// --list and --check with --json: standard output gets events only, read back with a JSON parser;
// the check's summary stays on standard error.
TEST_F(CliInProcess, ListAndCheckAsEvents) {
  backend.Add();  // /dev/fakehid0, KW0001
  kwsim::FakeHidConfig denied;
  denied.path = "/dev/hidraw9";
  denied.serialNumber = std::string("KW0002");
  denied.openable = false;
  backend.Add(denied);
  env.portCandidates = [] { return std::vector<std::string>{}; };
  std::string events;
  env.events = [&events](const std::string& line) { events += line; };
  std::vector<std::string> out;
  EXPECT_EQ(ListCliDevices([&](const std::string& line) { out.push_back(line); }, 1, env), kExitOk);
  EXPECT_TRUE(out.empty());
  auto list = ReadJsonLines(Write("list.jsonl", events));
  ASSERT_EQ(list.size(), 3u) << events;
  EXPECT_EQ(list[0].at("event"), "usb");
  EXPECT_EQ(list[0].at("serial"), "KW0001");
  EXPECT_EQ(list[0].at("state"), "free");
  EXPECT_EQ(list[1].at("state"), "no-access");
  EXPECT_EQ(list[2].at("event"), "result");

  struct Case {
    std::string content;
    int exitCode;
    const char* key;
  } cases[] = {{HexImage(3), kExitOk, "check.0"}, {":0000000100\n", kExitUsage, "check.7"}};
  for (const Case& c : cases) {
    events.clear();
    std::vector<std::string> lines, errors;
    const std::string file = Write("furn_check.hex", c.content);
    EXPECT_EQ(CheckCliFile(file, 1, [&](const std::string& l) { lines.push_back(l); },
                           [&](const std::string& l) { errors.push_back(l); }, env.events),
              c.exitCode);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(errors.size(), 1u);
    const auto check = ReadJsonLines(Write("check.jsonl", events));
    ASSERT_EQ(check.size(), 2u) << events;
    EXPECT_EQ(check[0].at("key"), c.key);
    EXPECT_EQ(check[0].at("text"), errors.at(0));
    EXPECT_EQ(check[1].at("exit"), std::to_string(c.exitCode));
  }
}

// --list shows the controllers that discovery takes, by the same test: a device that lacks a
// string or whose reports are too short is left out whether it opens or not; one that another
// program holds, or that the user may not open, is shown as such.
TEST_F(CliInProcess, ListShowsExactlyTheControllersDiscoveryTakes) {
  struct Case {
    const char* path;
    void (*change)(kwsim::FakeHidConfig&);
    const char* shown;  // the state --list shows; null: not listed
  } cases[] = {
      {"/dev/hidraw0", [](kwsim::FakeHidConfig&) {}, "free"},
      {"/dev/hidraw1", [](kwsim::FakeHidConfig& c) { c.product.reset(); }, nullptr},
      {"/dev/hidraw2", [](kwsim::FakeHidConfig& c) { c.serialNumber.reset(); }, nullptr},
      {"/dev/hidraw3", [](kwsim::FakeHidConfig& c) { c.inputReportLength = 1; }, nullptr},
      {"/dev/hidraw4", [](kwsim::FakeHidConfig& c) { c.outputReportLength = 1; }, nullptr},
      {"/dev/hidraw5", [](kwsim::FakeHidConfig& c) { c.reportLengthsReadable = false; }, nullptr},
      {"/dev/hidraw6", [](kwsim::FakeHidConfig& c) { c.manufacturer = "korlin"; }, nullptr},
      {"/dev/hidraw7", [](kwsim::FakeHidConfig& c) { c.vendorId = 0x0484; }, nullptr},
      {"/dev/hidraw8", [](kwsim::FakeHidConfig& c) { c.vendorIdReadable = false; }, nullptr},
      {"/dev/hidraw9", [](kwsim::FakeHidConfig& c) { c.manufacturer.reset(); }, nullptr},
      {"/dev/hidraw10", [](kwsim::FakeHidConfig&) {}, "busy"},  // held below
      {"/dev/hidraw11", [](kwsim::FakeHidConfig& c) { c.openable = false; }, "no-access"},
      {"/dev/hidraw12", [](kwsim::FakeHidConfig& c) { c.openable = false; c.product.reset(); }, nullptr},
      {"/dev/hidraw13", [](kwsim::FakeHidConfig& c) { c.openable = false; c.inputReportLength = 1; }, nullptr},
      {"/dev/hidraw14", [](kwsim::FakeHidConfig& c) { c.serialNumber.reset(); }, nullptr},  // held below
  };
  for (const Case& c : cases) {
    kwsim::FakeHidConfig config;
    config.path = c.path;
    config.serialNumber = std::string("SN") + (c.path + std::strlen("/dev/hidraw"));
    c.change(config);
    backend.Add(config);
  }
  std::vector<std::unique_ptr<kw::HidDevice>> held;
  for (const char* path : {"/dev/hidraw10", "/dev/hidraw14"}) {
    held.push_back(backend.Open(path));
    ASSERT_TRUE(held.back()) << path;
  }
  std::string events;
  env.events = [&events](const std::string& line) { events += line; };
  std::vector<std::string> out;
  EXPECT_EQ(ListCliDevices([&](const std::string& line) { out.push_back(line); }, 1, env), kExitOk);
  std::vector<std::string> shown, expected;
  for (const auto& e : ReadJsonLines(Write("list.jsonl", events))) {
    if (e.at("event") == "usb") shown.push_back(e.at("name") + " " + e.at("state") + " " + e.at("serial"));
  }
  for (const Case& c : cases) {
    if (!c.shown) continue;
    expected.push_back(std::string(c.path) + " " + c.shown + " SN" + (c.path + std::strlen("/dev/hidraw")));
  }
  EXPECT_EQ(shown, expected) << events;
  // A run's look on Linux opens nothing: the same controllers, none found held.
  std::vector<std::string> looked;
  for (const CliHidPresence& p : CliHidPresenceOf(backend, kw::HidLook::Describe)) {
    looked.push_back(p.path + (p.accessible ? "" : " no-access") + (p.held ? " held" : ""));
  }
  EXPECT_EQ(looked, (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw10", "/dev/hidraw11 no-access"}));

  // What discovery takes of the same interfaces, pass after pass: the free one, and the held one
  // once it is let go.
  auto taken = [this] {
    std::vector<std::string> paths;
    kw::HidDiscovery discovery(&backend);
    std::vector<kw::HidFound> keep;
    for (;;) {
      kw::HidFound found = discovery.Find(nullptr);
      if (!found.device) return paths;
      paths.push_back(found.path);
      keep.push_back(std::move(found));
    }
  };
  EXPECT_EQ(taken(), std::vector<std::string>{"/dev/hidraw0"});
  held.clear();
  EXPECT_EQ(taken(), (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw10"}));
}

// Whatever a name holds, the line stays JSON: quotes and backslashes escaped, control characters
// as \u, bytes that are not UTF-8 as U+FFFD, UTF-8 itself as it is.
TEST(CliJson, StringsStayValidJson) {
  EXPECT_EQ(JsonString("a\"b\\c\n\t\x01\x7f"), "\"a\\\"b\\\\c\\n\\t\\u0001\\u007f\"");
  EXPECT_EQ(JsonString("\xff\xc3(\xe2\x82"), "\"\\ufffd\\ufffd(\\ufffd\\ufffd\"");
  EXPECT_EQ(JsonString("печь \xf0\x9f\x94\xa5"), "\"печь \xf0\x9f\x94\xa5\"");
  EXPECT_EQ(JsonLine().Text("k", "v").Number("n", -3).Seconds("s", 1.23456).Texts("f", {"x", ""}).Line(),
            "{\"schema\":1,\"k\":\"v\",\"n\":-3,\"s\":1.235,\"f\":[\"x\",\"\"]}\n");
}

// The options of a production line and their refusals.
TEST(CliArguments, ProductionLineOptions) {
  const CliParseResult line = ParseCliArguments({"kilnwise-cli", "--lang", "en", "--port", "/dev/ttyUSB0", "-p", "ttyUSB1",
                                                 "--repeat", "--count", "20", "--json", "--audit", "rec.jsonl", "furn.hex"});
  ASSERT_EQ(line.action, CliParseResult::Action::Run) << line.text;
  EXPECT_EQ(line.options.ports, (std::vector<std::string>{"/dev/ttyUSB0", "ttyUSB1"}));
  EXPECT_EQ(line.options.port, "/dev/ttyUSB0");
  EXPECT_TRUE(line.options.repeat && line.options.json);
  EXPECT_EQ(line.options.count, 20u);
  EXPECT_EQ(line.options.audit, "rec.jsonl");
  EXPECT_EQ(line.options.holdOff, 3.0) << "the station's hold-off by default";
  EXPECT_EQ(ParseCliArguments({"kilnwise-cli", "--port", "ttyUSB0", "--repeat", "--hold-off", "0.5", "furn.hex"}).options.holdOff, 0.5);
  const CliParseResult usb = ParseCliArguments({"kilnwise-cli", "--hid", "--serial", "KW2", "--serial", "KW1", "furn.hex"});
  EXPECT_EQ(usb.options.serials, (std::vector<std::string>{"KW2", "KW1"}));
  EXPECT_TRUE(ParseCliArguments({"kilnwise-cli", "--hid", "--all", "furn.hex"}).options.allHid);
  EXPECT_EQ(ParseCliArguments({"kilnwise-cli", "--check", "--json", "furn.hex"}).action, CliParseResult::Action::Check);
  EXPECT_EQ(ParseCliArguments({"kilnwise-cli", "--list", "--json"}).action, CliParseResult::Action::List);

  struct Case {
    std::vector<std::string> args;
    std::string why;
  } refused[] = {
      {{"--port", "ttyUSB0", "--port", "/dev/ttyUSB0", "furn.hex"}, "the controller '/dev/ttyUSB0' is given twice"},
      {{"--hid", "--serial", "KW1", "--serial", "KW1", "furn.hex"}, "the controller 'KW1' is given twice"},
      {{"--port", "ttyUSB0", "--serial", "KW1", "furn.hex"}, "--serial chooses controllers on USB: give --hid too"},
      {{"--port", "ttyUSB0", "--all", "furn.hex"}, "--all chooses controllers on USB: give --hid too"},
      {{"--hid", "--all", "--serial", "KW1", "furn.hex"}, "--all and --serial exclude each other"},
      {{"--port", "ttyUSB0", "--count", "3", "furn.hex"}, "--count limits a station: give --repeat too"},
      {{"--port", "ttyUSB0", "--repeat", "--count", "0", "furn.hex"}, "bad unit count '0'"},
      {{"--port", "ttyUSB0", "--repeat", "--count", "2x", "furn.hex"}, "bad unit count '2x'"},
      {{"--port", "ttyUSB0", "--repeat", "--reset"}, "--repeat and --reset exclude each other"},
      {{"--port", "ttyUSB0", "--hold-off", "2", "furn.hex"}, "--hold-off belongs to a station: give --repeat too"},
      {{"--port", "ttyUSB0", "--repeat", "--hold-off", "0", "furn.hex"}, "bad time limit --hold-off '0'"},
      {{"--port", "ttyUSB0", "--repeat", "--hold-off", "-1", "furn.hex"}, "bad time limit --hold-off '-1'"},
      {{"--check", "--repeat", "furn.hex"}, "--check and --repeat exclude each other"},
      {{"--port", "ttyUSB0", "--audit", "", "furn.hex"}, "--audit"},
  };
  for (const Case& c : refused) {
    std::vector<std::string> args = {"kilnwise-cli", "--lang", "en"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliParseResult r = ParseCliArguments(args);
    SCOPED_TRACE(c.why);
    EXPECT_EQ(r.action, CliParseResult::Action::Fail);
    EXPECT_EQ(r.exitCode, kExitUsage);
    EXPECT_NE(r.text.find(c.why), std::string::npos) << r.text;
  }
}

// Several controllers on a terminal: a block of progress lines, one per controller, kept under
// the log: a log line goes above it and the block is drawn again; a finished controller's row
// says how it ended. Not on a pipe.
TEST(CliConsoleRows, ProgressBlockStaysUnderTheLog) {
  for (const bool terminal : {true, false}) {
    std::string out;
    CliConsole console([&out](const std::string& b) { out += b; }, terminal, kEnglish);
    console.ProgressRow(0, 2, "p1", 100, 1000, 0.5);
    console.ProgressRow(1, 2, "p2", 0, 1000, 0);
    const size_t before = out.size();
    console.Log(" p1: a line");
    console.EndRow(1, "p2", "write failed");
    console.EndProgress();
    if (!terminal) {
      EXPECT_EQ(out.find('\r'), std::string::npos);
      EXPECT_EQ(Lines(out).size(), 1u) << out;
      continue;
    }
    // Back up over the block, erase it, the log line, the block again.
    const std::string logged = out.substr(before);
    EXPECT_EQ(logged.rfind("\r\x1b[1A\x1b[J", 0), 0u) << logged;
    const size_t line = logged.find(" p1: a line\n");
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(logged.substr(line + 12, 2), "p1");
    EXPECT_NE(logged.find(" 10%  100/1000 bytes", line), std::string::npos) << logged;
    // The ended row, and the block left with a line break at the end.
    EXPECT_NE(logged.rfind("p2  write failed\n"), std::string::npos) << logged;
  }
}

// On a narrow terminal every progress line is cut to the width (less the last column, so that it
// never wraps), counted in characters, never inside a UTF-8 character: two long port names and
// Russian texts on 30 columns stay one line each.
TEST(CliConsoleRows, ProgressLinesAreCutToTheTerminal) {
  struct Case {
    const char* name;
    size_t width;
    unsigned language;
  } cases[] = {{"30 columns, Russian", 30, kRussian}, {"30 columns, English", 30, kEnglish}, {"width unknown", 0, kEnglish}};
  const std::string longName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    CliConsole console([&out](const std::string& b) { out += b; }, true, c.language);
    const size_t width = c.width;
    console.SetWidth([width] { return width; });
    console.ProgressRow(0, 2, longName, 100, 1000, 0.5);
    console.ProgressRow(1, 2, "Порт-" + longName, 200, 1000, 0.5);
    console.Progress(300, 1000, 0.5);
    // Every piece between the cursor movements is one line that fits.
    std::string text = std::regex_replace(out, std::regex("\x1b\\[[0-9]*[AJ]"), "\n");
    std::replace(text.begin(), text.end(), '\r', '\n');
    size_t widest = 0;
    for (const std::string& line : Lines(text)) {
      widest = std::max(widest, TerminalColumns(line));
      // No character cut in two: a line never ends in the middle of a UTF-8 sequence.
      if (!line.empty()) {
        size_t lead = line.size() - 1;
        while (lead > 0 && (static_cast<unsigned char>(line[lead]) & 0xC0) == 0x80) --lead;
        const unsigned char b = static_cast<unsigned char>(line[lead]);
        const size_t want = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        EXPECT_EQ(line.size() - lead, want) << line;
      }
    }
    if (c.width > 0) {
      EXPECT_LE(widest, c.width - 1) << out;
    } else {
      EXPECT_GT(widest, 60u) << "cut without a width";
    }
  }
  EXPECT_EQ(CutToColumns("Порт", 2), "По");
  EXPECT_EQ(CutToColumns("ab", 5), "ab");
  EXPECT_EQ(CutToColumns("abc", 0), "");
}

}  // namespace
