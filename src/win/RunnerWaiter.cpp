#include "win/RunnerWaiter.h"

#include <algorithm>

namespace kwwin {

RunnerWaiter::RunnerWaiter(HWND window, UINT message)
    : window_(window), message_(message), wake_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  thread_ = std::thread([this] { Run(); });
}

RunnerWaiter::~RunnerWaiter() {
  Stop();
  if (wake_) ::CloseHandle(wake_);
}

void RunnerWaiter::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  ::SetEvent(wake_);
  if (thread_.joinable()) thread_.join();
}

void RunnerWaiter::Publish(std::vector<kw::WaitHandle> handles, std::optional<Clock::time_point> due) {
  {
    const std::lock_guard lock(mutex_);
    handles_ = std::move(handles);
    due_ = due;
    ++published_;
  }
  ::SetEvent(wake_);
}

RunnerWaiter::Ready RunnerWaiter::Take() {
  const std::lock_guard lock(mutex_);
  Ready taken = std::move(ready_);
  ready_ = {};
  return taken;
}

void RunnerWaiter::Run() {
  uint64_t seen = 0;
  bool reported = false;  // posted for the set `seen`: wait for the next one
  for (;;) {
    std::vector<HANDLE> handles;
    std::optional<Clock::time_point> due;
    {
      const std::lock_guard lock(mutex_);
      if (stop_) return;
      if (published_ != seen) {
        seen = published_;
        reported = false;
      }
      if (!reported) {
        for (const kw::WaitHandle h : handles_) {
          const HANDLE handle = reinterpret_cast<HANDLE>(h);
          if (std::find(handles.begin(), handles.end(), handle) == handles.end()) handles.push_back(handle);
        }
        due = due_;
      }
    }
    // The wake event last, so that a ready handle is seen first; at most 63 of the runner's.
    if (handles.size() > MAXIMUM_WAIT_OBJECTS - 1) handles.resize(MAXIMUM_WAIT_OBJECTS - 1);
    handles.push_back(wake_);
    DWORD timeout = INFINITE;
    if (due) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
      timeout = static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
    }
    const DWORD count = static_cast<DWORD>(handles.size());
    const DWORD rc = ::WaitForMultipleObjects(count, handles.data(), FALSE, timeout);
    Ready found;
    if (rc == WAIT_TIMEOUT) {
      found.deadline = true;
    } else if (rc < WAIT_OBJECT_0 + count - 1) {
      // Every runner handle signalled now, not only the first.
      for (DWORD i = rc - WAIT_OBJECT_0; i + 1 < count; ++i) {
        if (i == rc - WAIT_OBJECT_0 || ::WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) {
          found.handles.push_back(reinterpret_cast<kw::WaitHandle>(handles[i]));
        }
      }
    } else if (rc == WAIT_FAILED) {
      // A handle closed under the wait: reported with nothing ready, so that the window
      // publishes the runner's set anew; nothing is waited on again until it has.
    } else {
      continue;  // the wake event: a new set, or stop
    }
    {
      const std::lock_guard lock(mutex_);
      if (stop_) return;
      for (const kw::WaitHandle h : found.handles) {
        if (std::find(ready_.handles.begin(), ready_.handles.end(), h) == ready_.handles.end()) {
          ready_.handles.push_back(h);
        }
      }
      ready_.deadline = ready_.deadline || found.deadline;
      ready_.posted = Clock::now();
      reported = true;
    }
    ::PostMessageW(window_, message_, 0, 0);
  }
}

}  // namespace kwwin
