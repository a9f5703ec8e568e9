// One programming session as Kilnwise sees it, without any I/O: events in (a status byte
// arrived, a link opened or closed, the port took bytes, a report was written, the user chose,
// pressed or closed), actions out (bytes and reports to send, log lines, control states,
// progress). The window and the command line both drive this one core; the bootloader
// simulator's BootloaderCore is its twin on the other side of the line.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "boot/Protocol.h"
#include "boot/Words.h"
#include "link/WriteKind.h"

namespace kw {

// What the session answers with. Each is a small struct; an Action is one of them.
namespace act {
struct Log {  // a line for the message log
  LogEntry entry;
  bool operator==(const Log&) const = default;
};
struct Counter {  // the counter's text (the identification digit)
  std::string text;
  bool operator==(const Counter&) const = default;
};
struct Progress {  // bytes of total have left the port: counter, bar, caption
  uint32_t bytes = 0, total = 0;
  bool operator==(const Progress&) const = default;
};
struct Enable {  // a group of controls on or off
  Control control = Control::Programming;
  bool on = false;
  bool operator==(const Enable&) const = default;
};
struct CheckTarget {  // the radio buttons show this target (None unchecks both)
  Target target = Target::None;
  bool operator==(const CheckTarget&) const = default;
};
struct Write {  // serial bytes, or one whole HID report
  LinkKind link = LinkKind::None;
  std::vector<uint8_t> data;
  WriteKind kind = WriteKind::Once;
  WriteSequence sequence = 0;
  WriteTag tag;  // handed back with the write's completion
  bool operator==(const Write&) const = default;
};
struct RequestInput {  // HID: ask the reader for the next input report
  bool operator==(const RequestInput&) const = default;
};
struct CloseHidLink {  // a target choice closes the HID link; discovery opens it again
  bool operator==(const CloseHidLink&) const = default;
};
struct Finished {  // the transfer has ended
  Outcome outcome = Outcome::Sent;
  bool operator==(const Finished&) const = default;
};
struct Written {  // a write the session asked to hear about is done (or failed)
  Notice notice = Notice::None;
  bool ok = false;
  bool operator==(const Written&) const = default;
};
}  // namespace act

using Action = std::variant<act::Log, act::Counter, act::Progress, act::Enable, act::CheckTarget,
                            act::Write, act::RequestInput, act::CloseHidLink, act::Finished,
                            act::Written>;
// A struct rather than an alias, so that the runner's header can name it without the session's.
struct Actions : std::vector<Action> {
  using std::vector<Action>::vector;
};

// The outcome of the three steps of opening a serial port.
struct SerialOpenSteps {
  bool opened = false;
  bool stateRead = false;
  bool stateSet = false;
};

struct HidIdentity {
  std::string product;
  std::string serialNumber;
  uint16_t inputReportLength = 0;
  uint16_t outputReportLength = 0;
};

// The host's side of one programming session, as states (the bootloader's side is in
// sim/BootloaderCore.h):
//
//   link     None --serial port configured / HID device accepted--> Serial | Hid
//            Hid --target chosen, device closed--> None (discovery opens it again)
//   bootloader (per link)
//            Unidentified --'0'..'4'--> Identified: answer or entry sequence for the target
//            Identified --')' or reset--> Unidentified (the controller restarts its bootloader)
//            Before identification every other status byte is stale (left from an earlier
//            session) and is not acted on.
//   transfer Idle --Programming pressed--> EntryWait (v3/v4: entry sequence sent) --'/'-->
//            Sending --last byte handed over--> Draining (serial) | LastReportWait (HID) -->
//            Draining --last byte on the wire, ')' once the line can have carried it--> Idle (Sent)
//            any but Idle --'.', tab, an announcement (a restart), a failed write, the link
//            gone, a close--> Idle
//            EntryWait, Sending, LastReportWait, Draining before the line can have carried the
//            image --')' (a bootloader error)--> Idle
//            A transfer that ends other than Sent offers loading, the target and the reset again.
//
// The state keeps the names the window's handlers have always used, read-only from outside.
class Session {
 public:
  Session(const Clock& clock, SessionSettings settings = {});

  // --- the user ---
  // A file was read; the session sends from this copy, whatever is loaded later. A damaged one
  // (not sound Intel HEX, or read short) goes out only once a target is chosen for it after it
  // was loaded: the user's yes.
  Actions OnImageLoaded(std::shared_ptr<const std::vector<uint8_t>> image, bool damaged = false);
  // A target radio button was checked (by the user, or by a file's name), or both were
  // unchecked (None).
  Actions OnTargetChosen(Target target);
  // Button1 / Action > Programming.
  Actions OnProgram();
  // bbBR / Action > Reset.
  Actions OnReset();
  // The window is about to close: true when the closing question must be asked first.
  bool CloseNeedsQuestion() const { return Programming_; }
  // The close goes ahead (asked and confirmed, or nothing to ask): a transfer is cancelled and
  // the entry wait released.
  Actions OnClose();

  // --- the links ---
  Actions OnSerialOpenAttempt(const std::string& portName, const SerialOpenSteps& steps);
  Actions OnHidAccepted(const HidIdentity& identity);
  // The HID link was closed (a target choice, the window's close, the device gone).
  Actions OnHidClosed();
  // The serial port stopped answering and was closed: a port may be chosen again.
  Actions OnSerialClosed();
  // One status byte over the link it came on.
  Actions OnStatusByte(uint8_t code, LinkKind via);
  // Serial: the port can take more, or time has passed. notOnWire is what the port has taken or
  // holds that has not yet left it (what the link still queues plus what the port reports as
  // queued for output).
  Actions OnSerialTick(uint32_t notOnWire);
  // A write of the open link failed for good (serial image bytes, or any failed flush).
  Actions OnWriteFailed();
  // A write handed over with a Write action has been taken whole by the link (or has failed):
  // every HID report, and serial writes whose tag asks for a notice.
  Actions OnWriteDone(const WriteTag& tag, bool ok, WriteKind kind);

  // --- what the drivers look at ---
  // The serial port is read while a target is chosen, and always while a transfer runs (its
  // stop codes must reach it); bytes wait in the port otherwise.
  bool WantsSerialInput() const { return target_ != Target::None || phase_ != Phase::Idle; }
  // Seconds from now until the core wants OnSerialTick again; empty while nothing is due.
  std::optional<double> NextTickIn() const;
  LinkKind link() const { return link_; }
  Target target() const { return target_; }
  bool imageLoaded() const { return image_ && !image_->empty(); }
  // The loaded image is damaged, and nobody said yes to it in advance (see OnImageLoaded).
  bool imageDamaged() const { return imageDamaged_; }
  uint32_t ImageSize() const { return image_ ? static_cast<uint32_t>(image_->size()) : 0; }
  const std::shared_ptr<const std::vector<uint8_t>>& image() const { return image_; }
  bool transferring() const { return phase_ != Phase::Idle; }
  bool awaitingEntry() const { return phase_ == Phase::EntryWait; }
  // What the command line waits for.
  bool identified() const { return identified_; }
  bool programmingEnabled() const { return programmingEnabled_; }
  bool completedAfterSending() const { return completedAfterSending_; }
  bool bootloaderError() const { return bootloaderError_; }
  // How many errors the bootloader has reported on this session's links so far.
  uint32_t bootloaderErrors() const { return bootloaderErrors_; }
  // The bootloader's generation as it last announced itself ("v2.0"), empty before that; and how
  // many announcements the session has heard (a station tells its units apart by them).
  const char* generation() const { return generation_; }
  uint32_t identifications() const { return identifications_; }
  // Image bytes that have left the port during the current (or last) transfer, and when (by the
  // session's clock) its first byte was handed over.
  uint32_t BytesOnWire() const { return wire_; }
  double SendingSince() const { return sendStart_; }

  // The session's state under the names the window's handlers have always used.
  bool BootloaderV3() const { return BootloaderV3_; }
  bool EntryAcknowledged() const { return EntryAcknowledged_; }
  bool Programming() const { return Programming_; }
  int32_t SendPosition() const { return SendPosition_; }  // image bytes handed over so far
  bool HidReadRequest() const { return HidReadRequest_; }

  // Everything that decides what the session does next, as text: two sessions with the same key
  // answer every event alike. Counters that only grow and the clock's own reading are left out
  // (the line's progress is kept relative to now). For tests that explore its states.
  std::string StateKey() const;

 private:
  enum class Phase { Idle, EntryWait, Sending, LastReportWait, Draining };
  // A serial block on its way: the line carries it from `start` (by the session's clock) at the
  // line rate, after everything handed over before it.
  struct LineBlock {
    uint32_t end = 0;  // image bytes handed over up to and including this block
    uint32_t length = 0;
    double start = 0;
  };

  void React(uint8_t code, LinkKind via, Actions& out);
  void Forget();
  void Identified(uint8_t code, Actions& out);
  bool ImageMayGo() const;
  void ShowImageStanding(bool mayGoBefore, Actions& out);
  void Answer(uint8_t byte, LinkKind via, Actions& out);
  void SendEntrySequence(LinkKind via, Actions& out);
  void WriteByte(LinkKind via, uint8_t byte, WriteKind kind, WriteSequence sequence, Actions& out,
                 Notice notice = Notice::None);
  void RequestInput(Actions& out);
  void Enable(Control control, bool on, Actions& out);
  void Log(LogEntry entry, Actions& out);
  void StartSending(Actions& out);
  void Pump(Actions& out);
  void PumpSerial(Actions& out);
  void PumpHid(Actions& out);
  void EmitHidReport(Actions& out);
  void ShowProgress(bool force, Actions& out);
  void Finish(Outcome outcome, Actions& out);
  void FinishSent(Actions& out);
  void FinishStopped(Actions& out);
  uint32_t LineClockBytes() const;
  bool LineHasCarriedAll() const;
  double LineFreeAt() const;

  const Clock& clock_;
  const SessionSettings settings_;
  std::shared_ptr<const std::vector<uint8_t>> image_;
  bool imageDamaged_ = false;
  bool damagedAccepted_ = false;
  Target target_ = Target::None;
  LinkKind link_ = LinkKind::None;
  uint16_t hidOutLength_ = 0;
  WriteSequence nextSequence_ = 1;

  bool BootloaderV3_ = false;
  bool EntryAcknowledged_ = false;
  bool Programming_ = false;
  int32_t SendPosition_ = 0;
  bool HidReadRequest_ = false;

  bool identified_ = false;
  const char* generation_ = "";
  uint32_t identifications_ = 0;
  bool programmingEnabled_ = false;
  bool completedAfterSending_ = false;
  bool bootloaderError_ = false;
  uint32_t bootloaderErrors_ = 0;
  bool cancelled_ = false;
  Outcome lastOutcome_ = Outcome::NothingSent;
  // The target a transfer was started for, until the ')' that confirms it: the completion line
  // names it even when another target was chosen meanwhile. None when no transfer is to be
  // confirmed.
  Target transferTarget_ = Target::None;

  // The running transfer.
  Phase phase_ = Phase::Idle;
  std::shared_ptr<const std::vector<uint8_t>> sending_;  // the transfer's own copy
  LinkKind sendLink_ = LinkKind::None;
  double sendStart_ = 0;
  std::deque<LineBlock> line_;  // serial blocks the line may not have carried yet
  uint32_t lineCarried_ = 0;    // bytes of the blocks already dropped from line_
  uint32_t notOnWire_ = 0;
  uint32_t wire_ = 0;
  unsigned reportsInFlight_ = 0;
  uint64_t transfer_ = 0;  // numbers the transfers, so late completions are told apart
  double lastProgressAt_ = -1;
  uint32_t lastProgressBytes_ = UINT32_MAX;
};

// The entry sequence for a target: v2 (selector + key) or v3 (key alone). Empty for no target.
std::vector<uint8_t> EntrySequence(Target target, bool bootloaderV3);
// True for the bytes of the status-code alphabet.
bool IsStatusCode(uint8_t code);
// True for a bootloader's announcement of itself (its generation).
bool IsIdentification(uint8_t code);

}  // namespace kw
