#include "cli/CliOutput.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "cli/CliPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;

// A piece small enough that a slow reader shows as progress, cut before a UTF-8 lead byte so that
// no character is split between two writes (a Windows console takes each write as whole text).
size_t PieceLength(const std::string& bytes, size_t from) {
  constexpr size_t kPiece = 4096;
  size_t end = std::min(bytes.size(), from + kPiece);
  if (end == bytes.size()) return end - from;
  while (end > from + 1 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
  return end - from;
}

}  // namespace

struct CliOutput::State {
  std::function<bool(const std::string&)> write;
  std::function<void()> failed;
  std::mutex mutex;
  std::condition_variable changed;
  std::string waiting;   // handed over, not yet taken by the writer
  bool writing = false;  // the writer holds bytes it has not written yet
  bool broken = false;
  bool over = false;
  Clock::time_point lastProgress{};  // when the writer last wrote a piece (or started on new bytes)

  void Run() {
    // The signals that end the run are the loop's to take: a write in here is not interrupted
    // (and restarted) by them.
    CliKeepSignalsFromThisThread();
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return over || !waiting.empty(); });
      if (waiting.empty()) return;
      std::string bytes;
      bytes.swap(waiting);
      writing = true;
      lastProgress = Clock::now();
      for (size_t from = 0; from < bytes.size() && !broken;) {
        const size_t n = PieceLength(bytes, from);
        lock.unlock();
        const bool ok = write(bytes.substr(from, n));
        lock.lock();
        from += n;
        lastProgress = Clock::now();
        if (!ok) {
          broken = true;
          lock.unlock();
          if (failed) failed();
          lock.lock();
        }
      }
      writing = false;
      if (broken) waiting.clear();
      changed.notify_all();
      if (broken) return;
    }
  }
};

CliOutput::CliOutput(std::function<bool(const std::string&)> write, std::function<void()> failed)
    : state_(std::make_shared<State>()) {
  state_->write = std::move(write);
  state_->failed = std::move(failed);
  std::thread([state = state_] { state->Run(); }).detach();
}

CliOutput::~CliOutput() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->over = true;
  state_->changed.notify_all();
}

void CliOutput::Put(std::string bytes) {
  if (bytes.empty()) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->broken) return;
  if (state_->waiting.empty() && !state_->writing) state_->lastProgress = Clock::now();
  state_->waiting += bytes;
  state_->changed.notify_all();
}

Clock::duration CliOutput::Stuck() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->waiting.empty() && !state_->writing) return Clock::duration::zero();
  return Clock::now() - state_->lastProgress;
}

bool CliOutput::Drain(Clock::duration limit) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  for (;;) {
    if (state_->broken) return false;
    if (state_->waiting.empty() && !state_->writing) return true;
    const auto until = state_->lastProgress + limit;
    if (Clock::now() >= until) return false;
    state_->changed.wait_until(lock, std::min(until, Clock::now() + std::chrono::milliseconds(50)));
  }
}

bool CliOutput::failed() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->broken;
}
