// What kilnwise-cli does: open the link, follow the bootloader's status codes, send the image and
// wait for the completion, each wait with a time limit. It drives the same link layer, status-code
// reactions, entry sequences and block plan as the window, from a loop instead of timers.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "app/cli/CliOptions.h"

class CliConsole;

// Programs the controller (or, with --reset, sends the reset command) as the options say and
// returns the exit code. Log lines go through AppendLog; the progress line to the console.
// Starts from a fresh LinkState and leaves every link closed. Needs a QCoreApplication.
int RunCli(const CliOptions& options, CliConsole& console);

// --list: the serial ports present (none is opened; a terminal in use and a port with a live lock
// file are marked) and the matching HID devices, one a line.
int ListCliDevices(const std::function<void(const QString&)>& out);

// Ctrl+C. RequestCliInterrupt is safe in a signal handler; every wait and the block loop look at
// the flag.
void RequestCliInterrupt();
bool CliInterruptRequested();
void ClearCliInterrupt();

// A matching HID device (vendor 1155, manufacturer "KORLIN") as the system lists it, found
// without opening it, and whether this user may open it.
struct CliHidPresence {
  QString path;
  QString product;
  QString serialNumber;
  bool accessible = true;
};
using CliHidPresenceProbe = std::function<std::vector<CliHidPresence>()>;
// Tests replace the probe; null restores the one that asks hidapi.
void SetCliHidPresenceProbe(CliHidPresenceProbe probe);
// The matching devices as the probe sees them.
std::vector<CliHidPresence> CliHidPresent();
