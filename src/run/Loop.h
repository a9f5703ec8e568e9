// The loop below the command line and the Windows window's waiter: one wait for any number of
// clients (runners, and whatever a front end waits for beside them). A turn merges every
// client's handles, turns the nearest deadline into the wait's time-out, waits once (run/Wait.h)
// and hands each ready handle to one client.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "link/WaitHandle.h"
#include "run/Runner.h"  // Waits

namespace kw {

// What the loop serves: a runner (whose waits(), OnReady, OnDeadline and Now are these), often
// wrapped by a front end that adds handles and deadlines of its own.
class LoopClient {
 public:
  virtual ~LoopClient() = default;
  // What the client waits for now; read once a turn, before the wait.
  virtual const Waits& waits() = 0;
  // A handle of waits() is ready. It was handed to this client alone: a handle that several
  // clients wait on (the USB device list's watch) is read once.
  virtual void OnReady(WaitHandle handle) = 0;
  // The deadline has come, or a handle the client waits on was handed to another; an early call
  // does no harm.
  virtual void OnDeadline() = 0;
  // The client's clock, by which its deadline is given, in seconds.
  virtual double Now() = 0;
};

class Loop {
 public:
  // interrupt: a handle that ends every wait at once while it is ready (a signal's pipe, a
  // stop event); it is handed to no client. longestWait: no wait lasts longer, in seconds
  // (negative: as long as the deadlines allow).
  explicit Loop(WaitHandle interrupt = kNoWaitHandle, double longestWait = -1)
      : interrupt_(interrupt), longestWait_(longestWait) {}

  struct Turn {
    bool interrupted = false;  // the interrupt handle was ready
    bool failed = false;       // the wait failed: every client is called as on its deadline
    bool timedOut = false;     // nothing was ready
  };
  // One turn: Wait, then Hand.
  Turn RunTurn(const std::vector<LoopClient*>& clients) {
    const Turn turn = Wait(clients);
    Hand();
    return turn;
  }
  // One wait for every client (they must outlive the turn), until a handle of one of them is
  // ready or the nearest deadline of any has come (with no handle, no deadline and no longest
  // wait: for ever).
  Turn Wait(const std::vector<LoopClient*>& clients);
  // What the wait found, to the clients in the order given: each ready handle to one client (the
  // first that waits on it), OnDeadline to each client that got none and whose deadline came,
  // or that waits on a handle another client got, or to all when the wait failed.
  void Hand();

 private:
  struct Entry {
    WaitHandle handle;
    size_t client;
    bool writable;
  };
  WaitHandle interrupt_;
  double longestWait_;
  // Kept between turns for their room.
  std::vector<LoopClient*> clients_;
  std::vector<Entry> entries_;
  std::vector<WaitHandle> readable_, writable_;
  std::vector<std::optional<double>> deadlines_, in_;
  double waited_ = 0;  // the time-out of the last wait (0: none)
  Turn turn_;
  std::vector<std::vector<WaitHandle>> handed_;
  std::vector<bool> missed_;
};

}  // namespace kw
