// What the command line does differently on POSIX systems and on Windows: how its loop waits,
// how Ctrl+C reaches it, and what can be told of a port or a HID device without opening it.
// CliPlatformPosix.cpp and CliPlatformWin32.cpp implement it.
#pragma once

#include <string>
#include <vector>

#include "cli/CliList.h"
#include "cli/CliTexts.h"

struct CliInterrupt;

// The run's one wait: for the serial port, a wake-up from the HID link's threads, an interrupt,
// or the HID watch handle.
class CliWaiter {
 public:
  explicit CliWaiter(const CliInterrupt* interrupt);
  ~CliWaiter();
  CliWaiter(const CliWaiter&) = delete;
  CliWaiter& operator=(const CliWaiter&) = delete;

  // Ends a wait in progress, or the next one; any thread may call it.
  void Wake();

  struct Ready {
    bool portIn = false;   // input waiting, or the port hung up or failed: read it
    bool portOut = false;  // room to write
    bool watch = false;    // the watch handle is readable
    bool failed = false;   // the wait itself failed
  };
  // Waits at most timeoutMs. portHandle is the port's handle to wait on; a port without one
  // (portOpen with a handle of -1) is looked at again every few milliseconds instead.
  Ready Wait(bool portOpen, int portHandle, bool wantIn, bool wantOut, int watchHandle, int timeoutMs);

 private:
  const CliInterrupt* interrupt_;
  int wake_[2] = {-1, -1};
  void* wakeEvent_ = nullptr;
};

// What can be told of a port before opening it; false with the line to log when it is no use.
bool CliPortLooksUsable(const std::string& name, CliText& refusal);

// How --list marks a port found by the system's list.
enum class CliPortMark { Absent, Free, InUse, Locked };
CliPortMark MarkListedPort(const std::string& name);

// Ctrl+C and its kin end the run through the interrupt (see CliInterrupt). Also readies the
// standard streams for the log's UTF-8 bytes.
void InstallCliInterrupt(CliInterrupt& interrupt);
// Ends the run as the signal (a CliSignal) would: the first one asked for counts. Safe from a
// signal handler once the interrupt is installed.
void RaiseCliInterrupt(CliInterrupt& interrupt, int signal);
