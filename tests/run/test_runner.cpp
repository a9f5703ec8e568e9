// The runner: what it waits for, how it finds a USB controller (also one that another program
// holds for a while), how several runners share one discovery, and the writes it carries out
// for the session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeHidDevice.h"
#include "boot/Protocol.h"
#include "run/Runner.h"
#include "support/FakeClock.h"
#include "support/FakeSerialPort.h"
#include "support/PtyPair.h"
#include "support/SessionOf.h"

namespace {

// What a person would have seen.
struct Shown final : kw::Presenter {
  void Log(const kw::LogEntry& entry) override { log.push_back(entry.In(1)); }
  void Written(kw::Notice notice, bool ok) override { written.emplace_back(notice, ok); }
  bool Logged(const std::string& line) const {
    for (const std::string& l : log)
      if (l == line) return true;
    return false;
  }
  std::vector<std::string> log;
  std::vector<std::pair<kw::Notice, bool>> written;
};

bool Has(const std::vector<kw::WaitHandle>& handles, kw::WaitHandle h) {
  for (const kw::WaitHandle x : handles)
    if (x == h) return true;
  return false;
}

kw::RunnerSetup With(FakeClock& clock, kw::HidDiscovery* discovery) {
  kw::RunnerSetup setup;
  setup.clock = &clock;
  setup.discovery = discovery;
  return setup;
}

// A runner's setup whose ports are ports in memory of the given kind; port is the last opened.
template <class Port>
kw::RunnerSetup WithPortInMemory(FakeClock& clock, Port*& port) {
  kw::RunnerSetup setup = With(clock, nullptr);
  setup.openPort = [&port](const std::string&) {
    auto p = std::make_unique<Port>();
    port = p.get();
    return p;
  };
  return setup;
}

}  // namespace

// A controller that another program holds is listed but refused. Letting it go changes nothing
// in the system's device list, so discovery looks again every 50 ms while it is there, and takes
// it as soon as it is free.
TEST(RunnerDiscovery, BusyControllerIsTakenOnceItIsFree) {
  kwsim::FakeHidBackend backend;
  kwsim::FakeHidDevice& device = backend.Add();
  std::unique_ptr<kw::HidDevice> otherProgram = backend.Open(device.config().path);
  ASSERT_TRUE(otherProgram);
  kw::HidDiscovery discovery(&backend);
  FakeClock clock;
  Shown shown;
  kw::Runner runner(shown, With(clock, &discovery));

  runner.OnDeadline();
  EXPECT_FALSE(runner.HidLinkOpen());
  ASSERT_TRUE(runner.waits().deadline);
  EXPECT_NEAR(*runner.waits().deadline, clock.t + kw::kHidLookInterval, 1e-9);
  const int attempts = device.OpenAttempts();
  clock.t += kw::kHidLookInterval / 2;
  runner.OnDeadline();
  EXPECT_EQ(device.OpenAttempts(), attempts) << "looked again before its time";
  clock.t += kw::kHidLookInterval / 2;
  runner.OnDeadline();
  EXPECT_EQ(device.OpenAttempts(), attempts + 1);
  EXPECT_FALSE(runner.HidLinkOpen());

  otherProgram.reset();
  clock.t += kw::kHidLookInterval;
  runner.OnDeadline();
  EXPECT_TRUE(runner.HidLinkOpen());
  EXPECT_TRUE(shown.Logged(" HID-device opened."));
  EXPECT_FALSE(runner.waits().deadline) << "nothing left to look for";
}

// Discovery costs nothing while there is nothing to find: no deadline, only the watch on the
// device list; an interface of another kind that cannot be opened is no reason to look again.
TEST(RunnerDiscovery, IdleWithoutAController) {
  kwsim::FakeHidBackend backend;
  kwsim::FakeHidConfig keyboard;
  keyboard.path = "/dev/fakehid9";
  keyboard.manufacturer = "Somebody else";
  kwsim::FakeHidDevice& other = backend.Add(keyboard);
  std::unique_ptr<kw::HidDevice> held = backend.Open(other.config().path);
  kw::HidDiscovery discovery(&backend);
  FakeClock clock;
  Shown shown;
  kw::Runner runner(shown, With(clock, &discovery));
  runner.OnDeadline();
  EXPECT_FALSE(runner.HidLinkOpen());
  EXPECT_FALSE(runner.waits().deadline);
  ASSERT_NE(discovery.WatchHandle(), kw::kNoWaitHandle);
  EXPECT_TRUE(Has(runner.waits().readable, discovery.WatchHandle()));
}

// Where the system offers no watch on its device list, discovery looks again every 50 ms, so
// that a controller plugged in later is still found.
TEST(RunnerDiscovery, WithoutAWatchItLooksEvery50Ms) {
  struct Unwatched final : kwsim::FakeHidBackend {
    kw::WaitHandle WatchHandle() override { return kw::kNoWaitHandle; }
  } backend;
  kw::HidDiscovery discovery(&backend);
  ASSERT_EQ(discovery.WatchHandle(), kw::kNoWaitHandle);
  FakeClock clock;
  Shown shown;
  kw::Runner runner(shown, With(clock, &discovery));
  runner.OnDeadline();
  EXPECT_FALSE(runner.HidLinkOpen());
  ASSERT_TRUE(runner.waits().deadline) << "nothing would ever look again";
  EXPECT_NEAR(*runner.waits().deadline, clock.t + kw::kHidLookInterval, 1e-9);
  backend.Add();
  clock.t += kw::kHidLookInterval;
  runner.OnDeadline();
  EXPECT_TRUE(runner.HidLinkOpen());
}

// Runners of one process share the discovery; each controller goes to one of them, even where
// the system would let a second program open it too.
TEST(RunnerDiscovery, EachControllerGoesToOneRunner) {
  kwsim::FakeHidBackend backend;
  kwsim::FakeHidConfig first, second;
  first.exclusive = false;
  first.serialNumber = "KW0001";
  second.path = "/dev/fakehid1";
  second.serialNumber = "KW0002";
  kwsim::FakeHidDevice& one = backend.Add(first);
  kwsim::FakeHidDevice& two = backend.Add(second);
  kw::HidDiscovery discovery(&backend);
  FakeClock clock;
  Shown a, b;
  auto runnerA = std::make_unique<kw::Runner>(a, With(clock, &discovery));
  kw::Runner runnerB(b, With(clock, &discovery));
  runnerA->OnDeadline();
  runnerB.OnDeadline();
  EXPECT_TRUE(runnerA->HidLinkOpen());
  EXPECT_TRUE(runnerB.HidLinkOpen());
  EXPECT_TRUE(a.Logged(" 'Kiln controller bootloader' s/n:KW0001"));
  EXPECT_TRUE(b.Logged(" 'Kiln controller bootloader' s/n:KW0002"));
  EXPECT_EQ(one.Opens(), 1);
  EXPECT_EQ(two.Opens(), 1);

  // A runner that ends hands its controller back: a new one takes it.
  runnerA.reset();
  Shown c;
  kw::Runner runnerC(c, With(clock, &discovery));
  runnerC.OnDeadline();
  EXPECT_TRUE(runnerC.HidLinkOpen());
  EXPECT_TRUE(c.Logged(" 'Kiln controller bootloader' s/n:KW0001"));
}

// While a serial link is open discovery opens nothing: neither when the device list changes nor
// at a deadline; once the link is gone the controller is taken.
TEST(RunnerDiscovery, IdleWhileSerialLinkOpen) {
  kwsim::FakeHidBackend backend;
  kw::HidDiscovery discovery(&backend);
  FakeClock clock;
  Shown shown;
  kw::RunnerSetup setup = With(clock, &discovery);
  setup.openPort = [](const std::string&) { return std::make_unique<FakeSerialPort>(); };
  kw::Runner runner(shown, std::move(setup));
  runner.OnDeadline();
  ASSERT_EQ(runner.ChoosePort("fake"), kw::OpenRefusal::None);
  ASSERT_TRUE(runner.SerialLinkOpen());

  kwsim::FakeHidDevice& device = backend.Add();
  ASSERT_TRUE(Has(runner.waits().readable, discovery.WatchHandle()));
  runner.OnReady(discovery.WatchHandle());
  clock.t += 10 * kw::kHidLookInterval;
  runner.OnDeadline();
  EXPECT_EQ(device.OpenAttempts(), 0);
  EXPECT_FALSE(runner.HidLinkOpen());
  EXPECT_FALSE(runner.waits().deadline);
}

// Once the runner is closed discovery stays idle: a change in the device list opens nothing.
TEST(RunnerDiscovery, NothingOpensAfterClose) {
  kwsim::FakeHidBackend backend;
  kwsim::FakeHidDevice& device = backend.Add();
  kw::HidDiscovery discovery(&backend);
  FakeClock clock;
  Shown shown;
  kw::Runner runner(shown, With(clock, &discovery));
  runner.OnDeadline();
  ASSERT_TRUE(runner.HidLinkOpen());
  runner.Close();
  EXPECT_FALSE(runner.HidLinkOpen());
  EXPECT_FALSE(device.IsOpen());

  device.Unplug();
  device.Plug();
  runner.OnReady(discovery.WatchHandle());
  clock.t += 10 * kw::kHidLookInterval;
  runner.OnDeadline();
  EXPECT_FALSE(runner.HidLinkOpen());
  EXPECT_FALSE(device.IsOpen());
  EXPECT_EQ(device.Opens(), 1);
}

// A controller that never answers: the link's reader sits in a read when the runner closes. The
// close still ends quickly (it does not wait on the device), and the device is let go.
TEST(RunnerClose, SilentDeviceClosesQuickly) {
  kwsim::FakeHidBackend backend;
  kwsim::FakeHidDevice& device = backend.Add();
  kw::HidDiscovery discovery(&backend);
  FakeClock clock;
  Shown shown;
  kw::Runner runner(shown, With(clock, &discovery));
  runner.OnDeadline();
  ASSERT_TRUE(runner.HidLinkOpen());
  // The opening report asks for the announcement: the reader waits in its reads.
  for (int i = 0; i < 2000 && device.ReadCalls() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(device.ReadCalls(), 2);

  const auto start = std::chrono::steady_clock::now();
  runner.Close();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ figure ] close with a silent device (runner): %.2f ms\n", ms);
  // The figure is the measurement (about one read time-out); the bound only proves that the
  // close does not wait on the device.
  EXPECT_LT(ms, 1000.0);
  EXPECT_FALSE(runner.HidLinkOpen());
  EXPECT_FALSE(runner.HidCloseInProgress());
  EXPECT_FALSE(device.IsOpen());
}

// Over USB, choosing no target while none is chosen (a question answered no) leaves the link as it
// is; choosing a target closes it, and discovery opens the controller again once it has closed,
// so that the bootloader announces itself for that target.
TEST(RunnerDiscovery, TargetChoiceReopensTheHidLinkNoTargetKeepsIt) {
  kwsim::FakeHidBackend backend;
  kwsim::FakeHidDevice& device = backend.Add();
  kw::HidDiscovery discovery(&backend);
  FakeClock clock;
  Shown shown;
  kw::Runner runner(shown, With(clock, &discovery));
  runner.OnDeadline();
  ASSERT_TRUE(runner.HidLinkOpen());
  ASSERT_TRUE(device.WaitForWritten(1, 2000));

  runner.ChooseTarget(kw::Target::None);
  EXPECT_TRUE(runner.HidLinkOpen());
  EXPECT_FALSE(runner.HidCloseInProgress());
  clock.t += 10 * kw::kHidLookInterval;
  runner.OnDeadline();
  EXPECT_EQ(device.Opens(), 1);
  EXPECT_EQ(device.WrittenCount(), 1u) << "more than the opening report";

  runner.ChooseTarget(kw::Target::Console);
  EXPECT_FALSE(runner.HidLinkOpen());
  for (int i = 0; i < 2000 && !runner.HidLinkOpen(); ++i) {
    const kw::Waits waits = runner.waits();
    if (!waits.readable.empty()) runner.OnReady(waits.readable[0]);
    if (!runner.HidLinkOpen()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(runner.HidLinkOpen());
  EXPECT_EQ(device.Opens(), 2);
  EXPECT_TRUE(device.WaitForWritten(2, 2000)) << "no opening report on the new link";
}

// A controller that goes away under an open link (the cable pulled, a restart that re-enumerates)
// leaves a dead link: nothing would be read from it while nothing is asked. The runner closes it
// when the system's list no longer has it, or when a read fails, and discovery takes the
// controller again once it is back.
TEST(RunnerDiscovery, ControllerGoneUnderAnOpenLinkIsTakenAgainWhenBack) {
  for (const bool readPending : {false, true}) {
    SCOPED_TRACE(readPending ? "a read pending" : "nothing asked");
    kwsim::FakeHidBackend backend;
    kwsim::FakeHidDevice& device = backend.Add();
    kw::HidDiscovery discovery(&backend);
    FakeClock clock;
    Shown shown;
    kw::Runner runner(shown, With(clock, &discovery));
    runner.OnDeadline();
    ASSERT_TRUE(runner.HidLinkOpen());
    ASSERT_TRUE(device.WaitForWritten(1, 2000));
    auto serve = [&](auto done) {
      for (int i = 0; i < 2000 && !done(); ++i) {
        const std::vector<kw::WaitHandle> readable = runner.waits().readable;  // each call publishes anew
        for (const kw::WaitHandle h : readable) runner.OnReady(h);
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return done();
    };
    // The opening report asks for the announcement, which (with no target chosen) asks for
    // nothing more; the reset asks for the announcement after it, which does not come.
    device.QueueStatus('1');
    ASSERT_TRUE(serve([&] { return SessionOf(runner).identified(); }));
    if (readPending) runner.Reset();
    EXPECT_EQ(SessionOf(runner).HidReadRequest(), readPending);
    device.Unplug();
    EXPECT_TRUE(serve([&] { return !runner.HidLinkOpen() && !runner.HidCloseInProgress(); }));
    EXPECT_FALSE(device.IsOpen());
    device.Plug();
    EXPECT_TRUE(serve([&] { return runner.HidLinkOpen(); }));
    EXPECT_EQ(device.Opens(), 2);
  }
}

// The serial port is watched for input only while a target is chosen (bytes wait in the port
// otherwise), and for room only while bytes wait to go out.
TEST(RunnerWaits, SerialPortWatchedForWhatTheSessionWants) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  FakeClock clock;
  Shown shown;
  kw::Runner runner(shown, With(clock, nullptr));
  EXPECT_EQ(runner.ChoosePort(pty.slavePath()), kw::OpenRefusal::None);
  ASSERT_TRUE(runner.SerialLinkOpen());
  const kw::Waits idle = runner.waits();
  EXPECT_EQ(idle.readable.size(), 1u) << "the wake-up alone";
  EXPECT_TRUE(idle.writable.empty());
  EXPECT_FALSE(idle.deadline);

  runner.ChooseTarget(kw::Target::Furnace);
  ASSERT_EQ(runner.waits().readable.size(), 2u);
  const kw::WaitHandle port = runner.waits().readable[1];
  ASSERT_TRUE(pty.WriteMaster({kw::proto::kIdV2_0}));
  runner.OnReady(port);
  EXPECT_TRUE(SessionOf(runner).identified());
  EXPECT_TRUE(shown.Logged(" btldrpch v2.0"));

  runner.ChooseTarget(kw::Target::None);
  EXPECT_FALSE(Has(runner.waits().readable, port));
}

// The reset command goes out on whichever link is open, through the session, and the front end
// hears when it has been written; a port that fails says so.
TEST(RunnerWrites, ResetIsHeardOfOnceWritten) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing port" : "port");
    FakeSerialPort* port = nullptr;
    FakeClock clock;
    Shown shown;
    kw::Runner runner(shown, WithPortInMemory(clock, port));
    runner.ChoosePort("fake");
    ASSERT_TRUE(runner.SerialLinkOpen());
    ASSERT_NE(port, nullptr);
    if (fails) port->failFromWrite = 1;
    runner.Reset();
    runner.OnDeadline();
    ASSERT_EQ(shown.written.size(), 1u);
    EXPECT_EQ(shown.written[0], std::make_pair(kw::Notice::ResetWritten, !fails));
    if (!fails) {
      EXPECT_EQ(port->AllWritten(),
                std::vector<uint8_t>(kw::proto::kResetCommand.begin(), kw::proto::kResetCommand.end()));
    }
  }
}

// A port whose input and write-finished handles differ (as on Windows) and that takes a write only
// in part: the runner reads the port only when its input handle fires (an announcement waits in
// the port while no target is chosen, whichever handle fires), and hands over the rest of a block
// when the write-finished handle fires.
TEST(RunnerWaits, InputAndWriteFinishedHandlesAreToldApart) {
  struct TwoHandlePort final : FakeSerialPort {
    bool WriteSome(const uint8_t* buf, uint32_t count, uint32_t& accepted) override {
      return FakeSerialPort::WriteSome(buf, std::min<uint32_t>(count, 100), accepted);
    }
    kw::WaitHandle PollHandle() const override { return 10; }
    kw::WaitHandle OutputWaitHandle() const override { return 11; }
  };
  TwoHandlePort* port = nullptr;
  FakeClock clock;
  Shown shown;
  kw::Runner runner(shown, WithPortInMemory(clock, port));
  runner.LoadImage(std::make_shared<std::vector<uint8_t>>(600, 'x'), false);
  runner.ChoosePort("fake");
  ASSERT_NE(port, nullptr);
  port->Queue({'1'});
  runner.OnReady(11);  // the write-finished handle: nothing is read
  EXPECT_EQ(port->input.size(), 1u);
  runner.ChooseTarget(kw::Target::Furnace);
  runner.OnReady(10);
  EXPECT_TRUE(port->input.empty());
  port->Queue({':'});
  runner.OnReady(10);
  port->writes.clear();
  runner.Program();
  ASSERT_LT(port->AllWritten().size(), 600u) << "the port takes 100 bytes at a time";
  ASSERT_TRUE(Has(runner.waits().writable, 11));
  for (int i = 0; i < 20 && Has(runner.waits().writable, 11); ++i) runner.OnReady(11);
  EXPECT_EQ(port->AllWritten().size(), 600u);
}

// Over USB the reset is five reports behind the opening report; the front end hears of it once
// the last has been written, and of nothing else.
TEST(RunnerWrites, ResetOverUsbIsHeardOfAfterItsLastReport) {
  kwsim::FakeHidBackend backend;
  kwsim::FakeHidDevice& device = backend.Add();
  kw::HidDiscovery discovery(&backend);
  FakeClock clock;
  Shown shown;
  kw::Runner runner(shown, With(clock, &discovery));
  runner.OnDeadline();
  ASSERT_TRUE(runner.HidLinkOpen());
  runner.Reset();
  ASSERT_TRUE(device.WaitForWritten(1 + kw::proto::kResetCommand.size(), 2000));
  for (int i = 0; i < 200 && shown.written.size() < 2; ++i) {
    const kw::Waits waits = runner.waits();
    ASSERT_FALSE(waits.readable.empty()) << "nothing to wait on while reports are on their way";
    runner.OnReady(waits.readable[0]);
    if (shown.written.size() < 2) device.WaitForWritten(100, 5);
  }
  ASSERT_EQ(shown.written.size(), 2u);
  EXPECT_EQ(shown.written[0], std::make_pair(kw::Notice::OpeningWritten, true));
  EXPECT_EQ(shown.written[1], std::make_pair(kw::Notice::ResetWritten, true));
}

namespace {

// An unattended run on a port in memory, on a clock the test moves: what the runner reached, in
// order, and how the run ended.
struct RunRig final : kw::Presenter {
  RunRig() {
    kw::RunnerSetup setup = With(clock, nullptr);
    setup.session.lineBytesPerSecond = 1e6;
    setup.openPort = [this](const std::string&) {
      auto p = std::make_unique<FakeSerialPort>();
      port = p.get();
      return p;
    };
    runner = std::make_unique<kw::Runner>(*this, std::move(setup));
    runner->LoadImage(std::make_shared<std::vector<uint8_t>>(200, uint8_t{0x41}), false);
    runner->ChooseTarget(kw::Target::Furnace);
    runner->ChoosePort("fake");
  }
  void Log(const kw::LogEntry&) override {}
  void Reached(const kw::Milestone& m) override { reached.push_back(m); }
  // The bootloader says something; the loop comes by.
  void Says(std::initializer_list<uint8_t> bytes) {
    port->Queue(bytes);
    runner->OnReady(kw::kNoWaitHandle);
  }
  // Time passes with the loop coming by every 10 ms.
  void Wait(double seconds) {
    for (double t = 0; t < seconds; t += 0.01) {
      clock.t += 0.01;
      runner->OnDeadline();
    }
  }
  std::vector<kw::Milestone::Kind> Kinds() const {
    std::vector<kw::Milestone::Kind> kinds;
    for (const kw::Milestone& m : reached) kinds.push_back(m.kind);
    return kinds;
  }
  std::optional<kw::Milestone> Ended() const {
    for (const kw::Milestone& m : reached)
      if (m.kind == kw::Milestone::Kind::Ended) return m;
    return std::nullopt;
  }
  FakeClock clock;
  FakeSerialPort* port = nullptr;
  std::unique_ptr<kw::Runner> runner;
  std::vector<kw::Milestone> reached;
};

using K = kw::Milestone::Kind;

}  // namespace

// A run from the announcement to the confirmation: every step is told once, in order, and the
// run ends confirmed with every byte on the wire.
TEST(RunnerRun, TellsEveryStepOfAProgrammingInOrder) {
  struct Case {
    const char* name;
    uint8_t id;
    std::vector<uint8_t> thenReady;  // what makes the bootloader ready after its announcement
    std::vector<K> steps;
  };
  const std::vector<Case> cases = {
      {"v2.0: ready after the entry sequence", kw::proto::kIdV2_0, {kw::proto::kReady},
       {K::Identified, K::Ready, K::TransferStarted, K::Confirmed, K::Ended}},
      {"v3.0: ready at once, the image after '/'", kw::proto::kIdV3_0, {},
       {K::Identified, K::Ready, K::EntrySent, K::EntryAcknowledged, K::TransferStarted, K::Confirmed, K::Ended}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    rig.runner->StartRun({});
    rig.Says({c.id});
    for (const uint8_t b : c.thenReady) rig.Says({b});
    if (c.id == kw::proto::kIdV3_0) rig.Says({kw::proto::kEntryAcknowledged});
    rig.Wait(0.2);
    rig.Says({kw::proto::kCompleted});
    EXPECT_EQ(rig.Kinds(), c.steps);
    ASSERT_TRUE(rig.Ended());
    EXPECT_EQ(rig.Ended()->end, kw::RunEnd::Confirmed);
    EXPECT_EQ(rig.Ended()->bytes, 200u);
    EXPECT_EQ(rig.reached.front().generation, c.id == kw::proto::kIdV2_0 ? "v2.0" : "v3.0");
    EXPECT_FALSE(rig.runner->Following());
  }
}

// Each wait ends at its own limit, by the runner's clock, and says which wait it was; a
// bootloader error and a port that stops answering end any wait at once.
TEST(RunnerRun, EachWaitEndsAtItsLimit) {
  kw::RunLimits limits;
  limits.identification = 4;
  limits.readiness = 5;
  limits.completion = 7;
  struct Case {
    const char* name;
    std::vector<uint8_t> says;  // before the wait
    bool portGoes;
    double waited;
    kw::RunEnd end;
    kw::RunWait wait;
  };
  const std::vector<Case> cases = {
      {"no announcement", {}, false, 4.05, kw::RunEnd::TimedOut, kw::RunWait::Identification},
      {"announced, never ready", {kw::proto::kIdV2_0}, false, 5.05, kw::RunEnd::TimedOut, kw::RunWait::Readiness},
      {"sent, never confirmed", {kw::proto::kIdV2_0, kw::proto::kReady}, false, 7.05, kw::RunEnd::TimedOut,
       kw::RunWait::Completion},
      {"a CRC error while sending", {kw::proto::kIdV2_0, kw::proto::kReady, kw::proto::kCrcError}, false, 0.01,
       kw::RunEnd::BootloaderError, kw::RunWait::Completion},
      {"the port gone", {kw::proto::kIdV2_0}, true, 0.01, kw::RunEnd::LinkFailed, kw::RunWait::Readiness},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    rig.runner->StartRun(limits);
    for (const uint8_t b : c.says) rig.Says({b});
    if (c.portGoes) {
      rig.port->gone = true;
      rig.Says({});
    }
    rig.Wait(c.waited - 0.1 > 0 ? c.waited - 0.1 : 0);
    if (c.end == kw::RunEnd::TimedOut) {
      EXPECT_FALSE(rig.Ended()) << "ended before its limit: " << static_cast<int>(rig.Ended()->end) << " after "
                                << rig.clock.t - 100;
      ASSERT_TRUE(rig.runner->waits().deadline) << "nothing would wake the loop for the limit";
    }
    rig.Wait(0.2);
    ASSERT_TRUE(rig.Ended());
    EXPECT_EQ(rig.Ended()->end, c.end);
    EXPECT_EQ(rig.Ended()->wait, c.wait);
    if (c.end == kw::RunEnd::TimedOut) {
      EXPECT_EQ(rig.Ended()->limit, c.wait == kw::RunWait::Identification ? 4 : c.wait == kw::RunWait::Readiness ? 5 : 7);
    }
    EXPECT_EQ(rig.Ended()->portGone, c.portGoes);
  }
}

// A station: between units nothing the restarting controller says is answered, each of its
// announcements is told, and a bootloader error of the last unit does not end the next one.
TEST(RunnerRun, StationNextUnitAfterAFailedOne) {
  RunRig rig;
  rig.runner->StartRun({});
  rig.Says({kw::proto::kIdV2_0, kw::proto::kReady, kw::proto::kCrcError});
  ASSERT_TRUE(rig.Ended());
  ASSERT_EQ(rig.Ended()->end, kw::RunEnd::BootloaderError);

  rig.runner->ChooseTarget(kw::Target::None);
  rig.runner->ListenForRestarts(true);
  const size_t writes = rig.port->writes.size();
  rig.reached.clear();
  rig.Says({kw::proto::kIdV2_0, kw::proto::kIdV2_0});
  EXPECT_EQ(rig.Kinds(), (std::vector<K>{K::Identified, K::Identified}));
  EXPECT_EQ(rig.port->writes.size(), writes) << "a restarting controller was answered";

  // The restart's last word, not read yet when the listening ends, is the restart's too.
  rig.port->Queue({kw::proto::kIdV2_0});
  rig.reached.clear();
  rig.runner->ListenForRestarts(false);
  EXPECT_EQ(rig.Kinds(), (std::vector<K>{K::Identified}));
  rig.runner->ChooseTarget(kw::Target::Furnace);
  rig.reached.clear();
  rig.runner->StartRun({}, true);
  rig.Says({});
  EXPECT_EQ(rig.port->writes.size(), writes) << "the restart was answered once a target was chosen";
  rig.Says({kw::proto::kIdV2_0, kw::proto::kReady});
  rig.Wait(0.2);
  rig.Says({kw::proto::kCompleted});
  ASSERT_TRUE(rig.Ended());
  EXPECT_EQ(rig.Ended()->end, kw::RunEnd::Confirmed) << "the last unit's error ended this one";
}

// A transfer whose first write fails ends in the step that starts it: its start is told all the
// same, before its end, so that a presenter never shows an end without a start.
TEST(RunnerRun, TransferThatFailsAtOnceIsToldAsStarted) {
  RunRig rig;
  rig.runner->StartRun({});
  rig.Says({kw::proto::kIdV2_0});
  rig.port->failFromWrite = static_cast<int>(rig.port->writes.size()) + 1;
  rig.Says({kw::proto::kReady});
  EXPECT_EQ(rig.Kinds(), (std::vector<K>{K::Identified, K::Ready, K::TransferStarted, K::Ended}));
  ASSERT_TRUE(rig.Ended());
  EXPECT_EQ(rig.Ended()->end, kw::RunEnd::LinkFailed);
  EXPECT_EQ(rig.reached[2].total, 200u);
}
