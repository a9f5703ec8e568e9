#include "boot/Session.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "text/EscapeControls.h"

namespace kw {

using namespace proto;

// ---------------------------------------------------------------------------------------------
// Small pieces

double DefaultLineBytesPerSecond() { return kLineBytesPerSecond; }
uint32_t DefaultSerialBlock() { return kSerialBlockSize; }

LogEntry& LogEntry::Add(const TextPair& text) {
  pieces.push_back({&text, {}});
  return *this;
}

LogEntry& LogEntry::Add(std::string literal) {
  pieces.push_back({nullptr, std::move(literal)});
  return *this;
}

std::string LogEntry::In(unsigned language) const {
  std::string s;
  for (const LogPiece& p : pieces) s += p.text ? TextIn(*p.text, language) : p.literal;
  return s;
}

std::string LogEntry::Key() const {
  if (kind) return kind;
  for (const LogPiece& p : pieces) {
    if (p.text) return TextKey(p.text);
  }
  return "text";
}

std::vector<std::string> LogEntry::Fields() const {
  std::vector<std::string> fields;
  for (const LogPiece& p : pieces) {
    if (p.text) continue;
    // A literal carries the blank that joins it to the text before it; the field is the part.
    const size_t from = p.literal.find_first_not_of(' ');
    fields.push_back(from == std::string::npos ? std::string() : p.literal.substr(from));
  }
  return fields;
}

double SteadyClock::Now() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool IsStatusCode(uint8_t code) {
  switch (code) {
    case kIdV1_0: case kIdV2_0: case kIdV2_2: case kIdV3_0: case kIdV4_0:
    case kEntryAcknowledged: case kReady: case kCompleted: case kCrcError:
    case kNewProgramStart: case kIdentifyError: case kConsoleErase: case kFurnaceErase:
      return true;
    default:
      return false;
  }
}

uint32_t ProgressPercent(uint32_t position, uint32_t size) {
  if (size == 0) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(position) * 100u / size);
}

std::vector<uint8_t> EntrySequence(Target target, bool bootloaderV3) {
  if (target == Target::None) return {};
  if (bootloaderV3) {
    const auto& key = target == Target::Furnace ? kV3FurnaceKey : kV3ConsoleKey;
    return {key.begin(), key.end()};
  }
  const auto& key = target == Target::Furnace ? kV2FurnaceKey : kV2ConsoleKey;
  std::vector<uint8_t> seq{target == Target::Furnace ? kSelectFurnace : kSelectConsole};
  seq.insert(seq.end(), key.begin(), key.end());
  return seq;
}

namespace {

const char* GenerationName(uint8_t code) {
  return code == kIdV1_0   ? "v1.0"
         : code == kIdV2_0 ? "v2.0"
         : code == kIdV2_2 ? "v2.2"
         : code == kIdV3_0 ? "v3.0"
                           : "v4.0";
}

std::string Identification(uint8_t code, Target target) {
  std::string text = target == Target::Furnace ? " btldrpch " : " btldrplt ";
  text.append(GenerationName(code));
  return text;
}

}  // namespace

Session::Session(const Clock& clock, SessionSettings settings) : clock_(clock), settings_(settings) {}

// ---------------------------------------------------------------------------------------------
// Output helpers

void Session::Log(LogEntry entry, Actions& out) { out.push_back(act::Log{std::move(entry)}); }

void Session::Enable(Control control, bool on, Actions& out) {
  if (control == Control::Programming) {
    programmingEnabled_ = on;
    on = on && ImageMayGo();
  }
  out.push_back(act::Enable{control, on});
}

// A damaged image goes to a controller only once the user has chosen a target for it anyway.
bool Session::ImageMayGo() const { return !imageDamaged_ || damagedAccepted_; }

// Shows the programming button again after the image's standing changed (a damaged image loaded,
// or accepted): the bootloader's readiness is the same.
void Session::ShowImageStanding(bool mayGoBefore, Actions& out) {
  if (programmingEnabled_ && ImageMayGo() != mayGoBefore) Enable(Control::Programming, true, out);
}

void Session::WriteByte(LinkKind via, uint8_t byte, WriteKind kind, WriteSequence sequence,
                        Actions& out, Notice notice) {
  act::Write a;
  a.link = via;
  a.kind = kind;
  a.sequence = sequence;
  a.tag.notice = static_cast<uint32_t>(notice);
  if (via == LinkKind::Hid) {
    // One output report: report ID, the byte, zero padding.
    a.data.assign(std::max<size_t>(hidOutLength_, 2), 0);
    a.data[0] = kOutputReportId;
    a.data[1] = byte;
  } else {
    a.data = {byte};
  }
  out.push_back(std::move(a));
}

void Session::RequestInput(Actions& out) {
  HidReadRequest_ = true;
  out.push_back(act::RequestInput{});
}

void Session::Answer(uint8_t byte, LinkKind via, Actions& out) {
  if (!imageLoaded() || via != link_) return;
  WriteByte(via, byte, WriteKind::Required, nextSequence_++, out);
}

void Session::SendEntrySequence(LinkKind via, Actions& out) {
  if (target_ == Target::None || via != link_ || via == LinkKind::None) return;
  if (imageLoaded()) {
    const WriteSequence sequence = nextSequence_++;
    for (uint8_t byte : EntrySequence(target_, BootloaderV3_)) {
      WriteByte(via, byte, WriteKind::Required, sequence, out);
    }
  }
  // Over HID the bootloader's answer is fetched on request, also when nothing was sent.
  if (via == LinkKind::Hid) RequestInput(out);
}

// ---------------------------------------------------------------------------------------------
// The user

Actions Session::OnImageLoaded(std::shared_ptr<const std::vector<uint8_t>> image, bool damaged) {
  Actions out;
  // The same copy handed over again is no new file: the user's yes to it stands.
  if (image == image_ && damaged == imageDamaged_) return out;
  const bool mayGoBefore = ImageMayGo();
  image_ = std::move(image);
  imageDamaged_ = damaged;
  damagedAccepted_ = false;
  ShowImageStanding(mayGoBefore, out);
  return out;
}

Actions Session::OnTargetChosen(Target target) {
  Actions out;
  // Choosing no target while none is chosen changes nothing (a refused question).
  if (target == Target::None && target_ == Target::None) return out;
  target_ = target;
  // A target chosen while a damaged image is loaded is the user's yes to it.
  if (target != Target::None && imageDamaged_ && !damagedAccepted_) {
    damagedAccepted_ = true;
    ShowImageStanding(false, out);
  }
  // The bootloader announces itself again for the new target once discovery has re-opened the
  // link; until then nothing more goes to the device.
  if (link_ == LinkKind::Hid) {
    out.push_back(act::CloseHidLink{});
    Actions closed = OnHidClosed();
    out.insert(out.end(), closed.begin(), closed.end());
  }
  return out;
}

Actions Session::OnProgram() {
  Actions out;
  // A status code can enable the button again while a transfer runs; a second transfer on top
  // of the first would send the image twice, interleaved.
  if (transferring()) return out;
  if (!imageLoaded()) {
    Log(LogEntry(FileTexts[5]), out);
    return out;
  }
  // A damaged image that nobody said yes to stays here (the button is off for it meanwhile).
  if (!ImageMayGo()) return out;
  // A v3/v4 bootloader takes the image only after the entry sequence of a chosen target; without
  // one (the target was cleared by a completion, and not chosen again) nothing may go to it.
  if (BootloaderV3_ && target_ == Target::None) {
    Log(LogEntry(SessionTexts[kSessionChooseTarget]), out);
    return out;
  }
  Enable(Control::Programming, false, out);
  Enable(Control::Loading, false, out);
  Enable(Control::Reset, false, out);
  Programming_ = true;
  transferTarget_ = target_;
  bootloaderError_ = false;
  completedAfterSending_ = false;
  cancelled_ = false;
  sending_ = image_;
  wire_ = 0;
  notOnWire_ = 0;
  reportsInFlight_ = 0;
  line_.clear();
  lineCarried_ = 0;
  ++transfer_;

  if (BootloaderV3_) {
    if (target_ == Target::Console) Log(LogEntry(DeviceTexts[5]), out);
    SendEntrySequence(link_, out);
    phase_ = Phase::EntryWait;
    // A '/' left from earlier ends the wait at once.
    if (EntryAcknowledged_) {
      EntryAcknowledged_ = false;
      StartSending(out);
    }
    return out;
  }
  StartSending(out);
  return out;
}

Actions Session::OnReset() {
  Actions out;
  if (link_ == LinkKind::Serial) {
    act::Write a;
    a.link = LinkKind::Serial;
    a.data.assign(kResetCommand.begin(), kResetCommand.end());
    a.kind = WriteKind::Once;
    a.tag.notice = static_cast<uint32_t>(Notice::ResetWritten);
    out.push_back(std::move(a));
  } else if (link_ == LinkKind::Hid) {
    for (size_t i = 0; i < kResetCommand.size(); ++i) {
      const bool last = i + 1 == kResetCommand.size();
      WriteByte(LinkKind::Hid, kResetCommand[i], WriteKind::Once, 0, out,
                last ? Notice::ResetWritten : Notice::None);
    }
    RequestInput(out);
  } else {
    Log(LogEntry(SessionTexts[kSessionNoController]), out);
    return out;
  }
  // The controller restarts into its bootloader, which announces itself anew.
  Forget();
  return out;
}

Actions Session::OnClose() {
  Actions out;
  if (Programming_) {
    Programming_ = false;
    cancelled_ = true;
  }
  // Releases the entry wait, which then takes the acknowledgement as it always does.
  EntryAcknowledged_ = true;
  HidReadRequest_ = false;
  if (phase_ == Phase::EntryWait) EntryAcknowledged_ = false;
  if (phase_ != Phase::Idle) Finish(Outcome::Cancelled, out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The links

Actions Session::OnSerialOpenAttempt(const std::string& portName, const SerialOpenSteps& steps) {
  Actions out;
  // A name comes from outside: it must not split, colour or forge a log line.
  std::string name(1, ' ');
  name += EscapeControls(portName);
  Log(LogEntry(name).Add(PortStateTexts[steps.opened ? 1 : 0]), out);
  Log(LogEntry(name).Add(PortStateTexts[steps.stateRead ? 3 : 2]), out);
  Log(LogEntry(name).Add(PortStateTexts[steps.stateSet ? 5 : 4]), out);
  if (steps.stateSet) {
    link_ = LinkKind::Serial;
    Forget();
    Enable(Control::PortChoice, false, out);
    Enable(Control::Reset, true, out);
  }
  return out;
}

Actions Session::OnHidAccepted(const HidIdentity& identity) {
  Actions out;
  hidOutLength_ = identity.outputReportLength;
  Enable(Control::PortChoice, false, out);
  link_ = LinkKind::Hid;
  Forget();
  HidReadRequest_ = false;
  Log(LogEntry(HidOpenedText[0]), out);
  std::string device = " '";
  device += EscapeControls(identity.product);
  device += "' s/n:";
  device += EscapeControls(identity.serialNumber);
  Log(LogEntry(std::move(device)).Kind("hid_device"), out);
  // The opening report makes the bootloader announce itself.
  WriteByte(LinkKind::Hid, kOpeningPayload, WriteKind::Once, 0, out, Notice::OpeningWritten);
  RequestInput(out);
  return out;
}

Actions Session::OnHidClosed() {
  Actions out;
  if (link_ != LinkKind::Hid) return out;
  link_ = LinkKind::None;
  Forget();
  HidReadRequest_ = false;
  // A report that was to go out can no longer reach this bootloader; a device accepted later
  // has announced itself afresh and must not get the rest of the image, nor take an
  // acknowledgement meant for this one's entry.
  if (phase_ == Phase::EntryWait || (sendLink_ == LinkKind::Hid && phase_ != Phase::Idle)) {
    Log(LogEntry(TransferTexts[0]), out);
    Finish(Outcome::WriteFailed, out);
  }
  return out;
}

Actions Session::OnSerialClosed() {
  Actions out;
  if (link_ != LinkKind::Serial) return out;
  link_ = LinkKind::None;
  Forget();
  if (phase_ == Phase::EntryWait || (sendLink_ == LinkKind::Serial && phase_ != Phase::Idle)) {
    Log(LogEntry(TransferTexts[0]), out);
    Finish(Outcome::WriteFailed, out);
  }
  // Another port may be chosen, or this one again once it is back.
  Log(LogEntry(SessionTexts[kSessionPortLost]), out);
  Enable(Control::PortChoice, true, out);
  return out;
}

bool IsIdentification(uint8_t code) {
  return code == kIdV1_0 || code == kIdV2_0 || code == kIdV2_2 || code == kIdV3_0 || code == kIdV4_0;
}

// A bootloader that has not yet announced itself, or announces itself again, starts a session of
// its own: what an earlier one acknowledged counts for nothing.
void Session::Forget() {
  identified_ = false;
  EntryAcknowledged_ = false;
}

void Session::Identified(uint8_t code, Actions& out) {
  // A controller that announces itself while its image is on its way has restarted: it has lost
  // the transfer, and what follows is a session of its own.
  if (phase_ != Phase::Idle) {
    Programming_ = false;
    bootloaderError_ = true;
    ++bootloaderErrors_;
    Log(LogEntry(SessionTexts[kSessionRestarted]), out);
    Finish(Outcome::BootloaderError, out);
  }
  identified_ = true;
  generation_ = GenerationName(code);
  ++identifications_;
  EntryAcknowledged_ = false;
  // A bootloader that announces itself again has left the finished transfer behind.
  transferTarget_ = Target::None;
}

Actions Session::OnStatusByte(uint8_t code, LinkKind via) {
  Actions out;
  if (via != link_ || via == LinkKind::None) return out;  // from a link that has gone
  if (via == LinkKind::Hid) HidReadRequest_ = false;
  // Until the bootloader has identified itself on this link, a status byte is left from an
  // earlier session (a late ')' of the controller programmed before): it is not acted on.
  const bool stale = !identified_ && !IsIdentification(code);
  if (!stale) React(code, via, out);
  if (via == LinkKind::Hid && (stale || code == kFurnaceErase || !IsStatusCode(code))) RequestInput(out);

  if (phase_ == Phase::EntryWait && !Programming_) {
    // The bootloader refused the entry (tab), or reported an error: nothing of the image goes.
    FinishStopped(out);
  } else if (phase_ == Phase::EntryWait && EntryAcknowledged_) {
    EntryAcknowledged_ = false;
    StartSending(out);
  } else if (phase_ != Phase::Idle && phase_ != Phase::EntryWait) {
    Pump(out);
  }
  return out;
}

Actions Session::OnSerialTick(uint32_t notOnWire) {
  Actions out;
  notOnWire_ = notOnWire;
  if (sendLink_ == LinkKind::Serial && phase_ != Phase::Idle && phase_ != Phase::EntryWait) {
    Pump(out);
  }
  return out;
}

Actions Session::OnWriteFailed() {
  Actions out;
  if (phase_ != Phase::Idle && phase_ != Phase::EntryWait && sendLink_ == LinkKind::Serial) {
    Log(LogEntry(TransferTexts[0]), out);
    Finish(Outcome::WriteFailed, out);
  }
  return out;
}

Actions Session::OnWriteDone(const WriteTag& tag, bool ok, WriteKind kind) {
  Actions out;
  if (tag.notice != 0) out.push_back(act::Written{static_cast<Notice>(tag.notice), ok});
  if (kind != WriteKind::Image || sendLink_ != LinkKind::Hid || phase_ == Phase::Idle) return out;
  if (tag.transfer != transfer_) return out;  // a report of an earlier transfer
  if (reportsInFlight_ > 0) --reportsInFlight_;
  if (!ok) {
    Log(LogEntry(TransferTexts[0]), out);
    Finish(Outcome::WriteFailed, out);
    return out;
  }
  wire_ += tag.bytes;
  Pump(out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Status codes

void Session::React(uint8_t code, LinkKind via, Actions& out) {
  switch (code) {
    case kIdV1_0: {
      Identified(code, out);
      BootloaderV3_ = false;
      out.push_back(act::Counter{"0"});
      if (target_ == Target::Furnace) {
        Log(LogEntry(Identification(code, target_)).Kind("identification"), out);
        Answer(kSelectFurnace, via, out);
      } else if (target_ == Target::Console) {
        Log(LogEntry(Identification(code, target_)).Kind("identification"), out);
        Answer(kSelectConsole, via, out);
      }
      break;
    }
    case kIdV2_0:
    case kIdV2_2: {
      Identified(code, out);
      BootloaderV3_ = false;
      out.push_back(act::Counter{code == kIdV2_0 ? "1" : "2"});
      if (target_ != Target::None) {
        Log(LogEntry(Identification(code, target_)).Kind("identification"), out);
        SendEntrySequence(via, out);
      }
      break;
    }
    case kIdV3_0:
    case kIdV4_0:
      Identified(code, out);
      BootloaderV3_ = true;
      Enable(Control::Programming, true, out);
      if (target_ == Target::Console) {
        Log(LogEntry(Identification(code, target_)).Kind("identification"), out);
        Answer(kV3AnswerConsole, via, out);
      } else if (target_ == Target::Furnace) {
        Log(LogEntry(Identification(code, target_)).Kind("identification"), out);
        Answer(kV3AnswerFurnace, via, out);
      }
      break;
    case kEntryAcknowledged:
      EntryAcknowledged_ = true;
      break;
    case kReady:
      if (target_ == Target::Console) Log(LogEntry(DeviceTexts[0]), out);
      if (target_ == Target::Furnace) Log(LogEntry(DeviceTexts[1]), out);
      // While a transfer runs, a second one cannot start: the button stays off.
      if (phase_ == Phase::Idle) Enable(Control::Programming, true, out);
      break;
    case kCompleted: {
      // While image bytes are still to be handed over, the controller cannot have the whole
      // image: such a ')' is a bootloader error, as '.' is. The transfer stops and the controls
      // stay as after a CRC error; nothing of the completion happens.
      // So is a serial ')' before the line can have carried the last byte: at the line's rate
      // the controller cannot have it yet.
      const bool early = phase_ == Phase::EntryWait || phase_ == Phase::Sending || phase_ == Phase::LastReportWait ||
                         (phase_ == Phase::Draining && sendLink_ == LinkKind::Serial && !LineHasCarriedAll());
      if (Programming_ && early) {
        Programming_ = false;
        bootloaderError_ = true;
        ++bootloaderErrors_;
        Log(LogEntry(SessionTexts[kSessionEarlyCompletion]), out);
        break;
      }
      // The controller has the whole image: the line has carried it, or (over USB) its last
      // report has gone to the device, whether or not that report's completion has come back.
      if (phase_ == Phase::Draining && Programming_) {
        FinishSent(out);
      }
      // A ')' that ends a transfer (or follows its last byte) names the transfer's target; any
      // other names the target chosen now.
      const Target completed = transferTarget_ != Target::None ? transferTarget_ : target_;
      transferTarget_ = Target::None;
      if (completed == Target::Console) Log(LogEntry(DeviceTexts[2]), out);
      if (completed == Target::Furnace) Log(LogEntry(DeviceTexts[3]), out);
      target_ = Target::None;
      out.push_back(act::CheckTarget{Target::None});
      Enable(Control::TargetChoice, true, out);
      Enable(Control::Reset, true, out);
      Enable(Control::Loading, true, out);
      if (phase_ == Phase::Idle && lastOutcome_ == Outcome::Sent) completedAfterSending_ = true;
      // The controller restarts into its bootloader, which announces itself anew.
      Forget();
      break;
    }
    case kCrcError:
      Programming_ = false;
      bootloaderError_ = true;
      ++bootloaderErrors_;
      Log(LogEntry(DeviceTexts[4]), out);
      break;
    case kNewProgramStart:
      Log(LogEntry(DeviceTexts[7]), out);
      break;
    case kIdentifyError:
      // The bootloader refused an entry or an answer: that acknowledges nothing, and an
      // acknowledgement heard before it counts for nothing either.
      Programming_ = false;
      bootloaderError_ = true;
      ++bootloaderErrors_;
      EntryAcknowledged_ = false;
      Log(LogEntry(DeviceTexts[8]), out);
      break;
    case kConsoleErase:
      Log(LogEntry(DeviceTexts[5]), out);
      break;
    case kFurnaceErase:
      Log(LogEntry(DeviceTexts[6]), out);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// The transfer

void Session::StartSending(Actions& out) {
  if (Programming_) Log(LogEntry(TransferTexts[2]), out);
  SendPosition_ = 0;
  sendLink_ = link_;
  if (!Programming_) {
    FinishStopped(out);
    return;
  }
  if (link_ == LinkKind::None) {
    Finish(Outcome::NothingSent, out);
    return;
  }
  if (link_ == LinkKind::Hid && hidOutLength_ < 2) {
    // No image byte fits behind the report ID of such a device.
    Log(LogEntry(TransferTexts[0]), out);
    Finish(Outcome::WriteFailed, out);
    return;
  }
  phase_ = Phase::Sending;
  sendStart_ = clock_.Now();
  lastProgressAt_ = -1;
  lastProgressBytes_ = UINT32_MAX;
  ShowProgress(true, out);
  Pump(out);
}

// The line carries one block after the other at the line rate, each from the moment it was
// handed over at the earliest: time in which nothing was handed over (the process stopped, a
// late wake-up) is no time on the line.
double Session::LineFreeAt() const {
  if (line_.empty()) return 0;
  return line_.back().start + line_.back().length / settings_.lineBytesPerSecond;
}

// Whether the line can have carried the image as far as the controller needs it to confirm: its
// last byte other than the blanks and line ends that close the file (a controller answers the
// end-of-file record while those may still be on their way).
bool Session::LineHasCarriedAll() const {
  const std::vector<uint8_t>& image = *sending_;
  uint32_t needed = static_cast<uint32_t>(image.size());
  while (needed > 0 && (image[needed - 1] == ' ' || image[needed - 1] == '\t' || image[needed - 1] == '\r' ||
                        image[needed - 1] == '\n')) {
    --needed;
  }
  if (needed <= lineCarried_) return true;
  for (const LineBlock& b : line_) {
    if (b.end >= needed) {
      const double at = b.start + (needed - (b.end - b.length)) / settings_.lineBytesPerSecond;
      return clock_.Now() + 1e-9 >= at;
    }
  }
  return false;  // not all of it handed over yet
}

uint32_t Session::LineClockBytes() const {
  const double now = clock_.Now();
  uint32_t carried = lineCarried_;
  for (const LineBlock& b : line_) {
    const double part = std::floor((now - b.start) * settings_.lineBytesPerSecond);
    carried += static_cast<uint32_t>(std::clamp(part, 0.0, static_cast<double>(b.length)));
  }
  return carried;
}

void Session::Pump(Actions& out) {
  if (phase_ == Phase::Idle || phase_ == Phase::EntryWait) return;
  if (sendLink_ == LinkKind::Serial) {
    PumpSerial(out);
  } else {
    PumpHid(out);
  }
}

void Session::PumpSerial(Actions& out) {
  if (!Programming_) {
    FinishStopped(out);
    return;
  }
  const uint32_t size = static_cast<uint32_t>(sending_->size());
  const uint32_t handed = static_cast<uint32_t>(SendPosition_);
  // What has left the port: neither still in the link or the port, nor more than the line can
  // have carried (a pseudo-terminal reports an empty queue while it holds kilobytes).
  const uint32_t onPort = handed > notOnWire_ ? handed - notOnWire_ : 0;
  wire_ = std::max(wire_, std::min(onPort, LineClockBytes()));
  while (!line_.empty() && line_.front().end <= wire_) {
    lineCarried_ += line_.front().length;
    line_.pop_front();
  }

  // The next block goes out only while the transfer is at most one block ahead of the wire.
  while (phase_ == Phase::Sending && static_cast<uint32_t>(SendPosition_) - wire_ <= settings_.serialBlock) {
    const uint32_t offset = static_cast<uint32_t>(SendPosition_);
    const uint32_t length = std::min(settings_.serialBlock, size - offset);
    act::Write a;
    a.link = LinkKind::Serial;
    a.kind = WriteKind::Image;
    a.data.assign(sending_->begin() + offset, sending_->begin() + offset + length);
    a.tag.transfer = transfer_;
    a.tag.bytes = length;
    out.push_back(std::move(a));
    line_.push_back({offset + length, length, std::max(clock_.Now(), LineFreeAt())});
    SendPosition_ = static_cast<int32_t>(offset + length);
    notOnWire_ += length;
    if (static_cast<uint32_t>(SendPosition_) == size) phase_ = Phase::Draining;
  }

  if (phase_ == Phase::Draining && wire_ >= size) {
    FinishSent(out);
    return;
  }
  ShowProgress(false, out);
}

void Session::EmitHidReport(Actions& out) {
  const uint32_t size = static_cast<uint32_t>(sending_->size());
  const uint32_t payload = hidOutLength_ - 1u;
  const uint32_t offset = static_cast<uint32_t>(SendPosition_);
  const uint32_t length = std::min(payload, size - offset);
  act::Write a;
  a.link = LinkKind::Hid;
  a.kind = WriteKind::Image;
  a.data.assign(hidOutLength_, 0);  // the last report is padded with zeros
  a.data[0] = kOutputReportId;
  std::copy(sending_->begin() + offset, sending_->begin() + offset + length, a.data.begin() + 1);
  a.tag.transfer = transfer_;
  a.tag.bytes = length;
  out.push_back(std::move(a));
  SendPosition_ = static_cast<int32_t>(offset + length);
  ++reportsInFlight_;
}

void Session::PumpHid(Actions& out) {
  const uint32_t size = static_cast<uint32_t>(sending_->size());
  const uint32_t payload = hidOutLength_ - 1u;
  if (!Programming_ && phase_ != Phase::LastReportWait && phase_ != Phase::Draining) {
    FinishStopped(out);
    return;
  }
  while (phase_ == Phase::Sending && size - static_cast<uint32_t>(SendPosition_) > payload &&
         reportsInFlight_ < settings_.hidReportsInFlight) {
    EmitHidReport(out);
  }
  if (phase_ == Phase::Sending && size - static_cast<uint32_t>(SendPosition_) <= payload) {
    phase_ = Phase::LastReportWait;
  }
  // The last report waits until an input report asked for earlier has been delivered, so that
  // the bootloader's answer to it is the next one fetched; it goes out even when the transfer
  // was stopped meanwhile.
  if (phase_ == Phase::LastReportWait && !HidReadRequest_) {
    EmitHidReport(out);
    RequestInput(out);
    phase_ = Phase::Draining;
  }
  if (phase_ == Phase::Draining && reportsInFlight_ == 0) {
    if (Programming_ && wire_ >= size) {
      FinishSent(out);
    } else {
      FinishStopped(out);
    }
    return;
  }
  ShowProgress(false, out);
}

void Session::ShowProgress(bool force, Actions& out) {
  const double now = clock_.Now();
  if (!force && (wire_ == lastProgressBytes_ || now - lastProgressAt_ < settings_.progressInterval)) {
    return;
  }
  lastProgressAt_ = now;
  lastProgressBytes_ = wire_;
  out.push_back(act::Progress{wire_, static_cast<uint32_t>(sending_->size())});
}

// Every byte has left the port: the final progress, then the success line.
void Session::FinishSent(Actions& out) {
  wire_ = static_cast<uint32_t>(sending_->size());
  ShowProgress(true, out);
  Log(LogEntry(TransferTexts[1]), out);
  Finish(Outcome::Sent, out);
}

// Programming was cleared: by a confirmed close, or by the bootloader's '.' or tab.
void Session::FinishStopped(Actions& out) {
  Finish(cancelled_ ? Outcome::Cancelled : Outcome::BootloaderError, out);
}

void Session::Finish(Outcome outcome, Actions& out) {
  // What has left the port is shown as it stands, also when the last write failed.
  if (outcome == Outcome::WriteFailed && sending_ && phase_ != Phase::EntryWait && wire_ != lastProgressBytes_) {
    ShowProgress(true, out);
  }
  phase_ = Phase::Idle;
  Programming_ = false;
  reportsInFlight_ = 0;
  sending_.reset();
  line_.clear();
  lastOutcome_ = outcome;
  // Only a transfer whose bytes all went out waits for its ')'. One that failed leaves the window
  // as a technician needs it to try again: another file, the target, the reset.
  if (outcome != Outcome::Sent) {
    transferTarget_ = Target::None;
    Enable(Control::Loading, true, out);
    Enable(Control::Reset, true, out);
    Enable(Control::TargetChoice, true, out);
  }
  out.push_back(act::Finished{outcome});
}

std::string Session::StateKey() const {
  const double now = clock_.Now();
  std::string k;
  auto put = [&k](auto v) { k += std::to_string(v) + ','; };
  put(static_cast<int>(phase_));
  put(static_cast<int>(target_));
  put(static_cast<int>(link_));
  put(static_cast<int>(sendLink_));
  put(static_cast<int>(transferTarget_));
  put(hidOutLength_);
  put(image_ ? image_->size() : 0);
  k += image_ && !image_->empty() ? static_cast<char>((*image_)[0]) : '-';
  put(imageDamaged_);
  put(damagedAccepted_);
  put(BootloaderV3_);
  put(EntryAcknowledged_);
  put(Programming_);
  put(SendPosition_);
  put(HidReadRequest_);
  put(identified_);
  k += generation_;
  put(programmingEnabled_);
  put(completedAfterSending_);
  put(bootloaderError_);
  put(cancelled_);
  put(static_cast<int>(lastOutcome_));
  put(wire_);
  put(notOnWire_);
  put(reportsInFlight_);
  // The line: how far ahead of now it is busy, to the millisecond.
  put(std::lround(std::max(0.0, LineFreeAt() - now) * 1000));
  put(line_.size());
  put(lastProgressBytes_ == UINT32_MAX ? -1 : static_cast<int64_t>(lastProgressBytes_));
  put(now - lastProgressAt_ < settings_.progressInterval);
  return k;
}

std::optional<double> Session::NextTickIn() const {
  if (sendLink_ != LinkKind::Serial || (phase_ != Phase::Sending && phase_ != Phase::Draining)) {
    return std::nullopt;
  }
  const double now = clock_.Now();
  // When the line clock holds the next block (or the end) back, wake when it allows it: when the
  // line has carried all but one block of what was handed over, or all of it.
  const uint32_t handed = static_cast<uint32_t>(SendPosition_);
  const uint32_t needed = phase_ == Phase::Sending
                              ? (handed > settings_.serialBlock ? handed - settings_.serialBlock : 0)
                              : handed;
  double at = now;
  for (const LineBlock& b : line_) {
    if (b.end >= needed) {
      at = b.start + (needed - (b.end - b.length)) / settings_.lineBytesPerSecond;
      break;
    }
  }
  return std::min(settings_.progressInterval, std::max(at - now, 0.002));
}

}  // namespace kw
