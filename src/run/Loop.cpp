/*
 * Runs one shared wait for a set of clients and then delivers its results to them. Wait collects
 * each client's handles into a sorted entry list, takes the nearest deadline as the time-out and
 * waits once. It stores who got which handle, who missed one, and each client's deadline. Hand
 * must follow Wait: it reads that stored state and then clears the client list.
 */
#include "run/Loop.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "run/Wait.h"

namespace kw {

Loop::Turn Loop::Wait(const std::vector<LoopClient*>& clients) {
  clients_ = clients;
  const size_t n = clients.size();
  entries_.clear();
  readable_.clear();
  writable_.clear();
  in_.assign(n, std::nullopt);
  deadlines_.assign(n, std::nullopt);
  // The time-out: the nearest deadline, by each client's own clock.
  std::optional<double> timeout;
  if (longestWait_ >= 0) timeout = longestWait_;
  for (size_t i = 0; i < n; ++i) {
    const Waits& w = clients[i]->waits();
    for (const WaitHandle h : w.readable) entries_.push_back({h, i, false});
    for (const WaitHandle h : w.writable) entries_.push_back({h, i, true});
    if (w.deadline) {
      deadlines_[i] = w.deadline;
      // The time left is measured by the client's own clock and clamped at zero, so a deadline
      // already passed gives a zero time-out rather than a negative one.
      in_[i] = std::max(0.0, *w.deadline - clients[i]->Now());
      timeout = timeout ? std::min(*timeout, *in_[i]) : *in_[i];
    }
  }
  // Each handle once, however many clients wait on it.
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    // Sorting by handle, then by client, groups each handle's entries with the earliest-listed
    // client first; the lower_bound below relies on this to pick the owner.
    return a.handle != b.handle ? a.handle < b.handle : a.client < b.client;
  });
  for (size_t k = 0; k < entries_.size();) {
    const WaitHandle h = entries_[k].handle;
    bool r = false, wr = false;
    // Merges one run of equal handles, so a handle that any client wants readable or writable
    // appears once in each list.
    for (; k < entries_.size() && entries_[k].handle == h; ++k) (entries_[k].writable ? wr : r) = true;
    if (r) readable_.push_back(h);
    if (wr) writable_.push_back(h);
  }
  if (interrupt_ != kNoWaitHandle) readable_.push_back(interrupt_);

  // Whole milliseconds, rounded up: a wait that ends before the deadline only turns once more.
  const int ms = timeout ? static_cast<int>(std::min(std::ceil(*timeout * 1000.0), static_cast<double>(INT_MAX))) : -1;
  const WaitResult result = WaitForHandles(readable_, writable_, ms);

  Turn turn;
  turn.failed = result.failed;
  handed_.resize(n);
  for (auto& h : handed_) h.clear();
  missed_.assign(n, false);
  for (const WaitHandle h : result.ready) {
    if (h == interrupt_) {
      turn.interrupted = true;
      continue;
    }
    auto at = std::lower_bound(entries_.begin(), entries_.end(), h,
                               [](const Entry& e, WaitHandle x) { return e.handle < x; });
    // A ready handle that matches no entry is skipped.
    if (at == entries_.end() || at->handle != h) continue;
    const size_t owner = at->client;
    handed_[owner].push_back(h);
    for (; at != entries_.end() && at->handle == h; ++at) {
      // These clients also wait on the handle but were not given it; Hand calls their OnDeadline.
      if (at->client != owner) missed_[at->client] = true;
    }
  }
  turn.timedOut = result.ready.empty() && !result.failed;
  // The rounded wait is converted back to seconds: a 0.0014 s time-out becomes 2 ms, so waited_ is
  // 0.002.
  waited_ = ms < 0 ? 0 : ms / 1000.0;
  turn_ = turn;
  return turn;
}

void Loop::Hand() {
  for (size_t i = 0; i < clients_.size(); ++i) {
    LoopClient& c = *clients_[i];
    if (!handed_[i].empty()) {
      for (const WaitHandle h : handed_[i]) c.OnReady(h);
      continue;
    }
    // A client whose deadline the wait ran to has had its time, whatever its clock says.
    const bool due = deadlines_[i] && ((turn_.timedOut && *in_[i] <= waited_) || *deadlines_[i] <= c.Now());
    if (due || missed_[i] || turn_.failed) c.OnDeadline();
  }
  clients_.clear();
}

}  // namespace kw
