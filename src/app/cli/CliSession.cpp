#include "app/cli/CliSession.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/LinkState.h"
#include "app/cli/CliConsole.h"
#include "app/cli/CliTexts.h"
#include "boot/BlockPlan.h"
#include "boot/SendImage.h"
#include "boot/Entry.h"
#include "boot/Protocol.h"
#include "boot/StatusCodes.h"
#include "image/Firmware.h"
#include "link/HidDevice.h"
#include "link/HidLink.h"
#include "link/SerialLink.h"
#include "link/SerialPort.h"
#include "text/AppendLog.h"
#include "text/EscapeControlsQt.h"
#include "text/Texts.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The loop's beat: as the window's poll timer.
constexpr auto kPollInterval = 1ms;
// Discovery looks for the controller this often, as the window's discovery timer.
constexpr auto kHidSearchInterval = 50ms;
// How often the system's list is asked whether a matching device is there without access, and
// how long a device may stay so after it appeared (udev sets the rights a moment later).
constexpr auto kHidAccessProbeInterval = 250ms;
constexpr auto kHidAccessGrace = 1s;

std::atomic<bool> g_interrupt{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");

QString Seconds(double s) { return QString::number(s); }

void Log(CliText entry) { AppendLog(Txt(CliTexts, entry)); }

class Session {
 public:
  Session(const CliOptions& options, CliConsole& console) : o_(options), console_(console) {}
  ~Session() { Close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int Run();

 private:
  enum class WaitEnd { Done, Timeout, Interrupted, BootloaderError, PortGone };

  int LoadImage();
  int OpenSerial();
  int OpenHid();
  int Program();
  int Transfer();
  int Reset();
  void Close();

  // Polls until done() holds, the time is up, Ctrl+C, a bootloader error or a lost port.
  WaitEnd WaitUntil(const std::function<bool()>& done, double seconds);
  // The exit code for a wait that did not end well, with its log line.
  int Ended(WaitEnd end, CliText timeoutText, double seconds);

  // One turn of the poll: the serial step, the HID step, then pending events (the reader
  // threads' deletion among them).
  void Poll();
  void SerialStep();
  void HidStep();
  void Apply(uint8_t code, bool viaHid);

  const CliOptions& o_;
  CliConsole& console_;
  std::unique_ptr<uint8_t[]> image_;
  bool identified_ = false;       // an identification code '0'..'4' was handled
  bool ready_ = false;            // programming enabled (':', '3', '4')
  bool lastByteSent_ = false;     // the last write of the image succeeded
  bool completed_ = false;        // ')' after the last byte
  bool bootloaderError_ = false;  // '.' or tab
  bool portGone_ = false;         // the serial port stopped answering the status query
};

int Session::Run() {
  ResetLinkState();
  Language = o_.language;
  if (!o_.reset) {
    if (const int rc = LoadImage()) return rc;
  }
  if (const int rc = o_.hid ? OpenHid() : OpenSerial()) return rc;
  return o_.reset ? Reset() : Program();
}

// As the window loads a file: the same log line, the whole file in memory, never parsed.
int Session::LoadImage() {
  FirmwareFile file;
  if (!file.Open(o_.file)) {
    AppendLog(Txt(CliTexts, CliFileFailureText(file.Failure())).arg(kw::EscapeControls(o_.file)));
    return kExitUsage;
  }
  const uint32_t size = file.Size();
  if (size == 0) {
    AppendLog(Txt(CliTexts, kCliFileEmpty).arg(kw::EscapeControls(FirmwareBaseName(o_.file))));
    return kExitUsage;
  }
  image_ = AllocateImage(size);
  if (!image_) {
    AppendLog(Txt(CliTexts, kCliFileUnreadable).arg(kw::EscapeControls(o_.file)));
    return kExitUsage;
  }
  const int64_t count = file.ReadAll(image_.get());
  file.Close();
  if (count != static_cast<int64_t>(size)) {
    AppendLog(Txt(FileTexts, 3));
    return kExitUsage;
  }
  ImageSize = size;
  AppendLog(Txt(FileTexts, 0) + kw::EscapeControls(FirmwareBaseName(o_.file)) + Txt(FileTexts, 1) +
            QString::asprintf("%lu", static_cast<unsigned long>(ImageSize)) + Txt(FileTexts, 2));
  return kExitOk;
}

int Session::OpenSerial() {
  const QString& name = o_.port;
  // One clear line for a port that cannot be had; the link then logs its three lines.
  kw::OpenRefusal why = kw::OpenRefusal::None;
  if (!kw::OpenSerialPort(name.toStdString(), &why)) {  // closed again at once
    AppendLog(Txt(CliTexts, CliPortRefusalText(why)).arg(kw::EscapeControls(name)));
    return kExitPort;
  }
  if (!OpenSerialLink(name)) {
    AppendLog(Txt(CliTexts, kCliPortNotConfigured).arg(kw::EscapeControls(name)));
    return kExitPort;
  }
  return kExitOk;
}

int Session::OpenHid() {
  Log(kCliHidWaiting);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(o_.timeouts.hidAppearance);
  auto nextSearch = start;
  auto nextProbe = start;
  bool firstProbe = true;
  std::map<QString, Clock::time_point> deniedSince;
  for (;;) {
    auto now = Clock::now();
    if (now >= nextSearch) {
      if (HidDiscoveryTick()) return kExitOk;
      nextSearch = Clock::now() + kHidSearchInterval;
    }
    if (now >= nextProbe) {
      // A matching device that stays out of reach: say how to get the rights.
      std::map<QString, Clock::time_point> denied;
      for (const CliHidPresence& p : CliHidPresent()) {
        if (p.accessible) continue;
        const auto it = deniedSince.find(p.path);
        const auto since = it == deniedSince.end() ? now : it->second;
        if (firstProbe || now - since >= kHidAccessGrace) {
          AppendLog(Txt(CliTexts, kCliHidNoAccess)
                        .arg(kw::EscapeControls(p.path), kw::EscapeControls(p.product),
                             kw::EscapeControls(p.serialNumber)));
          return kExitPort;
        }
        denied[p.path] = since;
      }
      deniedSince.swap(denied);
      firstProbe = false;
      nextProbe = now + kHidAccessProbeInterval;
    }
    if (g_interrupt.load()) {
      Log(kCliInterrupted);
      return kExitInterrupted;
    }
    if (now >= deadline) {
      AppendLog(Txt(CliTexts, kCliTimeoutHidAppearance).arg(Seconds(o_.timeouts.hidAppearance)));
      return kExitTimeout;
    }
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(5ms);
  }
}

int Session::Reset() {
  const bool sent = SendResetCommand();
  Log(sent ? kCliResetSent : kCliResetNotSent);
  return sent ? kExitOk : kExitWrite;
}

int Session::Program() {
  // The bootloader announces itself once the port is configured (serial) or on the opening
  // report (HID); v1.0-v2.2 then report ready after the answer or the entry sequence, while
  // v3.0/v4.0 are ready at once.
  WaitEnd end = WaitUntil([this] { return identified_ || ready_; }, o_.timeouts.identification);
  if (end != WaitEnd::Done) return Ended(end, kCliTimeoutIdentification, o_.timeouts.identification);
  end = WaitUntil([this] { return ready_; }, o_.timeouts.readiness);
  if (end != WaitEnd::Done) return Ended(end, kCliTimeoutReadiness, o_.timeouts.readiness);
  return Transfer();
}

// The window's transfer, step for step, with a time limit on each wait; see Button1Click.
int Session::Transfer() {
  const Target target = o_.target;
  Programming = true;

  if (BootloaderV3) {
    if (target == Target::Console) AppendLog(Txt(DeviceTexts, 5));
    if (ComOpen) {
      SendSerialEntry(target);
    } else if (HidOpen) {
      SendHidEntry(target);
    }
    const WaitEnd end = WaitUntil([] { return EntryAcknowledged; }, o_.timeouts.entry);
    EntryAcknowledged = false;
    if (end != WaitEnd::Done) return Ended(end, kCliTimeoutEntry, o_.timeouts.entry);
  }
  if (!Programming) return kExitBootloader;
  AppendLog(Txt(TransferTexts, 2));
  SendPosition = 0;

  const auto start = Clock::now();
  SendImageHooks hooks;
  hooks.keepGoing = [] { return Programming && !g_interrupt.load(); };
  hooks.written = [&](const TransferBlock& block) {
    console_.Progress(block.offset + block.length, ImageSize,
                      std::chrono::duration<double>(Clock::now() - start).count());
  };
  hooks.betweenBlocks = [this] { Poll(); };
  WaitEnd reportWait = WaitEnd::Done;
  hooks.waitForRequestedReport = [&] {
    reportWait = WaitUntil([] { return !HidReadRequest.load(); }, o_.timeouts.completion);
    return reportWait == WaitEnd::Done;
  };
  const bool serial = ComOpen;
  const SendImageResult sent = SendImage(image_.get(), ImageSize, hooks);
  if (sent.gaveUpWaiting) return Ended(reportWait, kCliTimeoutHidReport, o_.timeouts.completion);
  const bool writeFailed = sent.writeFailed;
  const bool lastWriteOk = sent.lastWriteOk;
  const bool interrupted = g_interrupt.load();

  if (writeFailed) {
    AppendLog(Txt(TransferTexts, 0));
    return kExitWrite;
  }
  if (interrupted) {
    Log(kCliInterrupted);
    return kExitInterrupted;
  }
  if (!Programming || bootloaderError_) return kExitBootloader;  // '.' or tab, already logged
  if (!lastWriteOk) {
    AppendLog(Txt(TransferTexts, 0));
    return kExitWrite;
  }
  AppendLog(Txt(TransferTexts, 1));
  Programming = false;
  // Only a ')' from now on confirms the programming.
  completed_ = false;
  lastByteSent_ = true;
  // A port may take the bytes faster than its line carries them (a driver's buffer, a
  // pseudo-terminal): the last byte reaches the controller no sooner than the line could have
  // carried the whole image, and the limit counts from then.
  double lineBacklog = 0;
  if (serial) {
    const double spent = std::chrono::duration<double>(Clock::now() - start).count();
    lineBacklog = std::max(0.0, ImageSize / kw::proto::kLineBytesPerSecond - spent);
  }
  const WaitEnd end = WaitUntil([this] { return completed_; }, o_.timeouts.completion + lineBacklog);
  return end == WaitEnd::Done ? kExitOk : Ended(end, kCliTimeoutCompletion, o_.timeouts.completion);
}

Session::WaitEnd Session::WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    Poll();
    if (bootloaderError_) return WaitEnd::BootloaderError;
    if (done()) return WaitEnd::Done;
    if (portGone_) return WaitEnd::PortGone;
    if (g_interrupt.load()) return WaitEnd::Interrupted;
    if (Clock::now() >= deadline) return WaitEnd::Timeout;
    std::this_thread::sleep_for(kPollInterval);
  }
}

int Session::Ended(WaitEnd end, CliText timeoutText, double seconds) {
  switch (end) {
    case WaitEnd::Done:
      return kExitOk;
    case WaitEnd::Timeout:
      AppendLog(Txt(CliTexts, timeoutText).arg(Seconds(seconds)));
      return kExitTimeout;
    case WaitEnd::Interrupted:
      Log(kCliInterrupted);
      return kExitInterrupted;
    case WaitEnd::BootloaderError:
      return kExitBootloader;  // the status code's own line says which
    case WaitEnd::PortGone:
      AppendLog(Txt(CliTexts, kCliPortGone).arg(kw::EscapeControls(o_.port)));
      return kExitWrite;
  }
  return kExitTimeout;
}

void Session::Poll() {
  SerialStep();
  HidStep();
  QCoreApplication::processEvents();
}

// As the window's serial step; the target never changes here.
void Session::SerialStep() {
  if (!ComOpen) return;
  uint32_t waiting = 0;
  if (!ComBytesWaiting(waiting)) {
    portGone_ = true;  // a configured port that no longer answers the query has gone away
    return;
  }
  if (waiting == 0) return;
  std::unique_ptr<uint8_t[]> rx(new uint8_t[static_cast<size_t>(waiting) + 1]());
  uint32_t got = 0;
  if (ComReceive(rx.get(), waiting, got)) {
    for (uint32_t i = 0; i < got; ++i) Apply(rx[i], false);
  }
}

// As the window's HID step: one byte per poll, and a request for the next input report after '+'
// and after a byte outside the alphabet.
void Session::HidStep() {
  if (!HidByteReady.load(std::memory_order_acquire)) return;
  HidByteReady.store(false);
  const uint8_t code = HidByte.load(std::memory_order_relaxed);
  Apply(code, true);
  if (code == kw::proto::kFurnaceErase || !IsStatusCode(code)) HidReadRequest = true;
}

void Session::Apply(uint8_t code, bool viaHid) {
  if (code >= kw::proto::kIdV1_0 && code <= kw::proto::kIdV4_0) identified_ = true;
  for (const CodeAction& a : ReactTo(code, o_.target, ImageSize != 0)) {
    switch (a.kind) {
      case ActionKind::SetBootloaderV3: BootloaderV3 = a.flag; break;
      case ActionKind::SetStaticText: break;  // no counter to show it in
      case ActionKind::Log: AppendLog(a.text); break;
      case ActionKind::Answer: SendAnswer(a.byte, viaHid); break;
      case ActionKind::SendEntrySequence:
        if (viaHid) {
          SendHidEntry(o_.target);
        } else {
          SendSerialEntry(o_.target);
        }
        break;
      case ActionKind::EnableProgramming: ready_ = true; break;
      case ActionKind::CompletedControls:
        if (lastByteSent_) completed_ = true;
        break;
      case ActionKind::ClearProgramming:
        Programming = false;
        bootloaderError_ = true;
        break;
      case ActionKind::SetEntryAcknowledged: EntryAcknowledged = true; break;
    }
  }
}

void Session::Close() {
  CloseHidLink(HidCloseVariant::WindowClose);
  WaitForHidReaders(2000);
  CloseSerialLink();
  ComOpen = false;
  Programming = false;
  ImageSize = 0;
}

}  // namespace

int RunCli(const CliOptions& options, CliConsole& console) {
  int rc;
  {
    Session session(options, console);
    rc = session.Run();
  }
  console.EndProgress();
  return rc;
}

void RequestCliInterrupt() { g_interrupt.store(true); }
bool CliInterruptRequested() { return g_interrupt.load(); }
void ClearCliInterrupt() { g_interrupt.store(false); }
