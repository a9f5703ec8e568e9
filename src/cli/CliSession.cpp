#include "cli/CliSession.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "boot/Protocol.h"
#include "cli/CliConsole.h"
#include "cli/CliPlatform.h"
#include "cli/CliTexts.h"
#include "image/Firmware.h"
#include "image/HexCheckText.h"
#include "image/IntelHex.h"
#include "run/Runner.h"
#include "text/EscapeControls.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often the system's list is asked whether a matching device is there without access, and
// how long a device may stay so after it appeared (udev sets the rights a moment later).
constexpr auto kHidAccessProbeInterval = 250ms;
constexpr auto kHidAccessGrace = 1s;
// How long the reset command may take to leave.
constexpr double kResetLimit = 5;

std::string SecondsText(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

class Run final : private kw::Presenter {
 public:
  Run(const CliOptions& options, CliConsole& console, const CliEnvironment& env)
      : o_(options), console_(console), env_(env), waiter_(env.interrupt) {
    if (o_.hid) discovery_ = std::make_unique<kw::HidDiscovery>(env.hidBackend);
    kw::RunnerSetup setup;
    setup.session = env.session;
    setup.openPort = env.openPort;
    setup.discovery = discovery_.get();
    runner_ = std::make_unique<kw::Runner>(static_cast<kw::Presenter&>(*this), std::move(setup));
  }
  ~Run() override {
    runner_.reset();  // closes the links, waits for the HID link's threads
    discovery_.reset();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int Go();

 private:
  enum class WaitEnd { Done, Timeout, Interrupted, BootloaderError, PortGone, Stalled };

  int OpenFile(FirmwareFile& file);
  int LoadImage(FirmwareFile& file);
  int LookAtPort();
  int OpenSerial();
  int OpenHid();
  int Program();
  int Reset();

  // Hands the runner what it waits for until done() holds, seconds pass, an interrupt, a
  // bootloader error, a lost port, or (while bytes are on their way) a port that takes nothing
  // more for the completion limit.
  WaitEnd Wait(const std::function<bool()>& done, double seconds);
  // One wait of the loop, at most until `until`.
  bool WaitOnce(Clock::time_point until);
  // The exit code for a wait that did not end well, with its log line.
  int Ended(WaitEnd end, CliText timeoutText, double seconds);
  int Interrupted();

  // --- what the runner shows ---
  void Log(const kw::LogEntry& entry) override { console_.Log(entry.In(o_.language)); }
  void Progress(uint32_t bytes, uint32_t total) override;
  void Finished(kw::Outcome outcome) override;
  void Written(kw::Notice notice, bool ok) override;

  void Log(CliText entry) { console_.Log(TextIn(CliTexts[entry], o_.language)); }
  void Log(CliText entry, std::initializer_list<std::string_view> args) {
    console_.Log(FormatText(TextIn(CliTexts[entry], o_.language), args));
  }
  bool InterruptAsked() const { return env_.interrupt && env_.interrupt->signal.load() != 0; }
  const kw::Session& session() const { return runner_->session(); }

  const CliOptions& o_;
  CliConsole& console_;
  const CliEnvironment& env_;
  CliWaiter waiter_;
  std::unique_ptr<kw::HidDiscovery> discovery_;
  std::unique_ptr<kw::Runner> runner_;

  std::optional<bool> resetWritten_;  // the reset command has been written (or failed)
  bool finished_ = false;
  kw::Outcome outcome_ = kw::Outcome::NothingSent;
  Clock::time_point lastMove_{};  // when the bytes on the wire last grew
  Clock::time_point lastWake_{};  // when the loop last woke; a long gap is time stopped
  uint32_t lastWire_ = 0;
  bool sending_ = false;
};

int Run::Go() {
  runner_->ChooseTarget(o_.target);
  FirmwareFile file;
  if (!o_.reset) {
    if (const int rc = OpenFile(file)) return rc;
  }
  // What can be told of the port without opening it comes before a large file is read; the
  // file is read and checked before anything is opened: a controller answered over a link is a
  // controller erased.
  if (!o_.hid) {
    if (const int rc = LookAtPort()) return rc;
  }
  if (!o_.reset) {
    if (const int rc = LoadImage(file)) return rc;
  }
  if (const int rc = o_.hid ? OpenHid() : OpenSerial()) return rc;
  return o_.reset ? Reset() : Program();
}

int Run::OpenFile(FirmwareFile& file) {
  if (!file.Open(o_.file)) {
    Log(CliFileFailureText(file.Failure()), {kw::EscapeControls(o_.file)});
    return kExitUsage;
  }
  if (file.Size() == 0) {
    Log(kCliFileEmpty, {kw::EscapeControls(FirmwareBaseName(o_.file))});
    return kExitUsage;
  }
  return kExitOk;
}

// As the window loads a file: the same log lines, the whole file in memory (once), sent as it is.
// A file that is not sound Intel HEX is refused, unless --force is given.
int Run::LoadImage(FirmwareFile& file) {
  const uint32_t size = file.Size();
  std::shared_ptr<std::vector<uint8_t>> image = AllocateImage(size);
  if (!image) {
    Log(kCliFileUnreadable, {kw::EscapeControls(o_.file)});
    return kExitUsage;
  }
  const int64_t count = file.ReadAll(image->data());
  file.Close();
  if (count != static_cast<int64_t>(size)) {
    console_.Log(TextIn(FileTexts[3], o_.language));
    return kExitUsage;
  }
  const HexCheck check = CheckIntelHex(image->data(), size);
  runner_->LoadImage(std::move(image), !check.ok());
  console_.Log(TextIn(FileTexts[0], o_.language) + kw::EscapeControls(FirmwareBaseName(o_.file)) +
               TextIn(FileTexts[1], o_.language) + std::to_string(size) +
               TextIn(FileTexts[2], o_.language));
  console_.Log(HexCheckLine(check, o_.language));
  return check.ok() || o_.force ? kExitOk : kExitUsage;
}

// One clear line for what can be told of the port before opening it.
int Run::LookAtPort() {
  CliText refusal{};
  if (!env_.openPort && !CliPortLooksUsable(o_.port, refusal)) {
    Log(refusal, {kw::EscapeControls(o_.port)});
    return kExitPort;
  }
  return kExitOk;
}

// The port is opened once: the link logs its three lines, and a port that could not be had
// gets one clear line that says why.
int Run::OpenSerial() {
  const std::string& name = o_.port;
  const kw::OpenRefusal why = runner_->ChoosePort(name);
  if (runner_->SerialLinkOpen()) return kExitOk;
  Log(why != kw::OpenRefusal::None ? CliPortRefusalText(why) : kCliPortNotConfigured,
      {kw::EscapeControls(name)});
  return kExitPort;
}

int Run::OpenHid() {
  Log(kCliHidWaiting);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(o_.timeouts.hidAppearance));
  auto nextProbe = start;
  bool firstProbe = true;
  std::map<std::string, Clock::time_point> deniedSince;
  for (;;) {
    if (runner_->HidLinkOpen()) return kExitOk;
    const auto now = Clock::now();
    if (now >= nextProbe) {
      // A matching device that stays out of reach: say how to get the rights.
      std::map<std::string, Clock::time_point> denied;
      for (const CliHidPresence& p : env_.hidPresence ? env_.hidPresence() : SystemHidPresence()) {
        if (p.accessible && !p.held) continue;
        const auto it = deniedSince.find(p.path);
        const auto since = it == deniedSince.end() ? now : it->second;
        // A device held by another program may be let go at any moment, and the runner's own
        // open shows as a hold too until the link reports it open: only a hold that lasts counts.
        if ((firstProbe && !p.held) || now - since >= kHidAccessGrace) {
          Log(p.held ? kCliHidBusy : kCliHidNoAccess,
              {kw::EscapeControls(p.path), kw::EscapeControls(p.product), kw::EscapeControls(p.serialNumber)});
          return kExitPort;
        }
        denied[p.path] = since;
      }
      deniedSince.swap(denied);
      firstProbe = false;
      nextProbe = now + kHidAccessProbeInterval;
    }
    if (InterruptAsked()) return Interrupted();
    if (now >= deadline) {
      Log(kCliTimeoutHidAppearance, {SecondsText(o_.timeouts.hidAppearance)});
      return kExitTimeout;
    }
    if (!WaitOnce(std::min(nextProbe, deadline))) return kExitPort;
  }
}

int Run::Reset() {
  if (!runner_->SerialLinkOpen() && !runner_->HidLinkOpen()) return kExitPort;
  // The command goes out behind what is already on its way (over USB, the opening report).
  runner_->Reset();
  const WaitEnd end = Wait([this] { return resetWritten_.has_value(); }, kResetLimit);
  if (end == WaitEnd::Interrupted) return Interrupted();
  const bool sent = end == WaitEnd::Done && *resetWritten_;
  Log(sent ? kCliResetSent : kCliResetNotSent);
  return sent ? kExitOk : kExitWrite;
}

int Run::Program() {
  // The bootloader announces itself once the port is configured (serial) or on the opening
  // report (HID); v1.0-v2.2 then report ready after the answer or the entry sequence, while
  // v3.0/v4.0 are ready at once.
  WaitEnd end = Wait([this] { return session().identified() || session().programmingEnabled(); },
                     o_.timeouts.identification);
  if (end != WaitEnd::Done) return Ended(end, kCliTimeoutIdentification, o_.timeouts.identification);
  end = Wait([this] { return session().programmingEnabled(); }, o_.timeouts.readiness);
  if (end != WaitEnd::Done) return Ended(end, kCliTimeoutReadiness, o_.timeouts.readiness);

  runner_->Program();
  if (session().awaitingEntry()) {
    end = Wait([this] { return !session().awaitingEntry(); }, o_.timeouts.entry);
    if (end != WaitEnd::Done) return Ended(end, kCliTimeoutEntry, o_.timeouts.entry);
  }
  // No limit on the transfer as a whole: it takes what the line needs. A port that stops taking
  // data is caught by the stall limit inside the wait.
  end = Wait([this] { return finished_; }, 1e9);
  if (end == WaitEnd::Stalled) {
    Log(o_.hid ? kCliTimeoutHidReport : kCliTimeoutStalled, {SecondsText(o_.timeouts.completion)});
    return kExitTimeout;
  }
  if (end != WaitEnd::Done && !finished_) return Ended(end, kCliTimeoutCompletion, o_.timeouts.completion);
  switch (outcome_) {
    case kw::Outcome::Sent:
      break;
    case kw::Outcome::BootloaderError:
      return kExitBootloader;  // the status code's own line says which
    case kw::Outcome::WriteFailed:
    case kw::Outcome::NothingSent:
      if (runner_->PortFailed()) Log(kCliPortGone, {kw::EscapeControls(o_.port)});
      return kExitWrite;
    case kw::Outcome::Cancelled:
      return Interrupted();
  }
  // Only a ')' from now on confirms the programming; the line has carried the last byte.
  end = Wait([this] { return session().completedAfterSending(); }, o_.timeouts.completion);
  return end == WaitEnd::Done ? kExitOk : Ended(end, kCliTimeoutCompletion, o_.timeouts.completion);
}

Run::WaitEnd Run::Wait(const std::function<bool()>& done, double seconds) {
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, 1e7)));
  const auto stallLimit =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.timeouts.completion));
  for (;;) {
    if (session().bootloaderError()) return WaitEnd::BootloaderError;
    if (done()) return WaitEnd::Done;
    if (runner_->PortFailed()) return WaitEnd::PortGone;
    if (InterruptAsked()) return WaitEnd::Interrupted;
    const auto now = Clock::now();
    if (sending_ && now - lastMove_ >= stallLimit) return WaitEnd::Stalled;
    if (now >= deadline) return WaitEnd::Timeout;
    if (!WaitOnce(sending_ ? std::min(deadline, lastMove_ + stallLimit) : deadline)) return WaitEnd::PortGone;
  }
}

bool Run::WaitOnce(Clock::time_point until) {
  const kw::Waits& waits = runner_->waits();
  auto now = Clock::now();
  if (waits.deadline) {
    const double in = *waits.deadline - runner_->Now();
    until = std::min(until, now + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(std::max(in, 0.0))));
  }
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
  const CliWaiter::Ready ready =
      waiter_.Wait(waits, static_cast<int>(std::clamp<long long>((us + 999) / 1000, 0, 1000)));
  if (ready.failed) return false;
  // A wait never lasts a second: a longer gap is time the process was stopped (Ctrl+Z), in
  // which the port can have taken nothing of ours. It does not count towards the stall limit.
  now = Clock::now();
  if (sending_ && lastWake_ != Clock::time_point{} && now - lastWake_ > 2s) lastMove_ += now - lastWake_;
  lastWake_ = now;
  for (const kw::WaitHandle h : ready.handles) runner_->OnReady(h);
  if (ready.handles.empty()) runner_->OnDeadline();
  return true;
}

void Run::Progress(uint32_t bytes, uint32_t total) {
  const auto now = Clock::now();
  if (bytes == 0 && !sending_) {
    sending_ = true;
    lastMove_ = now;
    lastWire_ = 0;
  }
  if (bytes > lastWire_) {
    lastWire_ = bytes;
    lastMove_ = now;
  }
  console_.Progress(bytes, total, runner_->Now() - session().SendingSince());
}

void Run::Finished(kw::Outcome outcome) {
  finished_ = true;
  sending_ = false;
  outcome_ = outcome;
  console_.EndProgress();
}

void Run::Written(kw::Notice notice, bool ok) {
  if (notice == kw::Notice::ResetWritten) resetWritten_ = ok;
}

int Run::Ended(WaitEnd end, CliText timeoutText, double seconds) {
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
      Log(kCliPortGone, {kw::EscapeControls(o_.port)});
      return kExitWrite;
  }
  return kExitTimeout;
}

int Run::Interrupted() {
  const int signal = env_.interrupt ? env_.interrupt->signal.load() : 0;
  console_.Log(CliSignalLine(signal, o_.language));
  return signal > 0 ? 128 + signal : kExitInterrupted;
}

}  // namespace

int RunCli(const CliOptions& options, CliConsole& console, const CliEnvironment& env) {
  int rc;
  {
    Run run(options, console, env);
    rc = run.Go();
  }
  console.EndProgress();
  return rc;
}
