// Waits on the runner's behalf, so that every message loop of the window (its own, and the
// modal ones of message boxes, the file dialog, menus and moving or sizing the window) services
// the runner: a thread waits on the runner's handles and its deadline through the loop (any
// number of handles), and posts one message to the window when something is ready. Then it
// waits for the window to publish what the runner waits for next, so that a handle still
// signalled is not reported twice.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "link/WaitHandle.h"

namespace kwwin {

class RunnerWaiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Ready {
    std::vector<kw::WaitHandle> handles;  // signalled when the thread looked
    bool deadline = false;                // the deadline has come
    Clock::time_point posted{};          // when the thread posted the message
  };

  // Posts `message` to `window` when something is ready.
  RunnerWaiter(HWND window, UINT message);
  ~RunnerWaiter();  // stops the thread
  RunnerWaiter(const RunnerWaiter&) = delete;
  RunnerWaiter& operator=(const RunnerWaiter&) = delete;

  // The GUI thread, after every call into the runner: what to wait for now.
  void Publish(std::vector<kw::WaitHandle> handles, std::optional<Clock::time_point> due);
  // The GUI thread, on the message: what was found ready since the last call.
  Ready Take();
  void Stop();

 private:
  void Run();

  HWND window_;
  UINT message_;
  HANDLE wake_;  // auto-reset: a new set was published, or stop
  std::mutex mutex_;
  std::vector<kw::WaitHandle> handles_;
  std::optional<Clock::time_point> due_;
  uint64_t published_ = 0;
  bool stop_ = false;
  Ready ready_;
  std::thread thread_;
};

}  // namespace kwwin
