#include "cli/CliSession.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "boot/Protocol.h"
#include "cli/CliConsole.h"
#include "cli/CliPlatform.h"
#include "cli/CliTexts.h"
#include "image/Firmware.h"
#include "image/HexCheckText.h"
#include "image/IntelHex.h"
#include "link/HidLink.h"
#include "link/SerialLink.h"
#include "text/EscapeControls.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Without a watch on the system's device list, discovery looks this often.
constexpr auto kHidSearchInterval = 50ms;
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

class Run {
 public:
  Run(const CliOptions& options, CliConsole& console, const CliEnvironment& env)
      : o_(options), console_(console), env_(env), session_(clock_, env.session), waiter_(env.interrupt) {
    backend_ = env.hidBackend;
    if (!backend_ && o_.hid) {
      ownBackend_ = kw::MakePlatformHidBackend();
      backend_ = ownBackend_.get();
    }
  }
  ~Run() {
    hid_.reset();  // waits for its threads
    serial_.reset();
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

  // Handles events until done() holds, seconds pass, an interrupt, a bootloader error, a lost
  // port, or (while bytes are on their way) a port that takes nothing more for the completion
  // limit.
  WaitEnd Wait(const std::function<bool()>& done, double seconds);
  // The exit code for a wait that did not end well, with its log line.
  int Ended(WaitEnd end, CliText timeoutText, double seconds);
  int Interrupted();

  void Apply(const kw::Actions& actions);
  void TakeHidEvents();
  void Log(CliText entry) { console_.Log(TextIn(CliTexts[entry], o_.language)); }
  void Log(CliText entry, std::initializer_list<std::string_view> args) {
    console_.Log(FormatText(TextIn(CliTexts[entry], o_.language), args));
  }
  bool InterruptAsked() const { return env_.interrupt && env_.interrupt->signal.load() != 0; }

  const CliOptions& o_;
  CliConsole& console_;
  const CliEnvironment& env_;
  kw::SteadyClock clock_;
  kw::Session session_;
  std::unique_ptr<kw::HidBackend> ownBackend_;
  kw::HidBackend* backend_ = nullptr;

  std::unique_ptr<kw::SerialLink> serial_;
  bool portGone_ = false;
  std::unique_ptr<kw::HidLink> hid_;
  std::mutex hidMutex_;
  std::deque<kw::HidLink::Event> hidEvents_;
  CliWaiter waiter_;  // the HID link's threads wake the wait through it
  int onceWritten_ = 0;     // HID reports made once (opening, reset) that have been written
  bool onceFailed_ = false;

  bool finished_ = false;
  kw::Outcome outcome_ = kw::Outcome::NothingSent;
  Clock::time_point lastMove_{};  // when the bytes on the wire last grew
  uint32_t lastWire_ = 0;
  bool sending_ = false;
};

int Run::Go() {
  Apply(session_.OnTargetChosen(o_.target));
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
  Apply(session_.OnImageLoaded(std::move(image)));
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

// One clear line for a port that cannot be had; the link then logs its three lines.
int Run::OpenSerial() {
  const std::string& name = o_.port;
  kw::OpenRefusal why = kw::OpenRefusal::None;
  if (!env_.openPort && !kw::OpenSerialPort(name, &why)) {  // closed again at once
    Log(CliPortRefusalText(why), {kw::EscapeControls(name)});
    return kExitPort;
  }
  kw::SerialOpenResult steps;
  serial_ = kw::SerialLink::Open(name, steps, env_.openPort);
  Apply(session_.OnSerialOpenAttempt(name, {steps.opened, steps.stateRead, steps.stateSet}));
  if (!serial_) {
    Log(kCliPortNotConfigured, {kw::EscapeControls(name)});
    return kExitPort;
  }
  return kExitOk;
}

int Run::OpenHid() {
  Log(kCliHidWaiting);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(o_.timeouts.hidAppearance));
  const int watch = backend_->WatchHandle();
  auto nextSearch = start;
  auto nextProbe = start;
  bool firstProbe = true;
  std::map<std::string, Clock::time_point> deniedSince;
  for (;;) {
    const auto now = Clock::now();
    if (now >= nextSearch) {
      kw::HidFound found =
          kw::FindHidController(*backend_, {kw::proto::kHidVendorId, kw::proto::kHidManufacturer});
      if (found.device) {
        hid_ = std::make_unique<kw::HidLink>(
            std::move(found.device), found.inputReportLength, found.outputReportLength,
            kw::proto::kInputReportIdPreset, [this](const kw::HidLink::Event& e) {
              {
                std::lock_guard<std::mutex> lock(hidMutex_);
                hidEvents_.push_back(e);
              }
              waiter_.Wake();
            });
        Apply(session_.OnHidAccepted({found.product, found.serialNumber,
                                      found.inputReportLength, found.outputReportLength}));
        return kExitOk;
      }
      nextSearch = watch >= 0 ? Clock::time_point::max() : Clock::now() + kHidSearchInterval;
    }
    if (now >= nextProbe) {
      // A matching device that stays out of reach: say how to get the rights.
      std::map<std::string, Clock::time_point> denied;
      for (const CliHidPresence& p : env_.hidPresence ? env_.hidPresence() : SystemHidPresence()) {
        if (p.accessible) continue;
        const auto it = deniedSince.find(p.path);
        const auto since = it == deniedSince.end() ? now : it->second;
        if (firstProbe || now - since >= kHidAccessGrace) {
          Log(kCliHidNoAccess, {kw::EscapeControls(p.path), kw::EscapeControls(p.product),
                                kw::EscapeControls(p.serialNumber)});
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
    const auto until = std::min({nextSearch, nextProbe, deadline});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    const CliWaiter::Ready ready =
        waiter_.Wait(false, -1, false, false, watch, static_cast<int>(std::clamp<long long>(ms + 1, 0, 1000)));
    if (ready.watch && backend_->TakeWatchEvents()) nextSearch = Clock::now();
  }
}

int Run::Reset() {
  bool sent = false;
  if (serial_) {
    kw::Actions actions = session_.OnReset();
    sent = true;
    for (const kw::Action& a : actions) {
      if (a.kind == kw::Action::Kind::Write) {
        sent = serial_->Send(a.data.data(), a.data.size(), a.write, a.sequence) && sent;
      }
    }
    const WaitEnd end = Wait([this] { return serial_->Pending() == 0; }, kResetLimit);
    if (end == WaitEnd::Interrupted) return Interrupted();
    sent = sent && end == WaitEnd::Done;
  } else if (hid_) {
    // The opening report is written first; then the five reports of the command.
    const WaitEnd opened = Wait([this] { return onceWritten_ >= 1; }, kResetLimit);
    if (opened == WaitEnd::Interrupted) return Interrupted();
    onceFailed_ = false;
    const int before = onceWritten_;
    Apply(session_.OnReset());
    const WaitEnd end = Wait([&] { return onceWritten_ >= before + 5; }, kResetLimit);
    if (end == WaitEnd::Interrupted) return Interrupted();
    sent = end == WaitEnd::Done && !onceFailed_;
  }
  Log(sent ? kCliResetSent : kCliResetNotSent);
  return sent ? kExitOk : kExitWrite;
}

int Run::Program() {
  // The bootloader announces itself once the port is configured (serial) or on the opening
  // report (HID); v1.0-v2.2 then report ready after the answer or the entry sequence, while
  // v3.0/v4.0 are ready at once.
  WaitEnd end = Wait([this] { return session_.identified() || session_.programmingEnabled(); },
                     o_.timeouts.identification);
  if (end != WaitEnd::Done) return Ended(end, kCliTimeoutIdentification, o_.timeouts.identification);
  end = Wait([this] { return session_.programmingEnabled(); }, o_.timeouts.readiness);
  if (end != WaitEnd::Done) return Ended(end, kCliTimeoutReadiness, o_.timeouts.readiness);

  Apply(session_.OnProgram());
  if (session_.awaitingEntry()) {
    end = Wait([this] { return !session_.awaitingEntry(); }, o_.timeouts.entry);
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
      if (portGone_) Log(kCliPortGone, {kw::EscapeControls(o_.port)});
      return kExitWrite;
    case kw::Outcome::Cancelled:
      return Interrupted();
  }
  // Only a ')' from now on confirms the programming; the line has carried the last byte.
  end = Wait([this] { return session_.completedAfterSending(); }, o_.timeouts.completion);
  return end == WaitEnd::Done ? kExitOk : Ended(end, kCliTimeoutCompletion, o_.timeouts.completion);
}

Run::WaitEnd Run::Wait(const std::function<bool()>& done, double seconds) {
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, 1e7)));
  const auto stallLimit =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.timeouts.completion));
  for (;;) {
    TakeHidEvents();
    if (session_.bootloaderError()) return WaitEnd::BootloaderError;
    if (done()) return WaitEnd::Done;
    if (portGone_) return WaitEnd::PortGone;
    if (InterruptAsked()) return WaitEnd::Interrupted;
    const auto now = Clock::now();
    if (sending_ && now - lastMove_ >= stallLimit) return WaitEnd::Stalled;
    if (now >= deadline) return WaitEnd::Timeout;

    auto until = deadline;
    if (sending_) until = std::min(until, lastMove_ + stallLimit);
    if (const std::optional<double> tick = session_.NextTickIn()) {
      until = std::min(until, now + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(*tick)));
    }
    const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
    const CliWaiter::Ready ready = waiter_.Wait(
        serial_ != nullptr, serial_ ? serial_->PollHandle() : -1, serial_ && session_.WantsSerialInput(),
        serial_ && serial_->Pending() > 0, -1, static_cast<int>(std::clamp<long long>((ms + 999) / 1000, 0, 1000)));
    if (ready.failed) return WaitEnd::PortGone;
    if (serial_) {
      if (ready.portIn) {
        std::vector<uint8_t> bytes;
        if (!serial_->ReceiveAll(bytes)) {
          portGone_ = true;
          Apply(session_.OnWriteFailed());
        }
        for (uint8_t b : bytes) Apply(session_.OnStatusByte(b, kw::LinkKind::Serial));
      }
      if (ready.portOut && !serial_->Flush()) {
        portGone_ = true;
        Apply(session_.OnWriteFailed());
      }
      if (!portGone_ && session_.transferring()) Apply(session_.OnSerialTick(serial_->NotOnWire()));
    }
  }
}

void Run::TakeHidEvents() {
  std::deque<kw::HidLink::Event> events;
  {
    std::lock_guard<std::mutex> lock(hidMutex_);
    events.swap(hidEvents_);
  }
  for (const kw::HidLink::Event& e : events) {
    switch (e.kind) {
      case kw::HidLink::Event::Kind::StatusByte:
        Apply(session_.OnStatusByte(e.byte, kw::LinkKind::Hid));
        break;
      case kw::HidLink::Event::Kind::Written:
        if (e.write == kw::WriteKind::Once) {
          ++onceWritten_;
          if (!e.ok) onceFailed_ = true;
        }
        Apply(session_.OnReportWritten(e.tag, e.ok, e.write));
        break;
      case kw::HidLink::Event::Kind::Closed:
        break;
    }
  }
}

void Run::Apply(const kw::Actions& actions) {
  using Kind = kw::Action::Kind;
  for (const kw::Action& a : actions) {
    switch (a.kind) {
      case Kind::Log:
        console_.Log(a.log.In(o_.language));
        break;
      case Kind::Progress: {
        const auto now = Clock::now();
        if (a.bytes == 0 && !sending_) {
          sending_ = true;
          lastMove_ = now;
          lastWire_ = 0;
        }
        if (a.bytes > lastWire_) {
          lastWire_ = a.bytes;
          lastMove_ = now;
        }
        console_.Progress(a.bytes, a.total, clock_.Now() - session_.SendingSince());
        break;
      }
      case Kind::Write:
        if (a.link == kw::LinkKind::Serial && serial_) {
          if (!serial_->Send(a.data.data(), a.data.size(), a.write, a.sequence) &&
              a.write == kw::WriteKind::Image) {
            Apply(session_.OnWriteFailed());
          }
        } else if (a.link == kw::LinkKind::Hid && hid_) {
          hid_->Send(a.data, a.write, a.sequence, a.tag);
        }
        break;
      case Kind::RequestInput:
        if (hid_) hid_->RequestInput();
        break;
      case Kind::Finished:
        finished_ = true;
        sending_ = false;
        outcome_ = a.outcome;
        console_.EndProgress();
        break;
      case Kind::Counter:
      case Kind::Enable:
      case Kind::CheckTarget:
      case Kind::CloseHidLink:
        break;  // nothing to show them on; the target never changes here
    }
  }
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
