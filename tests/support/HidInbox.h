// Takes a HID link's events over from the link's threads, in order, as the window does, for tests
// that drive a kw::HidLink without a window.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "link/HidLink.h"

class HidInbox {
 public:
  using Event = kw::HidLink::Event;

  kw::HidLink::EventSink Sink() {
    return [this](const Event& e) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
      }
      arrived_.notify_all();
    };
  }
  // The next event, or nothing within timeout.
  std::optional<Event> Next(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [this] { return !events_.empty(); })) return std::nullopt;
    Event e = events_.front();
    events_.pop_front();
    return e;
  }
  size_t Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Event> events_;
};
