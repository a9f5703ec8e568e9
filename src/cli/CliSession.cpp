#include "cli/CliSession.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "boot/Protocol.h"
#include "cli/CliConsole.h"
#include "cli/CliJson.h"
#include "cli/CliPlatform.h"
#include "cli/CliTexts.h"
#include "image/Firmware.h"
#include "image/HexCheckText.h"
#include "image/IntelHex.h"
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
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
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

// A station's serial port as the link opens it, with a way in beside the link: between units
// the command line reads what the restarting controller announces itself with, so that nothing
// answers it, while the link keeps the port (and its lock and settings) as it is.
struct PortTap {
  kw::SerialPort* port = nullptr;  // while the link holds the port
  kw::OpenRefusal refusal = kw::OpenRefusal::None;
};

class TappedPort final : public kw::SerialPort {
 public:
  TappedPort(std::unique_ptr<kw::SerialPort> port, std::shared_ptr<PortTap> tap)
      : port_(std::move(port)), tap_(std::move(tap)) {
    tap_->port = port_.get();
  }
  ~TappedPort() override { tap_->port = nullptr; }
  bool Purge() override { return port_->Purge(); }
  bool GetState(kw::LineSettings& out) override { return port_->GetState(out); }
  bool SetState(const kw::LineSettings& in) override { return port_->SetState(in); }
  bool BytesWaiting(uint32_t& count) override { return port_->BytesWaiting(count); }
  bool Read(uint8_t* buf, uint32_t count, uint32_t& got) override { return port_->Read(buf, count, got); }
  bool WriteSome(const uint8_t* buf, uint32_t count, uint32_t& accepted) override {
    return port_->WriteSome(buf, count, accepted);
  }
  bool OutputQueued(uint32_t& count) override { return port_->OutputQueued(count); }
  kw::WaitHandle PollHandle() const override { return port_->PollHandle(); }
  kw::WaitHandle OutputWaitHandle() const override { return port_->OutputWaitHandle(); }
  void CancelIo() override { port_->CancelIo(); }
  std::string Path() const override { return port_->Path(); }

 private:
  std::unique_ptr<kw::SerialPort> port_;
  std::shared_ptr<PortTap> tap_;
};

bool IsIdentification(uint8_t code) { return code >= kw::proto::kIdV1_0 && code <= kw::proto::kIdV4_0; }

class Line;

// One controller of the run: its runner and how far its run has got. The run is a chain of
// waits, each with its limit; Advance() takes it as far as it can go now, and the line's loop
// does the waiting for every controller at once.
class Unit final : private kw::Presenter {
 public:
  enum class WaitEnd { Done, Timeout, Interrupted, BootloaderError, PortGone, Stalled };
  enum class Step { Start, OpenHid, Identify, Ready, Entry, Transfer, Confirm, Reset, HoldOff, Next, Over };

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
  // A handle of the command line's own to wait on beside the runner's (the port between units).
  kw::WaitHandle OwnHandle() const;
  void OnOwnHandle() { TakeRestarts(); }
  bool over() const { return step_ == Step::Over; }
  int rc() const { return rc_; }
  // When Advance() must look again at the latest, whatever the runner waits for.
  Clock::time_point Wake() const;
  void WaitFailed() { waitFailed_ = true; }
  // The process was stopped for this long: no time of the stall limit.
  void Stopped(Clock::duration gap) {
    if (sending_) lastMove_ += gap;
  }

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
  std::string generation() const { return runner_->session().generation(); }
  uint32_t bytes() const { return bytes_; }
  double seconds() const { return std::chrono::duration<double>(ended_ - started_).count(); }

 private:
  void Enter(Step step, double seconds);
  std::optional<WaitEnd> Check(bool done) const;
  // A unit's run ended: its result is told and recorded; a station then waits for the next
  // unit, otherwise this controller's place is closed.
  void Done(int rc);
  // False when the line could not be written (it says why in the log).
  bool Record();
  void NextStep();
  // Between units: the programmed unit restarting is not a new unit.
  void HoldOffStep();
  bool StationEnds();
  void TakeRestarts();
  void EndHoldOff(const std::string& hidSerial = {});
  void MakeRunner(const std::string& hidSerial, kw::Target target);
  std::string ControllerKey() const;
  void EmitSeen();
  // The limit of the wait for a bootloader to announce itself: none at a station, which waits
  // for the next unit as long as it takes.
  double WaitLimit(double seconds) const { return o_.repeat ? 1e9 : seconds; }
  void OpenHidStep();
  void TransferEnded();
  int Ended(WaitEnd end, CliText timeoutText, double seconds);
  int Interrupted();
  const kw::Session& session() const { return runner_->session(); }
  bool InterruptAsked() const;

  // --- what the runner shows ---
  void Log(const kw::LogEntry& entry) override;
  void Progress(uint32_t bytes, uint32_t total) override;
  void Finished(kw::Outcome outcome) override;
  void Written(kw::Notice notice, bool ok) override;
  void Log(CliText entry, std::initializer_list<std::string_view> args = {});

  Line& line_;
  const CliOptions& o_;
  size_t index_;
  std::string port_;  // empty for a USB controller
  std::string name_;
  std::string rawName_;
  std::string hidSerial_;
  std::unique_ptr<kw::Runner> runner_;

  Step step_ = Step::Start;
  Clock::time_point deadline_{};
  int rc_ = kExitOk;
  bool waitFailed_ = false;

  // Waiting for the controller on USB.
  Clock::time_point hidDeadline_{};
  Clock::time_point nextProbe_{};
  bool firstProbe_ = true;
  std::map<std::string, Clock::time_point> deniedSince_;

  std::optional<bool> resetWritten_;  // the reset command has been written (or failed)
  bool finished_ = false;
  kw::Outcome outcome_ = kw::Outcome::NothingSent;
  Clock::time_point lastMove_{};  // when the bytes on the wire last grew
  uint32_t lastWire_ = 0;
  bool sending_ = false;
  Clock::time_point lastProgressEvent_{};
  uint32_t bytes_ = 0;  // on the wire when the run ended
  // A station: the bootloader's announcements heard when the last unit was done, and whether the
  // USB controller has gone since.
  uint32_t identificationsSeen_ = 0;
  bool hidGone_ = false;
  uint64_t unitsTaken_ = 0;
  // The hold-off after a unit: until when, which unit it was, the announcements heard before it
  // began, and (USB) which controller it was and since when it has been away.
  std::shared_ptr<PortTap> tap_ = std::make_shared<PortTap>();
  Clock::time_point holdUntil_{};
  uint64_t heldUnit_ = 0;
  uint32_t identificationsHeld_ = 0;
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

// A controller as the loop serves it: what its runner waits for, and beside it the command
// line's own handle (the port between units) and the moment its next step must be looked at.
class UnitClient final : public kw::LoopClient {
 public:
  explicit UnitClient(Unit& unit) : unit_(unit) {}
  const kw::Waits& waits() override {
    kw::Runner& runner = unit_.runner();
    waits_ = runner.waits();
    own_ = unit_.OwnHandle();
    if (own_ != kw::kNoWaitHandle) waits_.readable.push_back(own_);
    // The runner's deadline is by the runner's clock.
    const double wake = runner.Now() + std::chrono::duration<double>(unit_.Wake() - Clock::now()).count();
    waits_.deadline = waits_.deadline ? std::min(*waits_.deadline, wake) : wake;
    return waits_;
  }
  void OnReady(kw::WaitHandle handle) override {
    if (handle != own_) {
      unit_.runner().OnReady(handle);
      return;
    }
    unit_.OnOwnHandle();
    unit_.runner().OnDeadline();
  }
  void OnDeadline() override { unit_.runner().OnDeadline(); }
  double Now() override { return unit_.runner().Now(); }

 private:
  Unit& unit_;
  kw::Waits waits_;
  kw::WaitHandle own_ = kw::kNoWaitHandle;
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
  int OpenFile(FirmwareFile& file);
  int LoadImage(FirmwareFile& file);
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
  Line& line = line_;
  kw::RunnerSetup setup;
  setup.hidSerial = hidSerial;
  setup.session = line.env.session;
  // The station reads the port between units itself (see PortTap).
  setup.openPort = [tap = tap_, inner = line.env.openPort](const std::string& name) -> std::unique_ptr<kw::SerialPort> {
    tap->refusal = kw::OpenRefusal::None;
    std::unique_ptr<kw::SerialPort> port = inner ? inner(name) : kw::OpenSerialPort(name, &tap->refusal);
    if (!port) return nullptr;
    return std::make_unique<TappedPort>(std::move(port), tap);
  };
  setup.discovery = line.discovery.get();
  runner_ = std::make_unique<kw::Runner>(static_cast<kw::Presenter&>(*this), std::move(setup));
  if (line.image && !o_.reset) runner_->LoadImage(line.image, line.imageDamaged);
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
  if (!o_.reset) runner_->LoadImage(line_.image, line_.imageDamaged);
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
  kw::OpenRefusal why = runner_->ChoosePort(port_);
  if (tap_->refusal != kw::OpenRefusal::None) why = tap_->refusal;
  if (!runner_->SerialLinkOpen()) {
    Log(why != kw::OpenRefusal::None ? CliPortRefusalText(why) : kCliPortNotConfigured, {kw::EscapeControls(port_)});
    return Done(kExitPort);
  }
  line_.Emit(line_.Event(this, "seen").Text("port", port_));
  if (o_.reset) {
    runner_->Reset();
    Enter(Step::Reset, kResetLimit);
  } else if (o_.repeat) {
    // Waiting is no unit: a station's unit begins when a bootloader announces itself.
    identificationsSeen_ = 0;
    Enter(Step::Next, 1e9);
  } else {
    Enter(Step::Identify, WaitLimit(o_.timeouts.identification));
  }
}

void Unit::Enter(Step step, double seconds) {
  step_ = step;
  deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(std::min(seconds, 1e7)));
}

Clock::time_point Unit::Wake() const {
  if (step_ == Step::OpenHid) return std::min(nextProbe_, hidDeadline_);
  if (step_ == Step::HoldOff) return std::min(deadline_, o_.hid ? nextLook_ : holdUntil_);
  const auto stallLimit =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.timeouts.completion));
  return sending_ ? std::min(deadline_, lastMove_ + stallLimit) : deadline_;
}

// How the current wait stands: ended (and how), or not yet. A bootloader error, a lost port, an
// interrupt and (while bytes are on their way) a port that takes nothing more for the completion
// limit end every wait.
std::optional<Unit::WaitEnd> Unit::Check(bool done) const {
  if (session().bootloaderError()) return WaitEnd::BootloaderError;
  if (done) return WaitEnd::Done;
  if (runner_->PortFailed() || waitFailed_) return WaitEnd::PortGone;
  if (InterruptAsked()) return WaitEnd::Interrupted;
  const auto now = Clock::now();
  const auto stallLimit =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.timeouts.completion));
  if (sending_ && now - lastMove_ >= stallLimit) return WaitEnd::Stalled;
  if (now >= deadline_) return WaitEnd::Timeout;
  return std::nullopt;
}

void Unit::Advance() {
  for (;;) {
    const Step before = step_;
    std::optional<WaitEnd> end;
    switch (step_) {
      case Step::Start:
      case Step::Over:
        return;
      case Step::OpenHid:
        OpenHidStep();
        break;
      case Step::HoldOff:
        HoldOffStep();
        break;
      case Step::Next:
        NextStep();
        break;
      // The bootloader announces itself once the port is configured (serial) or on the opening
      // report (HID); v1.0-v2.2 then report ready after the answer or the entry sequence, while
      // v3.0/v4.0 are ready at once.
      case Step::Identify:
        if (!(end = Check(session().identified() || session().programmingEnabled()))) return;
        if (*end != WaitEnd::Done) return Done(Ended(*end, kCliTimeoutIdentification, o_.timeouts.identification));
        line_.Emit(line_.Event(this, "identified")
                       .Text("target", CliTargetWord(o_.target))
                       .Text("generation", session().generation()));
        Enter(Step::Ready, o_.timeouts.readiness);
        break;
      case Step::Ready:
        if (!(end = Check(session().programmingEnabled()))) return;
        if (*end != WaitEnd::Done) return Done(Ended(*end, kCliTimeoutReadiness, o_.timeouts.readiness));
        runner_->Program();
        // No limit on the transfer as a whole: it takes what the line needs. A port that stops
        // taking data is caught by the stall limit.
        if (session().awaitingEntry()) {
          Enter(Step::Entry, o_.timeouts.entry);
        } else if (session().transferring() || finished_) {
          Enter(Step::Transfer, 1e9);
        } else {
          // Nothing went out (a stray ')' cleared the target of a v3.0/v4.0 bootloader before the
          // start): nothing will finish either, so this wait has the completion's limit.
          Enter(Step::Transfer, o_.timeouts.completion);
        }
        break;
      case Step::Entry:
        if (!(end = Check(!session().awaitingEntry()))) return;
        if (*end != WaitEnd::Done) return Done(Ended(*end, kCliTimeoutEntry, o_.timeouts.entry));
        Enter(Step::Transfer, 1e9);
        break;
      case Step::Transfer:
        if (!(end = Check(finished_))) return;
        if (*end == WaitEnd::Stalled) {
          Log(o_.hid ? kCliTimeoutHidReport : kCliTimeoutStalled, {SecondsText(o_.timeouts.completion)});
          return Done(kExitTimeout);
        }
        if (*end != WaitEnd::Done && !finished_) return Done(Ended(*end, kCliTimeoutCompletion, o_.timeouts.completion));
        TransferEnded();
        break;
      // Only a ')' from now on confirms the programming; the line has carried the last byte.
      case Step::Confirm:
        if (!(end = Check(session().completedAfterSending()))) return;
        return Done(*end == WaitEnd::Done ? kExitOk : Ended(*end, kCliTimeoutCompletion, o_.timeouts.completion));
      // The command goes out behind what is already on its way (over USB, the opening report).
      case Step::Reset: {
        if (!(end = Check(resetWritten_.has_value()))) return;
        if (*end == WaitEnd::Interrupted) return Done(Interrupted());
        const bool sent = *end == WaitEnd::Done && *resetWritten_;
        Log(sent ? kCliResetSent : kCliResetNotSent);
        return Done(sent ? kExitOk : kExitWrite);
      }
    }
    if (step_ == before) return;
  }
}

void Unit::TransferEnded() {
  switch (outcome_) {
    case kw::Outcome::Sent:
      return Enter(Step::Confirm, o_.timeouts.completion);
    case kw::Outcome::BootloaderError:
      return Done(kExitBootloader);  // the status code's own line says which
    case kw::Outcome::WriteFailed:
    case kw::Outcome::NothingSent:
      if (runner_->PortFailed()) Log(kCliPortGone, {kw::EscapeControls(port_)});
      return Done(kExitWrite);
    case kw::Outcome::Cancelled:
      return Done(Interrupted());
  }
}

void Unit::OpenHidStep() {
  if (runner_->HidLinkOpen() && o_.repeat) {
    // Waiting is no unit: a station's unit begins with a controller taken.
    hidGone_ = true;
    return Enter(Step::Next, 1e9);
  }
  if (runner_->HidLinkOpen()) {
    EmitSeen();
    if (o_.reset) {
      runner_->Reset();
      return Enter(Step::Reset, kResetLimit);
    }
    return Enter(Step::Identify, WaitLimit(o_.timeouts.identification));
  }
  if (waitFailed_) return Done(kExitPort);
  const auto now = Clock::now();
  if (now >= nextProbe_) {
    // A matching device that stays out of reach: say how to get the rights.
    std::map<std::string, Clock::time_point> denied;
    const CliEnvironment& env = line_.env;
    for (const CliHidPresence& p : env.hidPresence ? env.hidPresence() : SystemHidPresence()) {
      if (p.accessible && !p.held) continue;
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
  bytes_ = session().BytesOnWire();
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
  finished_ = false;
  sending_ = false;
  resetWritten_.reset();
  outcome_ = kw::Outcome::NothingSent;
  lastWire_ = 0;
  // A controller restarts after its ')' and its bootloader announces itself again (a USB one
  // re-enumerates): answered, that announcement would erase the board just programmed. Nothing
  // is answered until the hold-off is over; the same USB controller is not taken again until it
  // has been away for longer than the hold-off.
  heldUnit_ = number;
  heldController_ = ControllerKey();
  heldGoneSince_.reset();
  runner_->ChooseTarget(kw::Target::None);
  identificationsHeld_ = session().identifications();
  holdUntil_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.holdOff));
  Enter(Step::HoldOff, 1e9);
}

// The USB controller the runner holds, told by its serial number (by its path when it has none).
std::string Unit::ControllerKey() const {
  if (!o_.hid) return port_;
  const kw::Runner::HidSeen& hid = runner_->lastHid();
  return hid.serialNumber.empty() ? "path:" + hid.path : "sn:" + hid.serialNumber;
}

kw::WaitHandle Unit::OwnHandle() const {
  if (step_ != Step::HoldOff || o_.hid || !tap_->port) return kw::kNoWaitHandle;
  return tap_->port->PollHandle();
}

// The announcements heard since the hold-off began: the unit restarting. A serial port is read
// here (nothing is chosen, so the runner leaves its input alone); over USB the session counts
// what the reader delivers and answers nothing while no target is chosen.
void Unit::TakeRestarts() {
  uint32_t restarts = 0;
  if (o_.hid) {
    restarts = session().identifications() - identificationsHeld_;
    identificationsHeld_ = session().identifications();
  } else if (kw::SerialPort* port = tap_->port) {
    uint32_t waiting = 0;
    while (port->BytesWaiting(waiting) && waiting > 0) {
      std::vector<uint8_t> bytes(waiting);
      uint32_t got = 0;
      if (!port->Read(bytes.data(), waiting, got) || got == 0) break;
      restarts += static_cast<uint32_t>(std::count_if(bytes.begin(), bytes.begin() + got, IsIdentification));
    }
  }
  for (uint32_t i = 0; i < restarts; ++i) Log(kCliUnitRestarted, {std::to_string(heldUnit_)});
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
    TakeRestarts();
    if (now >= holdUntil_) EndHoldOff();
    return;
  }
  // USB: another controller is taken at once; the same one only after an absence longer than the
  // hold-off (a restarting controller re-enumerates well within it). Whether it is there is
  // asked of the system's list: a link left open to a controller that went away may not know it
  // (nothing is read from it while nothing is asked).
  TakeRestarts();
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
      identificationsHeld_ = session().identifications();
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
    runner_->ChooseTarget(o_.target);
  }
  identificationsSeen_ = session().identifications();
  Enter(Step::Next, 1e9);
}

void Unit::EmitSeen() {
  const kw::Runner::HidSeen& hid = runner_->lastHid();
  line_.Emit(line_.Event(this, "seen").Text("usb_path", hid.path).Text("product", hid.product).Text("serial", hid.serialNumber));
}

void Unit::Close(int rc) {
  rc_ = rc;
  step_ = Step::Over;
  runner_->Close();
}

// A station between units.
void Unit::NextStep() {
  if (StationEnds()) return;
  bool next;
  if (o_.hid) {
    hidGone_ = hidGone_ || !runner_->HidLinkOpen();
    next = hidGone_ && runner_->HidLinkOpen();
  } else {
    next = session().identifications() > identificationsSeen_;
  }
  if (!next || !TakeUnit()) return;
  started_ = Clock::now();
  startedUtc_ = std::chrono::system_clock::now();
  if (o_.hid) EmitSeen();
  Enter(Step::Identify, WaitLimit(o_.timeouts.identification));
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
      .Text("generation", session().generation())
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
  if (bytes == 0 && !sending_) {
    sending_ = true;
    lastMove_ = now;
    lastWire_ = 0;
    line_.Emit(line_.Event(this, "transfer").Number("total", total));
    lastProgressEvent_ = now;
  }
  if (now - lastProgressEvent_ >= kProgressEventInterval) {
    line_.Emit(line_.Event(this, "progress").Number("bytes", bytes).Number("total", total));
    lastProgressEvent_ = now;
  }
  if (bytes > lastWire_) {
    lastWire_ = bytes;
    lastMove_ = now;
  }
  const double seconds = runner_->Now() - session().SendingSince();
  if (line_.several) {
    line_.console.ProgressRow(index_, line_.count(), name_, bytes, total, seconds);
  } else {
    line_.console.Progress(bytes, total, seconds);
  }
}

void Unit::Finished(kw::Outcome outcome) {
  finished_ = true;
  sending_ = false;
  outcome_ = outcome;
  if (!line_.several) line_.console.EndProgress();
}

void Unit::Written(kw::Notice notice, bool ok) {
  if (notice == kw::Notice::ResetWritten) resetWritten_ = ok;
}

// The exit code for a wait that did not end well, with its log line.
int Unit::Ended(WaitEnd end, CliText timeoutText, double seconds) {
  switch (end) {
    case WaitEnd::Done:
      return kExitOk;
    case WaitEnd::Timeout:
    case WaitEnd::Stalled:
      Log(timeoutText, {SecondsText(seconds)});
      return kExitTimeout;
    case WaitEnd::Interrupted:
      return Interrupted();
    case WaitEnd::BootloaderError:
      return kExitBootloader;  // the status code's own line says which
    case WaitEnd::PortGone:
      Log(kCliPortGone, {kw::EscapeControls(port_)});
      return kExitWrite;
  }
  return kExitTimeout;
}

int Unit::Interrupted() {
  const int signal = line_.env.interrupt ? line_.env.interrupt->signal.load() : 0;
  line_.Say(this, "signal", {std::to_string(signal)}, CliSignalLine(signal, o_.language));
  return signal > 0 ? 128 + signal : kExitInterrupted;
}

// ---------------------------------------------------------------------------------------------

int Line::Go() {
  FirmwareFile file;
  int refused = kExitOk;
  // The file is read, checked and hashed before anything else: a controller answered over a link
  // is a controller erased, and the record of a port refused names the file it was for.
  if (!o.reset) refused = OpenFile(file);
  if (!refused && !o.reset) refused = LoadImage(file);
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

int Line::OpenFile(FirmwareFile& file) {
  if (!file.Open(o.file)) {
    Say(CliFileFailureText(file.Failure()), {kw::EscapeControls(o.file)});
    return kExitUsage;
  }
  if (file.Size() == 0) {
    Say(kCliFileEmpty, {kw::EscapeControls(FirmwareBaseName(o.file))});
    return kExitUsage;
  }
  return kExitOk;
}

// As the window loads a file: the same log lines, the whole file in memory (once, for every
// controller), sent as it is. A file that is not sound Intel HEX is refused, unless --force is
// given.
int Line::LoadImage(FirmwareFile& file) {
  const uint32_t size = file.Size();
  std::shared_ptr<std::vector<uint8_t>> buffer = AllocateImage(size);
  if (!buffer) {
    Say(kCliFileUnreadable, {kw::EscapeControls(o.file)});
    return kExitUsage;
  }
  const int64_t count = file.ReadAll(buffer->data());
  file.Close();
  if (count != static_cast<int64_t>(size)) {
    Say(kw::LogEntry(FileTexts[3]));
    return kExitUsage;
  }
  const HexCheck check = CheckIntelHex(buffer->data(), size);
  if (record) imageSha256 = kw::Sha256Hex(buffer->data(), size);
  image = std::move(buffer);
  imageDamaged = !check.ok();
  Say(kw::LogEntry(FileTexts[0])
          .Add(kw::EscapeControls(FirmwareBaseName(o.file)))
          .Add(FileTexts[1])
          .Add(std::to_string(size))
          .Add(FileTexts[2]));
  Say(nullptr, TextKey(&CheckTexts[check.ok() ? kCheckSound : kCheckDamaged]), {}, HexCheckLine(check, o.language));
  return check.ok() || o.force ? kExitOk : kExitUsage;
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
