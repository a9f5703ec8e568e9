#include "run/Runner.h"

#include <algorithm>
#include <type_traits>

#include "boot/Protocol.h"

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
      session_(clock_, setup_.session) {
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

void Runner::LoadImage(std::shared_ptr<const std::vector<uint8_t>> image, bool damaged) {
  imageDamaged_ = damaged;
  Apply(session_.OnImageLoaded(std::move(image)));
  Publish();
}

void Runner::ChooseTarget(Target target) {
  Apply(session_.OnTargetChosen(target));
  Publish();
}

void Runner::Program() {
  Apply(session_.OnProgram());
  Publish();
}

void Runner::Reset() {
  Apply(session_.OnReset());
  Publish();
}

OpenRefusal Runner::ChoosePort(const std::string& name) {
  // Never two links: a HID link, or one still closing, or a configured port ends the choosing.
  if (closed_ || serial_ || hid_ || !closingHid_.empty()) return OpenRefusal::None;
  SerialOpenResult steps;
  serial_ = SerialLink::Open(name, steps, setup_.openPort);
  portFailed_ = false;
  serialNotices_.clear();
  Apply(session_.OnSerialOpenAttempt(name, {steps.opened, steps.stateRead, steps.stateSet}));
  Publish();
  return steps.refusal;
}

void Runner::Close() {
  if (!closed_) {
    closed_ = true;
    Apply(session_.OnClose());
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
    SerialWork(handle == serial_->PollHandle() && session_.WantsSerialInput());
  }
  OnDeadline();
}

void Runner::OnDeadline() {
  // What the HID link's threads have queued is taken on every call: a loop that learns of the
  // wake-up late loses nothing.
  TakeHidEvents();
  if (serial_ && !portFailed_ && session_.transferring()) {
    Apply(session_.OnSerialTick(serial_->NotOnWire()));
  }
  SearchHid();
  Publish();
}

// ---------------------------------------------------------------------------------------------
// Actions

void Runner::Apply(const Actions& actions) {
  for (const Action& action : actions) {
    std::visit(
        [this](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, act::Log>) {
            presenter_.Log(a.entry);
          } else if constexpr (std::is_same_v<A, act::Counter>) {
            presenter_.Counter(a.text);
          } else if constexpr (std::is_same_v<A, act::Progress>) {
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
            presenter_.Finished(a.outcome);
          } else if constexpr (std::is_same_v<A, act::Written>) {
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
    const bool ok = serial_->Send(w.data.data(), w.data.size(), w.kind, w.sequence);
    if (!ok && w.kind == WriteKind::Image) {
      Apply(session_.OnWriteFailed());
    } else if (w.tag.notice != 0) {
      if (ok) {
        serialNotices_.push_back({serial_->Handed(), w.tag, w.kind});
        SerialNotices();
      } else {
        Apply(session_.OnWriteDone(w.tag, false, w.kind));
      }
    }
    return;
  }
  if (w.link == LinkKind::Serial && w.kind == WriteKind::Image) {
    Apply(session_.OnWriteFailed());
  } else if (w.link == LinkKind::Hid || w.tag.notice != 0) {
    Apply(session_.OnWriteDone(w.tag, false, w.kind));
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
      Apply(session_.OnStatusByte(b, LinkKind::Serial));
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

// The port stopped answering: it is no longer watched, and what was on its way has failed.
void Runner::SerialFailed() {
  portFailed_ = true;
  std::deque<SerialNotice> notices;
  notices.swap(serialNotices_);
  for (const SerialNotice& n : notices) Apply(session_.OnWriteDone(n.tag, false, n.kind));
  Apply(session_.OnWriteFailed());
}

void Runner::SerialNotices() {
  while (serial_ && !serialNotices_.empty() && serialNotices_.front().end <= serial_->Taken()) {
    const SerialNotice n = serialNotices_.front();
    serialNotices_.pop_front();
    Apply(session_.OnWriteDone(n.tag, true, n.kind));
  }
}

// ---------------------------------------------------------------------------------------------
// The HID link

void Runner::TakeHidEvents() {
  std::deque<HidEvent> events;
  {
    std::lock_guard<std::mutex> lock(hidMutex_);
    events.swap(hidEvents_);
  }
  for (const HidEvent& e : events) {
    using Kind = HidLink::Event::Kind;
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
    if (e.event.kind == Kind::StatusByte) {
      Apply(session_.OnStatusByte(e.event.byte, LinkKind::Hid));
    } else {
      Apply(session_.OnWriteDone(e.event.tag, e.event.ok, e.event.write));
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
  hid_ = std::make_unique<HidLink>(
      std::move(found.device), found.inputReportLength, found.outputReportLength,
      proto::kInputReportIdPreset, [this, number](const HidLink::Event& e) {
        // On the link's threads: queue it for the loop's thread and wake the loop.
        {
          std::lock_guard<std::mutex> lock(hidMutex_);
          hidEvents_.push_back({number, e});
        }
        wakeup_.Signal();
      });
  Apply(session_.OnHidAccepted(
      {found.product, found.serialNumber, found.inputReportLength, found.outputReportLength}));
}

// The reader ends within its read time-out and the writer after the write it is in; the link is
// let go when both have, and discovery looks again then.
void Runner::CloseHid() {
  if (!hid_) return;
  hid_->BeginClose();
  closingHid_.push_back({hidNumber_, std::move(hid_), hidPath_});
  Apply(session_.OnHidClosed());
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
  Waits w;
  w.readable.push_back(wakeup_.Handle());
  std::optional<double> deadline;
  auto soonest = [&](double at) { deadline = deadline ? std::min(*deadline, at) : at; };
  if (serial_ && !portFailed_) {
    const WaitHandle in = serial_->PollHandle();
    if (session_.WantsSerialInput()) {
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
    if (const std::optional<double> tick = session_.NextTickIn()) soonest(clock_.Now() + *tick);
  }
  if (setup_.discovery && !closed_) {
    if (setup_.discovery->WatchHandle() != kNoWaitHandle) {
      w.readable.push_back(setup_.discovery->WatchHandle());
    }
    if (searchDue_ && !serial_ && !hid_ && closingHid_.empty()) soonest(clock_.Now());
    if (lookAt_) soonest(*lookAt_);
  }
  w.deadline = deadline;
  waits_ = std::move(w);
}

}  // namespace kw
