// What kilnwise-cli does: open the link, follow the bootloader's status codes, send the image and
// wait for the completion, each wait with a time limit. The runner carries the session out, as
// it does for the window; the command line's loop waits on what the runner waits for (poll(), or
// WaitForMultipleObjects on Windows).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "boot/Words.h"
#include "cli/CliList.h"
#include "cli/CliOptions.h"
#include "link/HidDevice.h"
#include "link/SerialPort.h"

class CliConsole;

// Ctrl+C and its kin. The signal handler stores the signal and writes a byte to writeFd (on
// Windows: sets the event), so that the run's wait ends at once wherever it is.
struct CliInterrupt {
  std::atomic<int> signal{0};
  int readFd = -1;
  int writeFd = -1;
  void* event = nullptr;  // Windows: a manual-reset event
  static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");
};

// What a run works with; tests hand in their own.
struct CliEnvironment {
  kw::HidBackend* hidBackend = nullptr;  // null: hidapi
  kw::SerialPortOpener openPort;         // null: kw::OpenSerialPort
  kw::PortCandidateSource portCandidates;  // null: the system's serial ports
  std::function<std::vector<CliHidPresence>()> hidPresence;  // null: asks hidapi
  const CliInterrupt* interrupt = nullptr;
  // --json: takes each event line; null: nothing is printed.
  std::function<void(const std::string&)> events;
  // Called each time the run's loop wakes (at least once a second); null: nothing.
  std::function<void()> everyWake;
  kw::SessionSettings session;
};

// Programs the controllers (or, with --reset, sends the reset command) as the options say, all at
// once, and returns the exit code: 0 when every one confirmed the programming, otherwise that of
// the first one, in the order given, that failed. Log lines and the progress lines go to the
// console, the events (--json) to env.events, a line per controller to the record (--audit).
// Leaves every link closed.
int RunCli(const CliOptions& options, CliConsole& console, const CliEnvironment& env = {});

// --list: the serial ports present (none is opened; a terminal in use and a port with a live lock
// file are marked) and the matching HID devices, one a line.
int ListCliDevices(const std::function<void(const std::string&)>& out, unsigned language,
                   const CliEnvironment& env = {});
