// The window's side of the programming session: the runner carries it out (the session, the
// links, discovery); the window shows what it presents, hands it the user's choices, and maps
// what it waits for onto Qt's loop: a socket notifier per handle and one single-shot timer for
// its deadline. The GUI thread never waits on a device.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/TForm1.h"

kw::Target TForm1::CheckedTarget() const {
  if (RadioButton2->isChecked()) return kw::Target::Furnace;
  if (RadioButton1->isChecked()) return kw::Target::Console;
  return kw::Target::None;
}

// ---------------------------------------------------------------------------------------------
// What the runner shows

void TForm1::Log(const kw::LogEntry& entry) { AppendLog(QString::fromStdString(entry.In(language_))); }

void TForm1::Counter(const std::string& text) { StaticText1->setText(QString::fromStdString(text)); }

void TForm1::Progress(uint32_t bytes, uint32_t total) {
  const uint32_t percent = bytes >= total ? 100 : kw::ProgressPercent(bytes, total);
  StaticText1->setText(QString::number(bytes));
  CGauge->setValue(static_cast<int>(percent));
  const QString title = QString::asprintf("Kilnwise: %i%%", static_cast<int>(percent));
  SetApplicationTitle(title);
  setWindowTitle(title);
}

void TForm1::Enable(kw::Control control, bool on) {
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

void TForm1::CheckTarget(kw::Target target) {
  // Shown, not chosen: the buttons' handlers stay out of it.
  const QSignalBlocker b1(RadioButton1), b2(RadioButton2);
  if (target == kw::Target::None) {
    Uncheck(RadioButton1);
    Uncheck(RadioButton2);
  } else {
    (target == kw::Target::Console ? RadioButton1 : RadioButton2)->setChecked(true);
  }
}

// ---------------------------------------------------------------------------------------------
// What the runner waits for, on Qt's loop

void TForm1::FollowRunner() {
  if (!runner_) return;
  const kw::Waits& waits = runner_->waits();
  auto follow = [this](std::map<kw::WaitHandle, QSocketNotifier*>& notifiers,
                       const std::vector<kw::WaitHandle>& wanted, QSocketNotifier::Type type) {
    // A notifier no longer wanted is switched off, not deleted: it may be the one whose
    // activation is being handled.
    for (auto& [handle, notifier] : notifiers) {
      const bool on = std::find(wanted.begin(), wanted.end(), handle) != wanted.end();
      if (notifier->isEnabled() != on) notifier->setEnabled(on);
    }
    for (const kw::WaitHandle handle : wanted) {
      if (notifiers.count(handle)) continue;
      auto* notifier = new QSocketNotifier(static_cast<qintptr>(handle), type, this);
      connect(notifier, &QSocketNotifier::activated, this, [this, handle] {
        runner_->OnReady(handle);
        FollowRunner();
      });
      notifiers[handle] = notifier;
    }
  };
  follow(readNotifiers_, waits.readable, QSocketNotifier::Read);
  follow(writeNotifiers_, waits.writable, QSocketNotifier::Write);
  if (waits.deadline) {
    const double in = *waits.deadline - runner_->Now();
    deadlineTimer_->start(std::max(0, static_cast<int>(std::ceil(in * 1000))));
  } else {
    deadlineTimer_->stop();
  }
}

// ---------------------------------------------------------------------------------------------
// The user

void TForm1::Button1Click() {
  runner_->Program();
  FollowRunner();
}

void TForm1::bbBRClick() {
  runner_->Reset();
  FollowRunner();
}

// Choosing a target closes an open HID link; discovery opens it again, and the new opening
// report makes the bootloader announce itself for the new target. While a damaged image is
// loaded the choice first needs the user's yes; on no, no target is chosen at all.
void TForm1::RadioButton1Click() { ChooseTarget(RadioButton1, kw::Target::Console); }

void TForm1::RadioButton2Click() { ChooseTarget(RadioButton2, kw::Target::Furnace); }

void TForm1::ChooseTarget(QRadioButton* chosen, kw::Target target) {
  if (runner_->TargetNeedsQuestion(target)) {
    const auto answer = ShowMessageBox(Txt(CheckTexts, kCheckQuestion), Txt(CheckTexts, kCheckQuestionCaption),
                                       QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
                                       BoxLines::Wrapped, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
      Uncheck(chosen);
      target = kw::Target::None;
    }
  }
  runner_->ChooseTarget(target);
  FollowRunner();
}

void TForm1::ComboBox1DropDown() {
  const std::vector<std::string> names = kw::OpenablePorts(setup_.portCandidates, setup_.openPort, setup_.probePause);
  // Rebuilding the list is not a change made by the user: no open attempt, and the text the box
  // shows stays as it was.
  const QSignalBlocker blocker(ComboBox1);
  const QString text = ComboBox1->currentText();
  ComboBox1->clear();
  for (const std::string& name : names) ComboBox1->addItem(QString::fromStdString(name));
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
  runner_->ChoosePort(name.toStdString());
  FollowRunner();
}

// ---------------------------------------------------------------------------------------------
// Closing

void TForm1::CloseLinks() {
  if (deadlineTimer_) deadlineTimer_->stop();
  for (auto* notifiers : {&readNotifiers_, &writeNotifiers_}) {
    for (auto& [handle, notifier] : *notifiers) notifier->setEnabled(false);
  }
  // A late event or a change in the device list opens nothing any more.
  if (runner_) runner_->Close();  // waits for the HID link's threads
}
