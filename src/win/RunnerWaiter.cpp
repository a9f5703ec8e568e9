#include "win/RunnerWaiter.h"

#include <algorithm>

#include "run/Loop.h"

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

namespace {

// What the window's runner waits for, as the thread's loop serves it: what it finds is noted,
// for the GUI thread to hand to the runner.
class Published final : public kw::LoopClient {
 public:
  kw::Waits w;
  RunnerWaiter::Ready found;
  const kw::Waits& waits() override { return w; }
  void OnReady(kw::WaitHandle handle) override { found.handles.push_back(handle); }
  void OnDeadline() override { found.deadline = true; }
  double Now() override { return Seconds(RunnerWaiter::Clock::now()); }
  static double Seconds(RunnerWaiter::Clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
  }
};

}  // namespace

void RunnerWaiter::Run() {
  // The wake event ends every wait: a new set was published, or stop.
  kw::Loop loop(reinterpret_cast<kw::WaitHandle>(wake_));
  Published published;
  uint64_t seen = 0;
  bool reported = false;  // posted for the set `seen`: wait for the next one
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (stop_) return;
      if (published_ != seen) {
        seen = published_;
        reported = false;
      }
      published.w.readable = handles_;
      published.w.deadline.reset();
      if (due_) published.w.deadline = Published::Seconds(*due_);
    }
    published.found = {};
    if (reported) {
      loop.RunTurn({});
    } else {
      // A wait that failed (a handle closed under it) is reported as a deadline, so that the
      // window publishes the runner's set anew; nothing is waited on again until it has.
      loop.RunTurn({&published});
    }
    const Ready& found = published.found;
    if (found.handles.empty() && !found.deadline) continue;  // the wake event: a new set, or stop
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
