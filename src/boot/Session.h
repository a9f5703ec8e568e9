// One programming session as Kilnwise sees it, without any I/O: events in (a status byte
// arrived, a link opened or closed, the port took bytes, a report was written, the user chose,
// pressed or closed), actions out (bytes and reports to send, log lines, control states,
// progress). The window and the command line both drive this one core; the bootloader
// simulator's BootloaderCore is its twin on the other side of the line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/Protocol.h"
#include "link/WriteKind.h"
#include "text/Texts.h"

namespace kw {

enum class Target { None, Console, Furnace };
enum class LinkKind { None, Serial, Hid };

// A log line's text: pieces joined in the language of the moment it is written.
struct LogPiece {
  const TextPair* text = nullptr;  // a table entry, or
  std::string literal;             // a fixed literal (a name, a number, an identification)
  bool operator==(const LogPiece&) const = default;
};
struct LogEntry {
  std::vector<LogPiece> pieces;
  LogEntry() = default;
  explicit LogEntry(const TextPair& text) { Add(text); }
  explicit LogEntry(std::string literal) { Add(std::move(literal)); }
  LogEntry& Add(const TextPair& text);
  LogEntry& Add(std::string literal);
  std::string In(unsigned language) const;
  bool operator==(const LogEntry&) const = default;
};

// The window's controls, in the groups that always change together.
enum class Control {
  Programming,   // Button1 and the Programming menu item
  Loading,       // Button2 and File > Open
  Reset,         // bbBR and the Reset menu item
  TargetChoice,  // both target radio buttons
  PortChoice,    // the port box
};

// How a transfer ended.
enum class Outcome {
  Sent,             // every byte has left the port; " Data sending succeeded" was logged
  BootloaderError,  // '.' or tab
  WriteFailed,      // a write failed or the link went away; " Data not sent. " was logged
  Cancelled,        // a confirmed close
  NothingSent,      // no link was open
};

struct Action {
  enum class Kind {
    Log,           // log
    Counter,       // text: the counter's text (the identification digit)
    Progress,      // bytes of total have left the port: counter, bar, caption
    Enable,        // control, on
    CheckTarget,   // target: the radio buttons show it (None unchecks both)
    Write,         // link, data, write, sequence, tag: serial bytes, or one whole HID report
    RequestInput,  // HID: ask the reader for the next input report
    CloseHidLink,  // a target choice closes the HID link; discovery opens it again
    Finished,      // outcome: the transfer has ended
  };
  Kind kind = Kind::Log;
  LogEntry log;
  std::string text;
  uint32_t bytes = 0, total = 0;
  Control control = Control::Programming;
  bool on = false;
  Target target = Target::None;
  LinkKind link = LinkKind::None;
  std::vector<uint8_t> data;
  WriteKind write = WriteKind::Once;
  WriteSequence sequence = 0;
  uint64_t tag = 0;  // image writes: what the completion of this write brings to the wire
  Outcome outcome = Outcome::Sent;
};
using Actions = std::vector<Action>;

// The time the core reads, in seconds; tests hand in a clock of their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double Now() const = 0;
};
class SteadyClock final : public Clock {
 public:
  double Now() const override;
};

struct SessionSettings {
  // What the serial line carries: 9600 baud at 11 bits a byte. Tests that want speed raise it.
  double lineBytesPerSecond = proto::kLineBytesPerSecond;
  uint32_t serialBlock = proto::kSerialBlockSize;
  // HID output reports handed to the writer and not yet written.
  unsigned hidReportsInFlight = 4;
  // The shown progress is refreshed at most this often during a transfer (and at its end).
  double progressInterval = 0.05;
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

class Session {
 public:
  Session(const Clock& clock, SessionSettings settings = {});

  // --- the user ---
  // A file was read whole; the session sends from this copy, whatever is loaded later.
  Actions OnImageLoaded(std::shared_ptr<const std::vector<uint8_t>> image);
  // A target radio button was checked (by the user, or by a file's name).
  Actions OnTargetChosen(Target target);
  // Button1 / Action > Programming.
  Actions OnProgram();
  // bbBR / Action > Reset.
  Actions OnReset();
  // The window is about to close: true when the closing question must be asked first.
  bool CloseNeedsQuestion() const { return Programming; }
  // The close goes ahead (asked and confirmed, or nothing to ask): a transfer is cancelled and
  // the entry wait released.
  Actions OnClose();

  // --- the links ---
  Actions OnSerialOpenAttempt(const std::string& portName, const SerialOpenSteps& steps);
  Actions OnHidAccepted(const HidIdentity& identity);
  // The HID link was closed (a target choice, the window's close, the device gone).
  Actions OnHidClosed();
  // One status byte over the link it came on.
  Actions OnStatusByte(uint8_t code, LinkKind via);
  // Serial: the port can take more, or time has passed. notOnWire is what the port has taken or
  // holds that has not yet left it (what the link still queues plus what the port reports as
  // queued for output).
  Actions OnSerialTick(uint32_t notOnWire);
  // A write of the open link failed for good (serial image bytes, or any failed flush).
  Actions OnWriteFailed();
  // HID: a report handed over with a Write action has been written (or has failed).
  Actions OnReportWritten(uint64_t tag, bool ok, WriteKind kind);

  // --- what the drivers look at ---
  // The serial port is read only while a target is chosen; bytes wait in the port otherwise.
  bool WantsSerialInput() const { return target_ != Target::None; }
  // Seconds from now until the core wants OnSerialTick again; empty while nothing is due.
  std::optional<double> NextTickIn() const;
  LinkKind link() const { return link_; }
  Target target() const { return target_; }
  bool imageLoaded() const { return image_ && !image_->empty(); }
  uint32_t ImageSize() const { return image_ ? static_cast<uint32_t>(image_->size()) : 0; }
  const std::shared_ptr<const std::vector<uint8_t>>& image() const { return image_; }
  bool transferring() const { return phase_ != Phase::Idle; }
  bool awaitingEntry() const { return phase_ == Phase::EntryWait; }
  // What the command line waits for.
  bool identified() const { return identified_; }
  bool programmingEnabled() const { return programmingEnabled_; }
  bool completedAfterSending() const { return completedAfterSending_; }
  bool bootloaderError() const { return bootloaderError_; }
  // Image bytes that have left the port during the current (or last) transfer, and when (by the
  // session's clock) its first byte was handed over.
  uint32_t BytesOnWire() const { return wire_; }
  double SendingSince() const { return sendStart_; }

  // The session's state under the names the window's handlers have always used.
  bool BootloaderV3 = false;
  bool EntryAcknowledged = false;
  bool Programming = false;
  int32_t SendPosition = 0;  // image bytes handed to the link so far in this transfer
  bool HidReadRequest = false;

 private:
  enum class Phase { Idle, EntryWait, Sending, LastReportWait, Draining };

  void React(uint8_t code, LinkKind via, Actions& out);
  void Answer(uint8_t byte, LinkKind via, Actions& out);
  void SendEntrySequence(LinkKind via, Actions& out);
  void WriteByte(LinkKind via, uint8_t byte, WriteKind kind, WriteSequence sequence, Actions& out);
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

  const Clock& clock_;
  const SessionSettings settings_;
  std::shared_ptr<const std::vector<uint8_t>> image_;
  Target target_ = Target::None;
  LinkKind link_ = LinkKind::None;
  uint16_t hidOutLength_ = 0;
  WriteSequence nextSequence_ = 1;

  bool identified_ = false;
  bool programmingEnabled_ = false;
  bool completedAfterSending_ = false;
  bool bootloaderError_ = false;
  bool cancelled_ = false;
  Outcome lastOutcome_ = Outcome::NothingSent;

  // The running transfer.
  Phase phase_ = Phase::Idle;
  std::shared_ptr<const std::vector<uint8_t>> sending_;  // the transfer's own copy
  LinkKind sendLink_ = LinkKind::None;
  double sendStart_ = 0;
  uint32_t notOnWire_ = 0;
  uint32_t wire_ = 0;
  unsigned reportsInFlight_ = 0;
  uint64_t generation_ = 0;  // numbers the transfers, so late completions are told apart
  double lastProgressAt_ = -1;
  uint32_t lastProgressBytes_ = UINT32_MAX;
};

// The entry sequence for a target: v2 (selector + key) or v3 (key alone). Empty for no target.
std::vector<uint8_t> EntrySequence(Target target, bool bootloaderV3);
// True for the bytes of the status-code alphabet.
bool IsStatusCode(uint8_t code);
// position * 100 / size, rounded down, without overflow for any 32-bit size.
uint32_t ProgressPercent(uint32_t position, uint32_t size);

}  // namespace kw
