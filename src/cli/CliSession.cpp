#include "cli/CliSession.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "cli/CliConsole.h"
#include "cli/CliJson.h"
#include "cli/CliPlatform.h"
#include "cli/CliTexts.h"
#include "image/Firmware.h"
#include "image/FirmwareLoad.h"
#include "image/Sha256.h"
#include "run/Loop.h"
#include "run/Runner.h"
#include "run/Wait.h"
#include "text/EscapeControls.h"
#include "text/Version.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often the system's list is asked whether a matching device is there without access, and
// how long a device may stay so after it appeared (udev sets the rights a moment later).
constexpr auto kHidAccessProbeInterval = 250ms;
constexpr auto kHidAccessGrace = 1s;
// How long the reset command may take to leave.
constexpr double kResetLimit = 5;

// No wait of the loop lasts longer: a longer gap between two wakes is time the process was
// stopped (Ctrl+Z), in which no port can have taken anything of ours.
constexpr double kLongestWait = 1;

// How often a controller's progress is told in the events at most.
constexpr auto kProgressEventInterval = 500ms;

// UTC in ISO 8601, to the millisecond: "2026-12-17T11:32:03.250Z".
std::string UtcText(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{ms - day};
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return buf;
}

// The file as the record names it: a path that still means the same file tomorrow.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(std::u8string(path.begin(), path.end()), ec);
  if (ec) return path;
  const std::u8string utf8 = p.u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::string CliTextKey(CliText entry) { return TextKeyIn(&CliTexts[entry], CliTexts, kCliTextCount, "cli"); }

std::string SecondsText(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

class Line;

// One controller of the run: its runner, which carries the programming out, and how this
// controller's place in the line stands. A station (--repeat) takes one unit after another on it.
// The runner tells how far a run has got (Reached); Advance() acts on it once the runner's call
// has returned, and the line's loop does the waiting for every controller at once.
class Unit final : private kw::Presenter {
 public:
  // OpenHid: waiting for the USB controller. Run: the runner programs (or resets). HoldOff: a
  // station after a unit. Next: a station waiting for its next unit.
  enum class Step { Start, OpenHid, Run, HoldOff, Next, Over };

  // port: the serial port; empty for a USB controller (hidSerial: only the one with that
  // serial number).
  Unit(Line& line, size_t index, std::string port, std::string hidSerial = {});
  ~Unit() override { runner_.reset(); }  // closes the links, waits for the HID link's threads
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // Opens the link; the run goes on in Advance().
  void Begin();
  // What can be told of the port before it is opened; false when the run ended there.
  bool LookAtPort();
  void Advance();
  // The run ends with this exit code before it began.
  void Refuse(int rc) { Done(rc); }
  // Ends this controller's place in the line without a unit (a station waiting for the next).
  void Close(int rc);

  // --- for the loop ---
  kw::Runner& runner() { return *runner_; }
  bool over() const { return step_ == Step::Over; }
  int rc() const { return rc_; }
  // When Advance() must look again at the latest, whatever the runner waits for.
  Clock::time_point Wake() const;
  void WaitFailed() { waitFailed_ = true; }
  // The process was stopped for this long: no time of the stall limit.
  void Stopped(Clock::duration gap) { runner_->Paused(std::chrono::duration<double>(gap).count()); }

  // --- a station (--repeat): --count is so many units on each port or USB slot ---
  bool CountReached() const;
  bool TakeUnit() {
    if (CountReached()) return false;
    ++unitsTaken_;
    return true;
  }

  // --- for the summary ---
  const std::string& name() const { return name_; }
  // The name as it is, for programs (the JSON events escape it as JSON does).
  const std::string& rawName() const { return rawName_; }
  // How the run ended, in words: a reset that went out is a reset, not a programming.
  const char* ResultWord() const { return o_.reset && rc_ == kExitOk ? "reset" : CliResultWord(rc_); }
  std::string ResultText() const {
    return TextIn(CliTexts[o_.reset && rc_ == kExitOk ? kCliResultReset : CliResultText(rc_)], o_.language);
  }
  // A run that never found its controller began when the run began.
  void StartedAt(Clock::time_point at, std::chrono::system_clock::time_point utc) {
    started_ = at;
    startedUtc_ = utc;
  }
  const std::string& hidSerial() const { return hidSerial_; }
  kw::Target target() const { return o_.target; }
  const std::string& generation() const { return generation_; }
  uint32_t bytes() const { return bytes_; }
  double seconds() const { return std::chrono::duration<double>(ended_ - started_).count(); }

 private:
  // A unit's run ended: its result is told and recorded; a station then waits for the next
  // unit, otherwise this controller's place is closed.
  void Done(int rc);
  // False when the line could not be written (it says why in the log).
  bool Record();
  // What the runner has reached since the last look, in order.
  void TakeMilestones();
  void RunStep();
  void NextStep();
  // Between units: the programmed unit restarting is not a new unit.
  void HoldOffStep();
  bool StationEnds();
  void EndHoldOff(const std::string& hidSerial = {});
  // A station's unit begins: its controller is there.
  bool BeginUnit();
  void StartRun();
  void MakeRunner(const std::string& hidSerial, kw::Target target);
  std::string ControllerKey() const;
  void EmitSeen();
  void TellIdentified(const kw::Milestone& m);
  void OpenHidStep();
  // The exit code for how the runner's run ended, with its log line.
  int ExitFor(const kw::Milestone& ended);
  int Interrupted();
  bool InterruptAsked() const;

  // --- what the runner shows ---
  void Log(const kw::LogEntry& entry) override;
  void Progress(uint32_t bytes, uint32_t total) override;
  void Finished(kw::Outcome outcome) override;
  void Reached(const kw::Milestone& milestone) override { reached_.push_back(milestone); }
  void Log(CliText entry, std::initializer_list<std::string_view> args = {});

  Line& line_;
  const CliOptions& o_;
  size_t index_;
  std::string port_;  // empty for a USB controller
  std::string name_;
  std::string rawName_;
  std::string hidSerial_;
  std::unique_ptr<kw::Runner> runner_;
  std::deque<kw::Milestone> reached_;
  std::optional<kw::Milestone> runEnded_;  // how the runner's run ended, not yet acted on

  Step step_ = Step::Start;
  int rc_ = kExitOk;
  bool waitFailed_ = false;

  // Waiting for the controller on USB.
  Clock::time_point hidDeadline_{};
  Clock::time_point nextProbe_{};
  bool firstProbe_ = true;
  std::map<std::string, Clock::time_point> deniedSince_;

  bool identifiedTold_ = false;
  Clock::time_point lastProgressEvent_{};
  std::string generation_;
  uint32_t bytes_ = 0;  // on the wire when the run ended
  // A station: whether the USB controller has gone since the last unit.
  bool hidGone_ = false;
  uint64_t unitsTaken_ = 0;
  // The hold-off after a unit: until when, which unit it was, and (USB) which controller it was
  // and since when it has been away.
  Clock::time_point holdUntil_{};
  uint64_t heldUnit_ = 0;
  std::string heldController_;
  std::optional<Clock::time_point> heldGoneSince_;
  Clock::time_point nextLook_{};
  Clock::time_point started_ = Clock::now();
  std::chrono::system_clock::time_point startedUtc_ = std::chrono::system_clock::now();
  Clock::time_point ended_{};
};

// Seconds by the command line's clock, as the loop takes a deadline.
double Seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// Handles and a deadline of the command line's own, for the loop.
class OwnWaits final : public kw::LoopClient {
 public:
  explicit OwnWaits(std::function<void(kw::WaitHandle)> onReady = {}) : onReady_(std::move(onReady)) {}
  kw::Waits w;
  const kw::Waits& waits() override { return w; }
  void OnReady(kw::WaitHandle handle) override {
    if (onReady_) onReady_(handle);
  }
  void OnDeadline() override {}
  double Now() override { return Seconds(Clock::now()); }

 private:
  std::function<void(kw::WaitHandle)> onReady_;
};

// A controller as the loop serves it: what its runner waits for, and beside it the moment the
// command line must look at its run again.
class UnitClient final : public kw::LoopClient {
 public:
  explicit UnitClient(Unit& unit) : unit_(unit) {}
  const kw::Waits& waits() override {
    kw::Runner& runner = unit_.runner();
    waits_ = runner.waits();
    const Clock::time_point at = unit_.Wake();
    if (at != Clock::time_point::max()) {
      // The runner's deadline is by the runner's clock.
      const double wake = runner.Now() + std::chrono::duration<double>(at - Clock::now()).count();
      waits_.deadline = waits_.deadline ? std::min(*waits_.deadline, wake) : wake;
    }
    return waits_;
  }
  void OnReady(kw::WaitHandle handle) override { unit_.runner().OnReady(handle); }
  void OnDeadline() override { unit_.runner().OnDeadline(); }
  double Now() override { return unit_.runner().Now(); }

 private:
  Unit& unit_;
  kw::Waits waits_;
};

// Every controller of the run, and the one loop that waits for all of them.
class Line {
 public:
  Line(const CliOptions& options, CliConsole& console, const CliEnvironment& env)
      : o(options), console(console), env(env), loop_(CliInterruptHandle(env.interrupt), kLongestWait) {
    if (o.hid) discovery = std::make_unique<kw::HidDiscovery>(env.hidBackend);
    if (o.hid && !o.serials.empty()) {
      for (const std::string& sn : o.serials) units_.push_back(std::make_unique<Unit>(*this, units_.size(), "", sn));
    } else if (o.hid && !o.allHid) {
      units_.push_back(std::make_unique<Unit>(*this, 0, std::string()));
    } else if (!o.hid) {
      for (const std::string& port : o.ports.empty() ? std::vector<std::string>{o.port} : o.ports) {
        units_.push_back(std::make_unique<Unit>(*this, units_.size(), port));
      }
    }
    several = units_.size() > 1 || o.allHid;
    limits.identification = o.repeat ? 1e9 : o.timeouts.identification;  // a station waits for its next unit
    limits.readiness = o.timeouts.readiness;
    limits.entry = o.timeouts.entry;
    limits.completion = o.timeouts.completion;
    limits.reset = kResetLimit;
  }
  ~Line() {
    units_.clear();
    discovery.reset();
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  int Go();

  // A log line of one controller (with several, its name comes first) or of the whole run
  // (unit null), with its event: key and fields tell programs what the text tells people.
  void Say(const Unit* unit, const std::string& key, std::vector<std::string> fields, const std::string& text) {
    console.Log(several && unit ? " " + unit->name() + ":" + text : text);
    if (!env.events) return;
    JsonLine event = Event(unit, "log");
    event.Text("key", key).Texts("fields", fields).Text("text", text);
    env.events(event.Line());
  }
  void Say(const kw::LogEntry& entry) { Say(nullptr, entry.Key(), entry.Fields(), entry.In(o.language)); }
  void Say(CliText entry, std::initializer_list<std::string_view> args) {
    Say(nullptr, CliTextKey(entry), {args.begin(), args.end()}, FormatText(TextIn(CliTexts[entry], o.language), args));
  }
  // An event of the run, for --json; the caller adds its fields.
  JsonLine Event(const Unit* unit, const char* kind) const {
    JsonLine event;
    event.Text("event", kind);
    if (unit) event.Text("controller", unit->rawName());
    return event;
  }
  void Emit(const JsonLine& event) {
    if (env.events) env.events(event.Line());
  }

  const CliOptions& o;
  CliConsole& console;
  const CliEnvironment& env;
  std::unique_ptr<kw::HidDiscovery> discovery;
  std::shared_ptr<const std::vector<uint8_t>> image;
  bool imageDamaged = false;
  kw::RunLimits limits;
  std::string imageSha256;
  bool several = false;
  CliRecord* record = nullptr;
  size_t count() const { return units_.size(); }

  // --- a station (--repeat) ---
  // Whether another unit may start (--count); counts it when it may.
  // No unit starts from now on (the record cannot be written).
  void StopTakingUnits() { stopped_ = true; }
  bool stopped() const { return stopped_; }
  // A unit's run is over: its line, and the count.
  // Returns the unit's number.
  uint64_t UnitDone(const Unit& unit, int rc);
  // A station's port went away between units.
  void SlotLost() {
    if (firstFailure_ == kExitOk) firstFailure_ = kExitWrite;
  }

 private:
  int LoadImage();
  void Loop();
  void Summary();

  // --all: the USB controllers present, in the order of their serial numbers; those that arrive
  // later join a station.
  int GatherHid();
  void JoinArrivals(Clock::time_point now);
  // The ports beyond what the process may hold open at once are refused before any is opened.
  void RefuseBeyondHandleLimit();

  // Every wait of the run: for the controllers, and for Ctrl+C.
  kw::Loop loop_;
  std::vector<std::unique_ptr<Unit>> units_;
  bool stopped_ = false;
  uint64_t unitsDone_ = 0;
  uint64_t unitsProgrammed_ = 0;
  int firstFailure_ = kExitOk;
  Clock::time_point nextArrivalLook_{};
  Clock::time_point lastWake_{};  // when the loop last woke; a long gap is time stopped
};

// ---------------------------------------------------------------------------------------------

Unit::Unit(Line& line, size_t index, std::string port, std::string hidSerial)
    : line_(line), o_(line.o), index_(index), port_(std::move(port)) {
  rawName_ = !port_.empty() ? port_ : !hidSerial.empty() ? hidSerial : "USB";
  name_ = kw::EscapeControls(rawName_);
  hidSerial_ = hidSerial;
  MakeRunner(hidSerial, o_.target);
}

// A runner of its own for each USB unit of a station (see HoldOffStep); the serial port's stays.
void Unit::MakeRunner(const std::string& hidSerial, kw::Target target) {
  runner_.reset();  // its links closed first: the controller is let go before it is looked for
  reached_.clear();
  kw::RunnerSetup setup;
  setup.hidSerial = hidSerial;
  setup.session = line_.env.session;
  setup.openPort = line_.env.openPort;
  setup.discovery = line_.discovery.get();
  runner_ = std::make_unique<kw::Runner>(static_cast<kw::Presenter&>(*this), std::move(setup));
  if (line_.image && !o_.reset) runner_->LoadImage(line_.image, line_.imageDamaged, o_.force);
  runner_->ChooseTarget(target);
}

bool Unit::CountReached() const { return line_.stopped() || (o_.count > 0 && unitsTaken_ >= o_.count); }

bool Unit::InterruptAsked() const {
  const CliInterrupt* i = line_.env.interrupt;
  return i && i->signal.load() != 0;
}

void Unit::Log(const kw::LogEntry& entry) { line_.Say(this, entry.Key(), entry.Fields(), entry.In(o_.language)); }

void Unit::Log(CliText entry, std::initializer_list<std::string_view> args) {
  line_.Say(this, CliTextKey(entry), {args.begin(), args.end()},
            FormatText(TextIn(CliTexts[entry], o_.language), args));
}

// One clear line for what can be told of the port before opening it.
bool Unit::LookAtPort() {
  CliText refusal{};
  if (!line_.env.openPort && !CliPortLooksUsable(port_, refusal)) {
    Log(refusal, {kw::EscapeControls(port_)});
    Done(kExitPort);
    return false;
  }
  return true;
}

void Unit::Begin() {
  started_ = Clock::now();
  startedUtc_ = std::chrono::system_clock::now();
  if (!o_.reset) runner_->LoadImage(line_.image, line_.imageDamaged, o_.force);
  if (o_.hid) {
    if (!o_.allHid) Log(kCliHidWaiting);  // with --all, said once for all
    hidDeadline_ = started_ + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(o_.timeouts.hidAppearance));
    nextProbe_ = started_;
    step_ = Step::OpenHid;
    return;
  }
  // The port is opened once: the link logs its three lines, and a port that could not be had
  // gets one clear line that says why.
  const kw::OpenRefusal why = runner_->ChoosePort(port_);
  if (!runner_->SerialLinkOpen()) {
    Log(why != kw::OpenRefusal::None ? CliPortRefusalText(why) : kCliPortNotConfigured, {kw::EscapeControls(port_)});
    return Done(kExitPort);
  }
  line_.Emit(line_.Event(this, "seen").Text("port", port_));
  if (o_.repeat && !o_.reset) {
    // Waiting is no unit: a station's unit begins when a bootloader announces itself.
    runner_->StartRun(line_.limits, true);
    step_ = Step::Next;
  } else {
    StartRun();
  }
}

void Unit::StartRun() {
  identifiedTold_ = false;
  lastProgressEvent_ = {};
  runEnded_.reset();
  if (o_.reset) {
    runner_->StartReset(kResetLimit);
  } else {
    runner_->StartRun(line_.limits);
  }
  step_ = Step::Run;
}

Clock::time_point Unit::Wake() const {
  if (step_ == Step::OpenHid) return std::min(nextProbe_, hidDeadline_);
  if (step_ == Step::HoldOff) return o_.hid ? nextLook_ : holdUntil_;
  return Clock::time_point::max();
}

void Unit::Advance() {
  for (;;) {
    TakeMilestones();
    const Step before = step_;
    switch (step_) {
      case Step::Start:
      case Step::Over:
        return;
      case Step::OpenHid:
        OpenHidStep();
        break;
      case Step::Run:
        RunStep();
        break;
      case Step::HoldOff:
        HoldOffStep();
        break;
      case Step::Next:
        NextStep();
        break;
    }
    if (step_ == before && reached_.empty()) return;
  }
}

void Unit::TakeMilestones() {
  while (!reached_.empty() && step_ != Step::Over) {
    const kw::Milestone m = reached_.front();
    reached_.pop_front();
    switch (m.kind) {
      case kw::Milestone::Kind::Identified:
        if (step_ == Step::HoldOff) {
          // The unit just programmed restarting.
          Log(kCliUnitRestarted, {std::to_string(heldUnit_)});
        } else if (step_ == Step::Next && !o_.hid) {
          if (BeginUnit()) TellIdentified(m);
        } else if (step_ == Step::Run) {
          TellIdentified(m);
        }
        break;
      case kw::Milestone::Kind::TransferStarted:
        if (step_ != Step::Run) break;
        line_.Emit(line_.Event(this, "transfer").Number("total", m.total));
        lastProgressEvent_ = Clock::now();
        break;
      case kw::Milestone::Kind::Ended:
        if (step_ == Step::Run) runEnded_ = m;
        break;
      default:
        break;
    }
  }
}

void Unit::TellIdentified(const kw::Milestone& m) {
  if (identifiedTold_) return;
  identifiedTold_ = true;
  line_.Emit(line_.Event(this, "identified").Text("target", CliTargetWord(o_.target)).Text("generation", m.generation));
}

// The runner carries the run out; the command line ends it early on Ctrl+C and on a wait that
// failed, and presents how it ended.
void Unit::RunStep() {
  if (runEnded_) {
    const kw::Milestone ended = *runEnded_;
    runEnded_.reset();
    return Done(ExitFor(ended));
  }
  // Done() closes the runner for either: it follows the run no longer.
  if (InterruptAsked()) return Done(Interrupted());
  if (waitFailed_) {
    Log(kCliPortGone, {kw::EscapeControls(port_)});
    return Done(kExitWrite);
  }
}

int Unit::ExitFor(const kw::Milestone& ended) {
  switch (ended.end) {
    case kw::RunEnd::Confirmed:
      return kExitOk;
    case kw::RunEnd::ResetSent:
      Log(kCliResetSent);
      return kExitOk;
    case kw::RunEnd::ResetNotSent:
      Log(kCliResetNotSent);
      return kExitWrite;
    case kw::RunEnd::TimedOut: {
      const CliText text = ended.wait == kw::RunWait::Identification ? kCliTimeoutIdentification
                           : ended.wait == kw::RunWait::Readiness    ? kCliTimeoutReadiness
                           : ended.wait == kw::RunWait::Entry        ? kCliTimeoutEntry
                                                                     : kCliTimeoutCompletion;
      Log(text, {SecondsText(ended.limit)});
      return kExitTimeout;
    }
    case kw::RunEnd::Stalled:
      Log(o_.hid ? kCliTimeoutHidReport : kCliTimeoutStalled, {SecondsText(ended.limit)});
      return kExitTimeout;
    case kw::RunEnd::BootloaderError:
      return kExitBootloader;  // the status code's own line says which
    case kw::RunEnd::LinkFailed:
      if (ended.portGone) Log(kCliPortGone, {kw::EscapeControls(port_)});
      return kExitWrite;
    case kw::RunEnd::Cancelled:
      return Interrupted();
  }
  return kExitWrite;
}

void Unit::OpenHidStep() {
  if (runner_->HidLinkOpen() && o_.repeat) {
    // Waiting is no unit: a station's unit begins with a controller taken.
    hidGone_ = true;
    step_ = Step::Next;
    return;
  }
  if (runner_->HidLinkOpen()) {
    EmitSeen();
    return StartRun();
  }
  if (waitFailed_) return Done(kExitPort);
  const auto now = Clock::now();
  if (now >= nextProbe_) {
    // A matching device that stays out of reach: say how to get the rights.
    std::map<std::string, Clock::time_point> denied;
    const CliEnvironment& env = line_.env;
    for (const CliHidPresence& p : env.hidPresence ? env.hidPresence() : SystemHidPresence()) {
      if (p.accessible && !p.held) continue;
      // Only the controller this unit waits for: one that another station holds is not ours.
      if (!hidSerial_.empty() && p.serialNumber != hidSerial_) continue;
      const auto it = deniedSince_.find(p.path);
      const auto since = it == deniedSince_.end() ? now : it->second;
      // A device held by another program may be let go at any moment, and the runner's own
      // open shows as a hold too until the link reports it open: only a hold that lasts counts.
      if ((firstProbe_ && !p.held) || now - since >= kHidAccessGrace) {
        Log(p.held ? kCliHidBusy : kCliHidNoAccess,
            {kw::EscapeControls(p.path), kw::EscapeControls(p.product), kw::EscapeControls(p.serialNumber)});
        return Done(kExitPort);
      }
      denied[p.path] = since;
    }
    deniedSince_.swap(denied);
    firstProbe_ = false;
    nextProbe_ = now + kHidAccessProbeInterval;
  }
  if (InterruptAsked()) {
    if (!o_.repeat) return Done(Interrupted());
    Interrupted();
    return Close(kExitOk);  // no unit was running: the exit code is the interrupt's all the same
  }
  if (now >= hidDeadline_ && !o_.repeat) {
    Log(kCliTimeoutHidAppearance, {SecondsText(o_.timeouts.hidAppearance)});
    return Done(kExitTimeout);
  }
}

void Unit::Done(int rc) {
  rc_ = rc;
  ended_ = Clock::now();
  bytes_ = runner_->BytesOnWire();
  generation_ = runner_->Generation();
  if (started_ > ended_) started_ = ended_;
  // The record's line comes first: a unit whose line cannot be written is a failure of its own,
  // and the station stops (no more units without a record of them).
  if (line_.record && !Record()) {
    rc = rc_ = kExitRecord;
    line_.StopTakingUnits();
  }
  const bool portLost = runner_->PortFailed() || waitFailed_;
  // The port goes back at once, unless a station waits on it for the next unit.
  // A station that has started its last unit takes no more: the target chosen again would
  // answer the next bootloader's announcement, and that starts its erase.
  const bool goOn = o_.repeat && rc != kExitUsage && rc != kExitPort && rc < 128 && !portLost && !CountReached();
  if (!goOn) Close(rc);
  if (line_.several) line_.console.EndRow(index_, name_, ResultText());
  line_.Emit(line_.Event(this, "result")
                 .Text("result", ResultWord())
                 .Number("exit", rc)
                 .Number("bytes", bytes())
                 .Seconds("seconds", seconds()));
  const uint64_t number = o_.repeat ? line_.UnitDone(*this, rc) : 0;
  if (!goOn) return;
  // The next unit: whatever identifies itself on this line from now on (a serial bootloader has
  // no identity of its own), or the next USB controller to arrive.
  // A controller restarts once it has confirmed its programming, and its bootloader announces
  // itself again (a USB one re-enumerates): answered, that announcement would erase the board
  // just programmed. Nothing is answered until the hold-off is over; the same USB controller is
  // not taken again until it has been away for longer than the hold-off.
  heldUnit_ = number;
  heldController_ = ControllerKey();
  heldGoneSince_.reset();
  runner_->StopFollowing();
  runner_->ChooseTarget(kw::Target::None);
  if (!o_.hid) runner_->ListenForRestarts(true);
  holdUntil_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.holdOff));
  step_ = Step::HoldOff;
}

// The USB controller the runner holds, told by its serial number (by its path when it has none).
std::string Unit::ControllerKey() const {
  if (!o_.hid) return port_;
  const kw::Runner::HidSeen& hid = runner_->lastHid();
  return hid.serialNumber.empty() ? "path:" + hid.path : "sn:" + hid.serialNumber;
}

// Between units: Ctrl+C, the count reached or the port gone end this port's station (true).
bool Unit::StationEnds() {
  if (InterruptAsked()) {
    Interrupted();
    Close(kExitOk);  // no unit was running: the exit code is the interrupt's all the same
    return true;
  }
  if (CountReached()) {
    Close(kExitOk);
    return true;
  }
  if (runner_->PortFailed() || waitFailed_) {
    Log(kCliPortGone, {kw::EscapeControls(port_)});
    line_.SlotLost();
    Close(kExitWrite);
    return true;
  }
  return false;
}

void Unit::HoldOffStep() {
  if (StationEnds()) return;
  const auto now = Clock::now();
  if (!o_.hid) {
    if (now >= holdUntil_) EndHoldOff();
    return;
  }
  // USB: another controller is taken at once; the same one only after an absence longer than the
  // hold-off (a restarting controller re-enumerates well within it). Whether it is there is
  // asked of the system's list: a link left open to a controller that went away may not know it
  // (nothing is read from it while nothing is asked).
  if (now < nextLook_) return;
  nextLook_ = now + kHidAccessProbeInterval;
  const CliEnvironment& env = line_.env;
  bool heldThere = false;
  std::optional<CliHidPresence> other;
  for (const CliHidPresence& p : env.hidPresence ? env.hidPresence() : SystemHidPresence()) {
    const std::string key = p.serialNumber.empty() ? "path:" + p.path : "sn:" + p.serialNumber;
    if (key == heldController_) {
      heldThere = true;
    } else if (!other && p.accessible && !p.held && !p.serialNumber.empty() &&
               (hidSerial_.empty() || p.serialNumber == hidSerial_)) {
      other = p;
    }
  }
  if (!heldThere) {
    if (!heldGoneSince_) {
      heldGoneSince_ = now;
      // A runner of its own that answers nothing listens for the controller coming back: its
      // announcement then is its restart.
      const std::string held = heldController_.rfind("sn:", 0) == 0 ? heldController_.substr(3) : hidSerial_;
      MakeRunner(held, kw::Target::None);
    }
  } else if (heldGoneSince_ && now - *heldGoneSince_ > std::chrono::duration<double>(o_.holdOff)) {
    return EndHoldOff(heldController_.rfind("sn:", 0) == 0 ? heldController_.substr(3) : hidSerial_);
  } else {
    heldGoneSince_.reset();
  }
  if (other) EndHoldOff(other->serialNumber);
}

// The next unit: whatever announces itself on this line from now on, or the USB controller the
// runner holds (chosen again, the link is opened anew and the bootloader announces itself).
void Unit::EndHoldOff(const std::string& hidSerial) {
  if (o_.hid) {
    MakeRunner(hidSerial, o_.target);
    hidGone_ = true;
  } else {
    // What the restarting unit said is read first and told as its restart: only what comes
    // after is the next unit's.
    runner_->ListenForRestarts(false);
    TakeMilestones();
    runner_->ChooseTarget(o_.target);
    runner_->StartRun(line_.limits, true);
  }
  step_ = Step::Next;
}

void Unit::EmitSeen() {
  const kw::Runner::HidSeen& hid = runner_->lastHid();
  line_.Emit(line_.Event(this, "seen").Text("usb_path", hid.path).Text("product", hid.product).Text("serial", hid.serialNumber));
}

void Unit::Close(int rc) {
  rc_ = rc;
  step_ = Step::Over;
  runner_->StopFollowing();
  runner_->Close();
}

// A station's unit begins when its controller is there: a bootloader announced itself on the
// serial port (the runner's run goes on from there), or a USB controller was taken.
bool Unit::BeginUnit() {
  if (StationEnds()) return false;
  if (!TakeUnit()) return false;
  started_ = Clock::now();
  startedUtc_ = std::chrono::system_clock::now();
  identifiedTold_ = false;
  runEnded_.reset();
  step_ = Step::Run;
  return true;
}

// A station between units.
void Unit::NextStep() {
  if (StationEnds()) return;
  if (!o_.hid) return;  // the bootloader's announcement begins the unit (TakeMilestones)
  hidGone_ = hidGone_ || !runner_->HidLinkOpen();
  if (!(hidGone_ && runner_->HidLinkOpen())) return;
  if (!BeginUnit()) return;
  EmitSeen();
  StartRun();
}

// The record's line for this run: when, where, what went to which controller, and how it ended.
// It is on the disk before the run counts as done.
bool Unit::Record() {
  JsonLine r;
  r.Text("started", UtcText(startedUtc_))
      .Text("ended", UtcText(std::chrono::system_clock::now()))
      .Text("host", CliHostName())
      .Text("user", CliUserName())
      .Text("version", kw::kVersion);
  if (o_.hid) {
    const kw::Runner::HidSeen& hid = runner_->lastHid();
    r.Text("usb_path", hid.path).Text("product", hid.product).Text("serial", hid.serialNumber);
  } else {
    r.Text("port", port_);
  }
  r.Text("target", CliTargetWord(o_.target))
      .Text("generation", generation_)
      .Text("file", AbsolutePath(o_.file))
      .Number("file_size", line_.image ? static_cast<int64_t>(line_.image->size()) : 0)
      .Text("sha256", line_.imageSha256)
      .Number("bytes", bytes())
      .Seconds("seconds", seconds())
      .Text("result", ResultWord())
      .Number("exit", rc_);
  std::string why;
  if (line_.record->Append(r.Line(), why)) return true;
  if (line_.record->refusedFirmware()) {
    line_.Say(kCliAuditIsFirmware, {kw::EscapeControls(o_.audit)});
  } else {
    line_.Say(kCliAuditWriteFailed, {kw::EscapeControls(o_.audit), why});
  }
  return false;
}

void Unit::Progress(uint32_t bytes, uint32_t total) {
  const auto now = Clock::now();
  if (now - lastProgressEvent_ >= kProgressEventInterval) {
    line_.Emit(line_.Event(this, "progress").Number("bytes", bytes).Number("total", total));
    lastProgressEvent_ = now;
  }
  const double seconds = runner_->SendingSeconds();
  if (line_.several) {
    line_.console.ProgressRow(index_, line_.count(), name_, bytes, total, seconds);
  } else {
    line_.console.Progress(bytes, total, seconds);
  }
}

void Unit::Finished(kw::Outcome) {
  if (!line_.several) line_.console.EndProgress();
}

int Unit::Interrupted() {
  const int signal = line_.env.interrupt ? line_.env.interrupt->signal.load() : 0;
  line_.Say(this, "signal", {std::to_string(signal)}, CliSignalLine(signal, o_.language));
  return signal > 0 ? 128 + signal : kExitInterrupted;
}

// ---------------------------------------------------------------------------------------------

int Line::Go() {
  int refused = kExitOk;
  // The file is read, checked and hashed before anything else: a controller answered over a link
  // is a controller erased, and the record of a port refused names the file it was for.
  if (!o.reset) refused = LoadImage();
  if (!refused && !o.hid) {
    for (auto& u : units_) u->LookAtPort();
    RefuseBeyondHandleLimit();
  }
  if (refused) {
    if (units_.empty()) return refused;
    for (auto& u : units_) {
      if (!u->over()) u->Refuse(refused);
    }
  } else if (o.allHid) {
    const auto since = Clock::now();
    const auto sinceUtc = std::chrono::system_clock::now();
    if (const int rc = GatherHid()) {
      // No controller came: that ending has its result and its record line like every other
      // (a station's wait is no unit).
      if (!o.repeat) {
        units_.push_back(std::make_unique<Unit>(*this, 0, ""));
        units_.back()->StartedAt(since, sinceUtc);
        units_.back()->Refuse(rc);
      }
      return rc;
    }
  }
  for (auto& u : units_) {
    if (!u->over()) u->Begin();
  }
  Loop();
  if (o.repeat) {
    Say(kCliStationTotal, {std::to_string(unitsDone_), std::to_string(unitsProgrammed_),
                           std::to_string(unitsDone_ - unitsProgrammed_)});
    const int signal = env.interrupt ? env.interrupt->signal.load() : 0;
    if (signal > 0) return 128 + signal;
    for (auto& u : units_) {
      if (u->rc() >= 128) return u->rc();
    }
    return firstFailure_;
  }
  if (several) Summary();
  // The code of the first controller, in the order given, that failed.
  for (auto& u : units_) {
    if (u->rc() != kExitOk) return u->rc();
  }
  return kExitOk;
}

void Line::RefuseBeyondHandleLimit() {
  const size_t limit = kw::RaiseOpenHandleLimit();
  if (limit == SIZE_MAX) return;
  // Each runner holds its wake-up already (counted among those open now); an open port adds its
  // own descriptor (measured: 67 at most with 30 ports, 10 with one). A few are kept for what is
  // open only for a moment: the record, the look through /proc for who holds a terminal.
  constexpr size_t kPerPort = 1;
  constexpr size_t kSpare = 4;
  const size_t open = kw::OpenHandleCount() + kSpare;
  const size_t fit = limit > open ? (limit - open) / kPerPort : 0;
  size_t taken = 0;
  for (auto& u : units_) {
    if (u->over()) continue;
    if (taken < fit) {
      ++taken;
      continue;
    }
    const std::string fitText = std::to_string(fit);
    const std::string limitText = std::to_string(limit);
    Say(u.get(), CliTextKey(kCliPortBeyondLimit), {u->name(), fitText, limitText},
        FormatText(TextIn(CliTexts[kCliPortBeyondLimit], o.language), {u->name(), fitText, limitText}));
    u->Refuse(kExitPort);
  }
}

// As the window loads a file: the same reading and the same log lines, the whole file in memory
// (once, for every controller), sent as it is. An empty file, one read only in part and one that
// is not sound Intel HEX are refused (the last unless --force is given).
int Line::LoadImage() {
  const FirmwareLoad load = LoadFirmware(o.file, o.language);
  CliText refusal{};
  std::string name;
  if (CliFileRefused(load, o.file, refusal, name)) {
    Say(refusal, {name});
    return kExitUsage;
  }
  for (const FirmwareLogLine& line : load.lines) Say(nullptr, line.key, line.fields, line.text);
  if (!load.whole) return kExitUsage;
  if (record) imageSha256 = kw::Sha256Hex(load.image->data(), load.size);
  image = load.image;
  imageDamaged = load.damaged;
  return load.check.ok() || o.force ? kExitOk : kExitUsage;
}

uint64_t Line::UnitDone(const Unit& unit, int rc) {
  ++unitsDone_;
  if (rc == kExitOk) ++unitsProgrammed_;
  if (rc != kExitOk && firstFailure_ == kExitOk) firstFailure_ = rc;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", unit.seconds());
  const std::string number = std::to_string(unitsDone_);
  const std::string bytes = std::to_string(unit.bytes());
  const std::string result = TextIn(CliTexts[CliResultText(rc)], o.language);
  Say(&unit, CliTextKey(kCliStationUnit), {number, CliResultWord(rc), bytes, seconds},
      FormatText(TextIn(CliTexts[kCliStationUnit], o.language), {number, result, bytes, seconds}));
  return unitsDone_;
}

std::vector<std::string> PresentSerials(const CliEnvironment& env) {
  std::vector<std::string> serials;
  for (const CliHidPresence& p : env.hidPresence ? env.hidPresence() : SystemHidPresence()) {
    // One without a serial number cannot be told from another: it is not taken.
    if (!p.serialNumber.empty() && std::find(serials.begin(), serials.end(), p.serialNumber) == serials.end()) {
      serials.push_back(p.serialNumber);
    }
  }
  std::sort(serials.begin(), serials.end());
  return serials;
}

int Line::GatherHid() {
  Say(kCliHidWaiting, {});
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(o.timeouts.hidAppearance));
  // The device list's watch; the list itself is asked again at least every probe interval.
  OwnWaits watch([this](kw::WaitHandle) { discovery->TakeWatchEvents(); });
  if (discovery->WatchHandle() != kw::kNoWaitHandle) watch.w.readable.push_back(discovery->WatchHandle());
  watch.w.deadline = Seconds(deadline);  // no wait outlasts the limit
  kw::Loop watchLoop(CliInterruptHandle(env.interrupt),
                     std::chrono::duration<double>(kHidAccessProbeInterval).count());
  for (;;) {
    for (const std::string& sn : PresentSerials(env)) {
      units_.push_back(std::make_unique<Unit>(*this, units_.size(), "", sn));
    }
    if (!units_.empty()) return kExitOk;
    const int signal = env.interrupt ? env.interrupt->signal.load() : 0;
    if (signal != 0) {
      Say(nullptr, "signal", {std::to_string(signal)}, CliSignalLine(signal, o.language));
      return 128 + signal;
    }
    if (Clock::now() >= deadline) {
      Say(kCliTimeoutHidAppearance, {SecondsText(o.timeouts.hidAppearance)});
      return kExitTimeout;
    }
    const kw::Loop::Turn turn = watchLoop.RunTurn({&watch});
    if (env.everyWake) env.everyWake();
    if (turn.failed) return kExitPort;
  }
}

// A station with --all takes the USB controllers that arrive while it runs as well.
void Line::JoinArrivals(Clock::time_point now) {
  if (!(o.allHid && o.repeat) || now < nextArrivalLook_) return;
  nextArrivalLook_ = now + kHidAccessProbeInterval;
  if (stopped_) return;
  for (const std::string& sn : PresentSerials(env)) {
    const bool known = std::any_of(units_.begin(), units_.end(), [&](const auto& u) { return u->hidSerial() == sn; });
    if (known) continue;
    units_.push_back(std::make_unique<Unit>(*this, units_.size(), "", sn));
    units_.back()->Begin();
  }
}

void Line::Loop() {
  std::vector<std::unique_ptr<UnitClient>> clients;
  // A station with --all looks for arrivals every probe interval.
  OwnWaits arrivals;
  std::vector<kw::LoopClient*> serve;
  for (;;) {
    JoinArrivals(Clock::now());
    bool running = false;
    for (auto& u : units_) {
      u->Advance();
      running = running || !u->over();
    }
    if (!running) return;

    // One wait for every controller: the handles of all, until the nearest deadline of any.
    while (clients.size() < units_.size()) clients.push_back(std::make_unique<UnitClient>(*units_[clients.size()]));
    serve.clear();
    for (size_t i = 0; i < units_.size(); ++i) {
      if (!units_[i]->over()) serve.push_back(clients[i].get());
    }
    if (o.allHid && o.repeat) {
      arrivals.w.deadline = Seconds(nextArrivalLook_);
      serve.push_back(&arrivals);
    }
    const kw::Loop::Turn turn = loop_.Wait(serve);
    if (env.everyWake) env.everyWake();
    // A wait never lasts longer than kLongestWait: a longer gap is time the process was stopped,
    // which does not count towards the stall limit.
    const auto now = Clock::now();
    const bool stopped = lastWake_ != Clock::time_point{} && now - lastWake_ > 2s;
    for (auto& u : units_) {
      if (u->over()) continue;
      if (turn.failed) u->WaitFailed();
      if (stopped) u->Stopped(now - lastWake_);
    }
    lastWake_ = now;
    loop_.Hand();
  }
}

// One row per controller: what it is, what it became, and how long it took.
void Line::Summary() {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header;
  const std::string names = TextIn(CliTexts[kCliSummaryHeader], o.language);
  for (size_t from = 0;;) {
    const size_t tab = names.find('\t', from);
    header.push_back(names.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) break;
    from = tab + 1;
  }
  rows.push_back(header);
  for (const auto& u : units_) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", u->seconds());
    const std::string generation = u->generation();
    rows.push_back({u->name(), CliTargetWord(u->target()), generation.empty() ? "-" : generation,
                    u->ResultText(), std::to_string(u->bytes()), seconds});
  }
  std::vector<size_t> width(header.size(), 0);
  for (const auto& r : rows) {
    for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], TerminalColumns(r[c]));
  }
  for (const auto& r : rows) {
    std::string text;
    for (size_t c = 0; c < r.size(); ++c) {
      text += r[c];
      if (c + 1 < r.size()) text.append(width[c] - TerminalColumns(r[c]) + 2, ' ');
    }
    console.Plain(text);
  }
}

}  // namespace

int RunCli(const CliOptions& options, CliConsole& console, const CliEnvironment& env) {
  // Every controller's runner holds descriptors from the start.
  kw::RaiseOpenHandleLimit();
  // A record that cannot be written is found out before any controller is touched.
  CliRecord record;
  if (!options.audit.empty()) {
    std::string why;
    if (!record.Open(options.audit, options.reset ? std::string() : options.file, why)) {
      console.Log(record.refusedFirmware()
                      ? FormatText(TextIn(CliTexts[kCliAuditIsFirmware], options.language), {kw::EscapeControls(options.audit)})
                      : FormatText(TextIn(CliTexts[kCliAuditUnwritable], options.language),
                                   {kw::EscapeControls(options.audit), why}));
      if (env.events) {
        env.events(CliResultEvent(kExitUsage).Line());
      }
      return kExitUsage;
    }
  }
  int rc;
  {
    Line line(options, console, env);
    if (!options.audit.empty()) line.record = &record;
    rc = line.Go();
  }
  console.EndProgress();
  return rc;
}
