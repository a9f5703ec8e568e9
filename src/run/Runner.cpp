#include "run/Runner.h"

#include <algorithm>
#include <type_traits>

#include "boot/Protocol.h"
#include "boot/Session.h"

namespace kw {

namespace {

const Clock& ClockOf(const RunnerSetup& setup, std::unique_ptr<Clock>& own) {
  if (setup.clock) return *setup.clock;
  own = std::make_unique<SteadyClock>();
  return *own;
}

}  // namespace

Runner::Runner(Presenter& presenter, RunnerSetup setup)
    : presenter_(presenter),
      setup_(std::move(setup)),
      clock_(ClockOf(setup_, ownClock_)),
      session_(std::make_unique<Session>(clock_, setup_.session)) {
  if (setup_.discovery) changesSeen_ = setup_.discovery->changes();
  Publish();
}

// Nothing is shown any more: the links are let go.
Runner::~Runner() {
  closed_ = true;
  serial_.reset();
  if (hid_) {
    hid_->BeginClose();
    closingHid_.push_back({hidNumber_, std::move(hid_), hidPath_});
  }
  LetGoOfClosingLinks();
}

// ---------------------------------------------------------------------------------------------
// The user

void Runner::LoadImage(std::shared_ptr<const std::vector<uint8_t>> image, bool damaged, bool accepted) {
  Apply(session_->OnImageLoaded(std::move(image), damaged && !accepted));
  Publish();
}

void Runner::ChooseTarget(Target target) {
  Apply(session_->OnTargetChosen(target));
  Publish();
}

void Runner::Program() {
  Apply(session_->OnProgram());
  Publish();
}

void Runner::Reset() {
  Apply(session_->OnReset());
  Publish();
}

bool Runner::TargetNeedsQuestion(Target target) const { return session_->imageDamaged() && target != Target::None; }
bool Runner::CloseNeedsQuestion() const { return session_->CloseNeedsQuestion(); }
Target Runner::target() const { return session_->target(); }
std::string Runner::Generation() const { return session_->generation(); }
uint32_t Runner::BytesOnWire() const { return session_->BytesOnWire(); }
double Runner::SendingSeconds() const { return clock_.Now() - session_->SendingSince(); }

OpenRefusal Runner::ChoosePort(const std::string& name) {
  // Never two links: a HID link, or one still closing, or a configured port ends the choosing.
  if (closed_ || serial_ || hid_ || !closingHid_.empty()) return OpenRefusal::None;
  SerialOpenResult steps;
  serial_ = SerialLink::Open(name, steps, setup_.openPort);
  portFailed_ = false;
  serialNotices_.clear();
  Apply(session_->OnSerialOpenAttempt(name, {steps.opened, steps.stateRead, steps.stateSet}));
  Publish();
  return steps.refusal;
}

void Runner::Close() {
  if (!closed_) {
    closed_ = true;
    Apply(session_->OnClose());
  }
  serial_.reset();
  serialNotices_.clear();
  CloseHid();
  LetGoOfClosingLinks();
  Publish();
}

// ---------------------------------------------------------------------------------------------
// The loop

void Runner::OnReady(WaitHandle handle) {
  if (handle == wakeup_.Handle()) {
    wakeup_.Clear();
    TakeHidEvents();
  } else if (setup_.discovery && handle == setup_.discovery->WatchHandle()) {
    setup_.discovery->TakeWatchEvents();
  }
  if (serial_ && !portFailed_ &&
      (handle == serial_->PollHandle() || handle == serial_->OutputWaitHandle())) {
    const bool input = handle == serial_->PollHandle();
    if (input && !session_->WantsSerialInput() && listenForRestarts_) ListenForRestartsWork();
    if (serial_ && !portFailed_) SerialWork(input && session_->WantsSerialInput());
  }
  OnDeadline();
}

void Runner::OnDeadline() {
  // What the HID link's threads have queued is taken on every call: a loop that learns of the
  // wake-up late loses nothing.
  TakeHidEvents();
  if (serial_ && !portFailed_ && session_->transferring()) {
    Apply(session_->OnSerialTick(serial_->NotOnWire()));
  }
  // A port that has no handle to wait on is read when the loop comes by.
  if (serial_ && !portFailed_ && listenForRestarts_ && !session_->WantsSerialInput() &&
      serial_->PollHandle() == kNoWaitHandle) {
    ListenForRestartsWork();
  }
  SearchHid();
  Publish();
}

// ---------------------------------------------------------------------------------------------
// Actions

void Runner::Apply(const Actions& actions) {
  ApplyEach(actions);
  LookAtSession();
}

void Runner::ApplyEach(const Actions& actions) {
  for (const Action& action : actions) {
    std::visit(
        [this](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, act::Log>) {
            presenter_.Log(a.entry);
          } else if constexpr (std::is_same_v<A, act::Counter>) {
            presenter_.Counter(a.text);
          } else if constexpr (std::is_same_v<A, act::Progress>) {
            // A transfer shows its first progress as it starts, also one that ends in the same
            // step (a write that fails at once).
            if (!transferTold_) TransferStarted(a.total);
            presenter_.Progress(a.bytes, a.total);
          } else if constexpr (std::is_same_v<A, act::Enable>) {
            presenter_.Enable(a.control, a.on);
          } else if constexpr (std::is_same_v<A, act::CheckTarget>) {
            presenter_.CheckTarget(a.target);
          } else if constexpr (std::is_same_v<A, act::Write>) {
            Carry(a);
          } else if constexpr (std::is_same_v<A, act::RequestInput>) {
            if (hid_) hid_->RequestInput();
          } else if constexpr (std::is_same_v<A, act::CloseHidLink>) {
            CloseHid();
          } else if constexpr (std::is_same_v<A, act::Finished>) {
            run_.outcome = a.outcome;
            run_.sending = false;
            transferTold_ = false;
            presenter_.Finished(a.outcome);
          } else if constexpr (std::is_same_v<A, act::Written>) {
            if (a.notice == Notice::ResetWritten) run_.resetWritten = a.ok;
            presenter_.Written(a.notice, a.ok);
          }
        },
        action);
  }
}

// One write on the link it is for. A write that cannot be made (no such link, a port that has
// failed) fails as the link would have failed it.
void Runner::Carry(const act::Write& w) {
  if (w.link == LinkKind::Hid && hid_) {
    hid_->Send(w.data, w.kind, w.sequence, w.tag);
    return;
  }
  if (w.link == LinkKind::Serial && serial_ && !portFailed_) {
    if (!serial_->Send(w.data.data(), w.data.size(), w.kind, w.sequence)) {
      // The port refused the bytes (repeated, for those the bootloader must receive): it has
      // stopped answering.
      if (w.tag.notice != 0) Apply(session_->OnWriteDone(w.tag, false, w.kind));
      SerialFailed();
    } else if (w.tag.notice != 0) {
      serialNotices_.push_back({serial_->Handed(), w.tag, w.kind});
      SerialNotices();
    }
    return;
  }
  if (w.link == LinkKind::Serial && w.kind == WriteKind::Image) {
    Apply(session_->OnWriteFailed());
  } else if (w.link == LinkKind::Hid || w.tag.notice != 0) {
    Apply(session_->OnWriteDone(w.tag, false, w.kind));
  }
}

// ---------------------------------------------------------------------------------------------
// The serial link

void Runner::SerialWork(bool read) {
  if (read) {
    std::vector<uint8_t> bytes;
    if (!serial_->ReceiveAll(bytes)) {
      SerialFailed();
      return;
    }
    for (uint8_t b : bytes) {
      Apply(session_->OnStatusByte(b, LinkKind::Serial));
      if (!serial_ || portFailed_) return;
    }
  }
  if (serial_->Pending() > 0) {
    if (!serial_->Flush()) {
      SerialFailed();
      return;
    }
    SerialNotices();
  }
}

// The port stopped answering: what was on its way has failed, and the port is closed, so that
// it (or another) can be chosen again.
void Runner::SerialFailed() {
  portFailed_ = true;
  std::deque<SerialNotice> notices;
  notices.swap(serialNotices_);
  for (const SerialNotice& n : notices) Apply(session_->OnWriteDone(n.tag, false, n.kind));
  Apply(session_->OnWriteFailed());
  serial_.reset();
  Apply(session_->OnSerialClosed());
}

void Runner::SerialNotices() {
  while (serial_ && !serialNotices_.empty() && serialNotices_.front().end <= serial_->Taken()) {
    const SerialNotice n = serialNotices_.front();
    serialNotices_.pop_front();
    Apply(session_->OnWriteDone(n.tag, true, n.kind));
  }
}

// ---------------------------------------------------------------------------------------------
// The HID link

void Runner::TakeHidEvents() {
  std::deque<LinkEvent> events;
  {
    std::lock_guard<std::mutex> lock(hidMutex_);
    events.swap(hidEvents_);
  }
  for (const LinkEvent& e : events) {
    using Kind = HidEvent::Kind;
    if (e.event.kind == Kind::Closed) {
      const auto it = std::find_if(closingHid_.begin(), closingHid_.end(),
                                   [&](const ClosingHid& c) { return c.number == e.link; });
      if (it != closingHid_.end()) {
        if (setup_.discovery) setup_.discovery->Release(it->path);
        closingHid_.erase(it);
        searchDue_ = true;
      }
      continue;
    }
    if (!hid_ || e.link != hidNumber_) continue;  // from a link that has been closed
    if (e.event.kind == Kind::Gone) {
      // The controller went away (a cable pulled, a restart that re-enumerates): the dead link
      // is closed, and discovery takes the controller again once it is back.
      CloseHid();
      continue;
    }
    if (e.event.kind == Kind::StatusByte) {
      Apply(session_->OnStatusByte(e.event.byte, LinkKind::Hid));
    } else {
      Apply(session_->OnWriteDone(e.event.tag, e.event.ok, e.event.write));
    }
  }
}

// While no link is open (and none is closing), looks for the controller and opens it: at start,
// when the device list changes, after a link closed, and every kHidLookInterval while a
// controller is listed but refused (a program that lets it go changes nothing in the list).
void Runner::SearchHid() {
  HidDiscovery* discovery = setup_.discovery;
  if (!discovery || closed_) return;
  if (discovery->changes() != changesSeen_) {
    changesSeen_ = discovery->changes();
    searchDue_ = true;
    // A link to a controller the system no longer lists is dead: nothing would be read from it
    // while nothing is asked, and discovery would never look again.
    if (hid_ && !discovery->Listed(hidPath_)) CloseHid();
  }
  const double now = clock_.Now();
  if (lookAt_ && now >= *lookAt_) searchDue_ = true;
  if (serial_ || hid_ || !closingHid_.empty()) {
    lookAt_.reset();
    return;
  }
  if (!searchDue_) return;
  searchDue_ = false;
  lookAt_.reset();
  bool refused = false;
  HidFound found = discovery->Find(&refused, setup_.hidSerial);
  if (!found.device) {
    if (refused || discovery->WatchHandle() == kNoWaitHandle) lookAt_ = now + kHidLookInterval;
    return;
  }
  const uint64_t number = ++hidNumber_;
  hidPath_ = found.path;
  lastHid_ = {found.path, found.product, found.serialNumber};
  HidEventSink sink = [this, number](const HidEvent& e) {
    // On the link's threads: queue it for the loop's thread and wake the loop.
    {
      std::lock_guard<std::mutex> lock(hidMutex_);
      hidEvents_.push_back({number, e});
    }
    wakeup_.Signal();
  };
  if (setup_.openHid) {
    hid_ = setup_.openHid(found, std::move(sink));
  } else {
    hid_ = std::make_unique<HidLink>(std::move(found.device), found.inputReportLength, found.outputReportLength,
                                     proto::kInputReportIdPreset, std::move(sink));
  }
  Apply(session_->OnHidAccepted(
      {found.product, found.serialNumber, found.inputReportLength, found.outputReportLength}));
}

// The reader ends within its read time-out and the writer after the write it is in; the link is
// let go when both have, and discovery looks again then.
void Runner::CloseHid() {
  if (!hid_) return;
  hid_->BeginClose();
  closingHid_.push_back({hidNumber_, std::move(hid_), hidPath_});
  Apply(session_->OnHidClosed());
}

// Waits for the threads of the links still closing, and hands their devices back to discovery.
void Runner::LetGoOfClosingLinks() {
  std::vector<ClosingHid> closing;
  closing.swap(closingHid_);
  for (ClosingHid& c : closing) {
    c.link.reset();
    if (setup_.discovery) setup_.discovery->Release(c.path);
  }
}

// ---------------------------------------------------------------------------------------------
// What the runner waits for

void Runner::Publish() {
  FollowRun();
  Waits w;
  w.readable.push_back(wakeup_.Handle());
  std::optional<double> deadline;
  auto soonest = [&](double at) { deadline = deadline ? std::min(*deadline, at) : at; };
  if (serial_ && !portFailed_) {
    const WaitHandle in = serial_->PollHandle();
    if (session_->WantsSerialInput() || listenForRestarts_) {
      if (in != kNoWaitHandle) {
        w.readable.push_back(in);
      } else {
        soonest(clock_.Now() + 0.002);  // a port without a handle is looked at every 2 ms
      }
    }
    if (serial_->Pending() > 0) {
      const WaitHandle out = serial_->OutputWaitHandle();
      if (out != kNoWaitHandle) {
        w.writable.push_back(out);
      } else {
        soonest(clock_.Now() + 0.002);
      }
    }
    if (const std::optional<double> tick = session_->NextTickIn()) soonest(clock_.Now() + *tick);
  }
  if (setup_.discovery && !closed_) {
    if (setup_.discovery->WatchHandle() != kNoWaitHandle) {
      w.readable.push_back(setup_.discovery->WatchHandle());
    }
    if (searchDue_ && !serial_ && !hid_ && closingHid_.empty()) soonest(clock_.Now());
    if (lookAt_) soonest(*lookAt_);
  }
  if (run_.step != RunStep::None) {
    soonest(run_.deadline);
    if (run_.sending) soonest(run_.lastMove + run_.limits.completion);
  }
  w.deadline = deadline;
  waits_ = std::move(w);
}

// ---------------------------------------------------------------------------------------------
// Milestones and the unattended run

void Runner::Tell(const Milestone& m) { presenter_.Reached(m); }

void Runner::Tell(Milestone::Kind kind) {
  Milestone m;
  m.kind = kind;
  Tell(m);
}

// Tells what the session has reached since the last look. Called after every batch of its
// actions: each status byte is a batch of its own, so no step is passed over unseen.
void Runner::LookAtSession() {
  const Session& s = *session_;
  Seen now;
  now.identifications = s.identifications();
  now.ready = s.programmingEnabled();
  now.awaitingEntry = s.awaitingEntry();
  now.confirmed = s.completedAfterSending();
  for (uint32_t i = seen_.identifications; i < now.identifications; ++i) {
    Milestone m;
    m.kind = Milestone::Kind::Identified;
    m.generation = s.generation();
    Tell(m);
  }
  if (now.ready && !seen_.ready) Tell(Milestone::Kind::Ready);
  if (now.awaitingEntry && !seen_.awaitingEntry) Tell(Milestone::Kind::EntrySent);
  if (now.confirmed && !seen_.confirmed) Tell(Milestone::Kind::Confirmed);
  if (run_.sending && s.BytesOnWire() > run_.lastWire) {
    run_.lastWire = s.BytesOnWire();
    run_.lastMove = clock_.Now();
  }
  seen_ = now;
}

void Runner::TransferStarted(uint32_t total) {
  transferTold_ = true;
  if (seen_.awaitingEntry) Tell(Milestone::Kind::EntryAcknowledged);
  Milestone m;
  m.kind = Milestone::Kind::TransferStarted;
  m.total = total;
  Tell(m);
  run_.sending = true;
  run_.lastMove = clock_.Now();
  run_.lastWire = 0;
}

void Runner::StartRun(const RunLimits& limits, bool afterNextAnnouncement) {
  run_ = {};
  run_.limits = limits;
  run_.afterNext = afterNextAnnouncement;
  run_.identificationsAtStart = session_->identifications();
  run_.errorsAtStart = session_->bootloaderErrors();
  Enter(RunStep::Identify, limits.identification);
  Publish();
}

void Runner::StartReset(double limit) {
  run_ = {};
  run_.limits.reset = limit;
  run_.errorsAtStart = session_->bootloaderErrors();
  Enter(RunStep::Reset, limit);
  Apply(session_->OnReset());
  Publish();
}

void Runner::ListenForRestarts(bool on) {
  // What is waiting in the port when the listening ends is still the restart's.
  if (!on && listenForRestarts_ && serial_ && !portFailed_ && !session_->WantsSerialInput()) {
    ListenForRestartsWork();
  }
  listenForRestarts_ = on;
  Publish();
}

// Between units the controller just programmed restarts and announces itself: what it sends is
// read here, with no target chosen, so that the session never answers it.
void Runner::ListenForRestartsWork() {
  std::vector<uint8_t> bytes;
  if (!serial_->ReceiveAll(bytes)) {
    SerialFailed();
    return;
  }
  for (const uint8_t b : bytes) {
    if (IsIdentification(b)) Tell(Milestone::Kind::Identified);
  }
}

void Runner::Enter(RunStep step, double limit) {
  run_.step = step;
  run_.deadline = clock_.Now() + std::min(limit, 1e7);
}

void Runner::EndRun(RunEnd end, RunWait wait, double limit) {
  run_.step = RunStep::None;
  run_.sending = false;
  Milestone m;
  m.kind = Milestone::Kind::Ended;
  m.end = end;
  m.wait = wait;
  m.limit = limit;
  m.portGone = portFailed_;
  m.bytes = session_->BytesOnWire();
  Tell(m);
}

// Takes the run as far as it can go now. Every wait ends early on a bootloader error, a port
// that stopped answering, and (while bytes are on their way) a link that takes nothing for the
// completion limit.
void Runner::FollowRun() {
  for (;;) {
    const RunStep step = run_.step;
    if (step == RunStep::None) return;
    const Session& s = *session_;
    const RunLimits& l = run_.limits;
    bool done = false;
    RunWait wait = RunWait::None;
    double limit = 0;
    switch (step) {
      case RunStep::None:
        return;
      case RunStep::Identify:
        done = run_.afterNext ? s.identifications() > run_.identificationsAtStart
                              : s.identified() || s.programmingEnabled();
        wait = RunWait::Identification;
        limit = l.identification;
        break;
      case RunStep::Ready:
        done = s.programmingEnabled();
        wait = RunWait::Readiness;
        limit = l.readiness;
        break;
      case RunStep::Entry:
        done = !s.awaitingEntry();
        wait = RunWait::Entry;
        limit = l.entry;
        break;
      case RunStep::Transfer:
        done = run_.outcome.has_value();
        wait = RunWait::Completion;
        limit = l.completion;
        break;
      case RunStep::Confirm:
        done = s.completedAfterSending();
        wait = RunWait::Completion;
        limit = l.completion;
        break;
      case RunStep::Reset:
        done = run_.resetWritten.has_value();
        wait = RunWait::Reset;
        limit = l.reset;
        break;
    }
    const double now = clock_.Now();
    // Only an error reported since the run began counts: one of an earlier unit is over.
    if (s.bootloaderErrors() > run_.errorsAtStart) {
      return EndRun(step == RunStep::Reset ? RunEnd::ResetNotSent : RunEnd::BootloaderError, wait, limit);
    }
    if (!done) {
      if (portFailed_) return EndRun(step == RunStep::Reset ? RunEnd::ResetNotSent : RunEnd::LinkFailed, wait, limit);
      if (run_.sending && now - run_.lastMove >= l.completion) {
        return EndRun(RunEnd::Stalled, RunWait::Transfer, l.completion);
      }
      if (now >= run_.deadline) {
        return EndRun(step == RunStep::Reset ? RunEnd::ResetNotSent : RunEnd::TimedOut, wait, limit);
      }
      return;
    }
    switch (step) {
      case RunStep::None:
        return;
      case RunStep::Identify:
        Enter(RunStep::Ready, l.readiness);
        break;
      case RunStep::Ready:
        Apply(session_->OnProgram());
        // No limit on the transfer as a whole: it takes what the line needs. A link that stops
        // taking data is caught by the completion limit.
        if (session_->awaitingEntry()) {
          Enter(RunStep::Entry, l.entry);
        } else if (session_->transferring() || run_.outcome) {
          Enter(RunStep::Transfer, 1e9);
        } else {
          // Nothing went out (a v3.0/v4.0 bootloader whose target a stray ')' cleared before the
          // start): nothing will finish either, so this wait has the completion's limit.
          Enter(RunStep::Transfer, l.completion);
        }
        break;
      case RunStep::Entry:
        Enter(RunStep::Transfer, 1e9);
        break;
      case RunStep::Transfer:
        switch (*run_.outcome) {
          case Outcome::Sent:
            // Only a ')' from now on confirms the programming; the line has carried the last byte.
            Enter(RunStep::Confirm, l.completion);
            break;
          case Outcome::BootloaderError:
            return EndRun(RunEnd::BootloaderError, wait, limit);
          case Outcome::WriteFailed:
          case Outcome::NothingSent:
            return EndRun(RunEnd::LinkFailed, wait, limit);
          case Outcome::Cancelled:
            return EndRun(RunEnd::Cancelled, wait, limit);
        }
        break;
      case RunStep::Confirm:
        return EndRun(RunEnd::Confirmed);
      case RunStep::Reset:
        return EndRun(*run_.resetWritten ? RunEnd::ResetSent : RunEnd::ResetNotSent, wait, limit);
    }
  }
}

}  // namespace kw
