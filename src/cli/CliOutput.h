// Standard output and standard error written beside the loop that serves the controllers: a
// reader that stops reading (a full pipe, a stopped terminal) never holds up a bootloader that
// waits for its answer, and a signal still ends the run at once. Each stream has a thread of its
// own that does the writing; the loop only hands the bytes over.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class CliOutput {
 public:
  // write: writes all of the bytes to the stream, waiting as long as it takes; false when the
  // stream failed (see CliWrite). failed: called once, on the writer's thread, when a write
  // failed.
  CliOutput(std::function<bool(const std::string&)> write, std::function<void()> failed);
  // Does not wait for a writer that is stuck: it is left to the end of the process.
  ~CliOutput();
  CliOutput(const CliOutput&) = delete;
  CliOutput& operator=(const CliOutput&) = delete;

  // Hands the bytes over; never waits.
  void Put(std::string bytes);
  // How long bytes have been waiting without any of them being written (zero when none wait).
  std::chrono::steady_clock::duration Stuck() const;
  // Waits until everything handed over is written, the stream failed, or nothing has been
  // written for `limit`. True when everything was written.
  bool Drain(std::chrono::steady_clock::duration limit);
  bool failed() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
