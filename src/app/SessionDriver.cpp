// What the runner waits for, on Qt's loop: a socket notifier per handle and one single-shot timer
// for its deadline. The GUI thread never waits on a device.
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/TForm1.h"

void TForm1::FollowWaits() { FollowRunner(); }

void TForm1::FollowRunner() {
  if (!form_) return;
  kw::Runner& runner = form_->runner();
  const kw::Waits& waits = runner.waits();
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
      connect(notifier, &QSocketNotifier::activated, this, [this, handle] { form_->OnReady(handle); });
      notifiers[handle] = notifier;
    }
  };
  follow(readNotifiers_, waits.readable, QSocketNotifier::Read);
  follow(writeNotifiers_, waits.writable, QSocketNotifier::Write);
  if (waits.deadline) {
    const double in = *waits.deadline - runner.Now();
    deadlineTimer_->start(std::max(0, static_cast<int>(std::ceil(in * 1000))));
  } else {
    deadlineTimer_->stop();
  }
}

void TForm1::CloseLinks() {
  if (deadlineTimer_) deadlineTimer_->stop();
  for (auto* notifiers : {&readNotifiers_, &writeNotifiers_}) {
    for (auto& [handle, notifier] : *notifiers) notifier->setEnabled(false);
  }
  // A late event or a change in the device list opens nothing any more.
  if (form_) form_->runner().Close();  // waits for the HID link's threads
}
