// How far a programming run has got, as the runner tells its presenter: the steps a person or a
// program follows (identified, ready, the entry acknowledged, the transfer started, confirmed)
// and, for a run the runner carries out unattended, how it ended. A front end presents them; it
// needs to know nothing of the status codes behind them.
#pragma once

#include <cstdint>
#include <string>

namespace kw {

// The limits of an unattended run's waits, in seconds.
struct RunLimits {
  double identification = 10;  // for the bootloader to announce itself
  double readiness = 10;       // for it to be ready for the image
  double entry = 10;           // for the entry sequence to be acknowledged
  // For the confirmation after the last byte, and for a port that takes nothing more while
  // bytes are on their way.
  double completion = 30;
  double reset = 5;  // for the reset command to leave
};

// Which wait of a run ended it.
enum class RunWait { None, Identification, Readiness, Entry, Transfer, Completion, Reset };

// How a run ended.
enum class RunEnd {
  Confirmed,        // the controller confirmed the programming
  ResetSent,        // the reset command has left
  ResetNotSent,     // the reset command could not be written
  TimedOut,         // a wait took longer than its limit
  Stalled,          // the link took nothing more for the completion limit while bytes were on their way
  BootloaderError,  // the bootloader reported an error (its own log line says which)
  LinkFailed,       // a write failed or the link went away
  Cancelled,        // the transfer was cancelled (a close)
};

// What an ending means for whoever ran it: the classes of the command line's exit codes.
enum class RunClass { Ok, Timeout, Bootloader, Link, Cancelled };

inline RunClass ClassOf(RunEnd end) {
  switch (end) {
    case RunEnd::Confirmed:
    case RunEnd::ResetSent:
      return RunClass::Ok;
    case RunEnd::TimedOut:
    case RunEnd::Stalled:
      return RunClass::Timeout;
    case RunEnd::BootloaderError:
      return RunClass::Bootloader;
    case RunEnd::ResetNotSent:
    case RunEnd::LinkFailed:
      return RunClass::Link;
    case RunEnd::Cancelled:
      return RunClass::Cancelled;
  }
  return RunClass::Link;
}

struct Milestone {
  enum class Kind {
    Identified,         // the bootloader announced itself (generation), or announced itself
                        // again while the runner only listened (generation empty)
    Ready,              // it is ready for the image
    EntrySent,          // the entry sequence went out; the transfer waits for its acknowledgement
    EntryAcknowledged,  // the bootloader took the entry sequence
    TransferStarted,    // the image's first bytes are on their way (total: its size)
    Confirmed,          // the controller confirmed the image after its last byte
    Ended,              // an unattended run ended (end, wait, limit, portGone, bytes)
  };
  Kind kind = Kind::Identified;
  std::string generation;  // Identified: "v2.0"
  uint32_t total = 0;      // TransferStarted
  RunEnd end = RunEnd::Confirmed;
  RunWait wait = RunWait::None;  // the wait that ended the run
  double limit = 0;              // TimedOut, Stalled: that wait's limit
  bool portGone = false;         // LinkFailed, TimedOut: the serial port stopped answering
  uint32_t bytes = 0;            // Ended: image bytes that had left the link
};

}  // namespace kw
