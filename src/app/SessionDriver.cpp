// The window's side of the programming session: it hands events to kw::Session and carries out
// the actions it answers with, on the controls and on the links. The GUI thread never waits on
// a device here: the serial port is non-blocking and watched, HID reports are written by the
// link's own thread, and the link's events arrive as queued calls.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/TForm1.h"
#include "boot/Protocol.h"

namespace {
// How long the port list waits on every port it finds.
constexpr std::chrono::milliseconds kPortProbePause{150};
}  // namespace

kw::Target TForm1::CheckedTarget() const {
  if (RadioButton2->isChecked()) return kw::Target::Furnace;
  if (RadioButton1->isChecked()) return kw::Target::Console;
  return kw::Target::None;
}

// ---------------------------------------------------------------------------------------------
// Actions

void TForm1::Apply(const kw::Actions& actions) {
  for (const kw::Action& a : actions) ApplyOne(a);
  WatchSerial();
}

void TForm1::ApplyOne(const kw::Action& a) {
  using Kind = kw::Action::Kind;
  switch (a.kind) {
    case Kind::Log:
      AppendLog(QString::fromStdString(a.log.In(language_)));
      break;
    case Kind::Counter:
      StaticText1->setText(QString::fromStdString(a.text));
      break;
    case Kind::Progress:
      ShowProgress(a.bytes, a.total);
      break;
    case Kind::Enable:
      EnableControls(a.control, a.on);
      break;
    case Kind::CheckTarget: {
      // Shown, not chosen: the buttons' handlers stay out of it.
      const QSignalBlocker b1(RadioButton1), b2(RadioButton2);
      if (a.target == kw::Target::None) {
        Uncheck(RadioButton1);
        Uncheck(RadioButton2);
      } else {
        (a.target == kw::Target::Console ? RadioButton1 : RadioButton2)->setChecked(true);
      }
      break;
    }
    case Kind::Write:
      if (a.link == kw::LinkKind::Serial && serial_) {
        const bool ok = serial_->Send(a.data.data(), a.data.size(), a.write, a.sequence);
        if (!ok && a.write == kw::WriteKind::Image) Apply(session_.OnWriteFailed());
      } else if (a.link == kw::LinkKind::Hid && hid_) {
        hid_->Send(a.data, a.write, a.sequence, a.tag);
      } else if (a.write == kw::WriteKind::Image) {
        Apply(a.link == kw::LinkKind::Hid ? session_.OnReportWritten(a.tag, false, a.write)
                                          : session_.OnWriteFailed());
      }
      break;
    case Kind::RequestInput:
      if (hid_) hid_->RequestInput();
      break;
    case Kind::CloseHidLink:
      CloseHid();
      break;
    case Kind::Finished:
      break;
  }
}

void TForm1::ShowProgress(uint32_t bytes, uint32_t total) {
  const uint32_t percent = bytes >= total ? 100 : kw::ProgressPercent(bytes, total);
  StaticText1->setText(QString::number(bytes));
  CGauge->setValue(static_cast<int>(percent));
  const QString title = QString::asprintf("Kilnwise: %i%%", static_cast<int>(percent));
  SetApplicationTitle(title);
  setWindowTitle(title);
}

void TForm1::EnableControls(kw::Control control, bool on) {
  switch (control) {
    case kw::Control::Programming:
      Button1->setEnabled(on);
      Programm1->setEnabled(on);
      break;
    case kw::Control::Loading:
      Button2->setEnabled(on);
      Open1->setEnabled(on);
      break;
    case kw::Control::Reset:
      bbBR->setEnabled(on);
      Reset1->setEnabled(on);
      break;
    case kw::Control::TargetChoice:
      RadioButton1->setEnabled(on);
      RadioButton2->setEnabled(on);
      break;
    case kw::Control::PortChoice:
      ComboBox1->setEnabled(on);
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// The user

void TForm1::Button1Click() { Apply(session_.OnProgram()); }

void TForm1::bbBRClick() { Apply(session_.OnReset()); }

// Choosing a target closes an open HID link; discovery opens it again, and the new opening
// report makes the bootloader announce itself for the new target. While a damaged image is
// loaded the choice first needs the user's yes.
void TForm1::RadioButton1Click() {
  if (TargetChoiceConfirmed(RadioButton1)) Apply(session_.OnTargetChosen(kw::Target::Console));
}

void TForm1::RadioButton2Click() {
  if (TargetChoiceConfirmed(RadioButton2)) Apply(session_.OnTargetChosen(kw::Target::Furnace));
}

void TForm1::ComboBox1DropDown() {
  std::vector<std::string> names =
      setup_.portCandidates ? setup_.portCandidates() : kw::SerialPortCandidates();
  std::sort(names.begin(), names.end(), kw::PortNameLess);
  names.erase(std::unique(names.begin(), names.end()), names.end());

  // Rebuilding the list is not a change made by the user: no open attempt, and the text the box
  // shows stays as it was.
  const QSignalBlocker blocker(ComboBox1);
  const QString text = ComboBox1->currentText();
  ComboBox1->clear();
  for (const std::string& name : names) {
    // A port held by anyone (this program included) is refused and therefore not listed.
    std::unique_ptr<kw::SerialPort> probe =
        setup_.openPort ? setup_.openPort(name) : kw::OpenSerialPort(name);
    if (!probe) continue;
    ComboBox1->addItem(QString::fromStdString(name));
    if (setup_.probePause) {
      setup_.probePause();
    } else {
      std::this_thread::sleep_for(kPortProbePause);
    }
  }
  ComboBox1->setCurrentIndex(ComboBox1->findText(text, Qt::MatchExactly));
  ComboBox1->setEditText(text);
  // A choice from this list is a choice of its own, even of the name tried last (a port that
  // was busy then may be free now).
  lastPortAttempt_.clear();
}

void TForm1::ComboBox1Change() {
  const QString name = ComboBox1->currentText();
  // A typed name that the list also offers arrives twice (as typed, then as chosen when the box
  // loses focus): one choice, one attempt.
  if (name == lastPortAttempt_) return;
  lastPortAttempt_ = name;
  OpenSerial(name);
}

// ---------------------------------------------------------------------------------------------
// The serial link

void TForm1::OpenSerial(const QString& name) {
  // Never two links: a HID link or a configured port ends the choosing.
  if (serial_ || hid_ || !closingHid_.empty()) return;
  kw::SerialOpenResult steps;
  std::unique_ptr<kw::SerialLink> link = kw::SerialLink::Open(name.toStdString(), steps, setup_.openPort);
  serial_ = std::move(link);
  serialBroken_ = false;
  if (serial_ && serial_->PollHandle() >= 0) {
    serialRead_ = new QSocketNotifier(serial_->PollHandle(), QSocketNotifier::Read, this);
    serialWrite_ = new QSocketNotifier(serial_->PollHandle(), QSocketNotifier::Write, this);
    serialRead_->setEnabled(false);
    serialWrite_->setEnabled(false);
    connect(serialRead_, &QSocketNotifier::activated, this, [this] { SerialReadable(); });
    connect(serialWrite_, &QSocketNotifier::activated, this, [this] { SerialWritable(); });
  }
  Apply(session_.OnSerialOpenAttempt(name.toStdString(),
                                     {steps.opened, steps.stateRead, steps.stateSet}));
}

// Input is watched only while a target is chosen (bytes wait in the port otherwise), output only
// while bytes wait for room, and the line clock only while it holds the transfer back.
void TForm1::WatchSerial() {
  if (serialRead_) serialRead_->setEnabled(!serialBroken_ && session_.WantsSerialInput());
  if (serialWrite_) serialWrite_->setEnabled(!serialBroken_ && serial_ && serial_->Pending() > 0);
  const std::optional<double> next = serial_ && !serialBroken_ ? session_.NextTickIn() : std::nullopt;
  if (next) {
    lineTimer_->start(std::max(1, static_cast<int>(std::ceil(*next * 1000))));
  } else {
    lineTimer_->stop();
  }
}

void TForm1::SerialReadable() {
  if (!serial_ || serialBroken_) return;
  std::vector<uint8_t> bytes;
  if (!serial_->ReceiveAll(bytes)) {
    SerialGone();
    return;
  }
  for (uint8_t b : bytes) Apply(session_.OnStatusByte(b, kw::LinkKind::Serial));
  WatchSerial();
}

void TForm1::SerialWritable() {
  if (!serial_ || serialBroken_) return;
  if (!serial_->Flush()) {
    SerialGone();
    return;
  }
  SerialTick();
}

void TForm1::SerialTick() {
  if (!serial_ || serialBroken_) return;
  Apply(session_.OnSerialTick(serial_->NotOnWire()));
}

// The port stopped answering (an adapter pulled, the other end of a pseudo-terminal gone): it is
// no longer watched, and a transfer on it has failed.
void TForm1::SerialGone() {
  serialBroken_ = true;
  Apply(session_.OnWriteFailed());
}

// ---------------------------------------------------------------------------------------------
// The HID link

void TForm1::SearchHid() {
  if (linksClosed_ || serial_ || hid_ || !closingHid_.empty()) return;
  kw::HidFound found =
      kw::FindHidController(*hidBackend_, {kw::proto::kHidVendorId, kw::proto::kHidManufacturer});
  if (!found.device) return;
  const uint64_t number = ++hidNumber_;
  QPointer<TForm1> self(this);
  hid_ = std::make_unique<kw::HidLink>(
      std::move(found.device), found.inputReportLength, found.outputReportLength,
      kw::proto::kInputReportIdPreset, [self, number](const kw::HidLink::Event& e) {
        // On the link's thread: hand the event to the GUI thread.
        QMetaObject::invokeMethod(
            self.data(), [self, number, e] { if (self) self->HidEvent(number, e); },
            Qt::QueuedConnection);
      });
  Apply(session_.OnHidAccepted({found.product, found.serialNumber, found.inputReportLength,
                                found.outputReportLength}));
}

void TForm1::HidEvent(uint64_t link, const kw::HidLink::Event& e) {
  using Kind = kw::HidLink::Event::Kind;
  if (e.kind == Kind::Closed) {
    const auto it = std::find_if(closingHid_.begin(), closingHid_.end(),
                                 [link](const auto& c) { return c.first == link; });
    if (it != closingHid_.end()) closingHid_.erase(it);
    SearchHid();
    return;
  }
  if (!hid_ || link != hidNumber_) return;  // from a link that has been closed
  if (e.kind == Kind::StatusByte) {
    Apply(session_.OnStatusByte(e.byte, kw::LinkKind::Hid));
  } else {
    Apply(session_.OnReportWritten(e.tag, e.ok, e.write));
  }
}

// The reader ends within its read time-out and the writer after the write it is in; the link is
// let go when both have, and discovery looks again then.
void TForm1::CloseHid() {
  if (!hid_) return;
  hid_->BeginClose();
  closingHid_.emplace_back(hidNumber_, std::move(hid_));
}

void TForm1::CloseLinks() {
  // A late Closed event or a change in the device list must not open the device again.
  linksClosed_ = true;
  if (hidWatch_) hidWatch_->setEnabled(false);
  if (lineTimer_) lineTimer_->stop();
  delete serialRead_;
  delete serialWrite_;
  serialRead_ = serialWrite_ = nullptr;
  serial_.reset();
  if (hid_) CloseHid();
  closingHid_.clear();  // waits for the threads
}
