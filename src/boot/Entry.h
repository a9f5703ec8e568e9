// Boot-entry sequences, answers and the reset command, over whichever link is asked for.
// Widget-free: the window and the command line share it.
#pragma once

#include <cstdint>
#include <vector>

#include "boot/StatusCodes.h"

#include <chrono>

// A write that the bootloader must receive (entry byte, answer) is tried up to this many times
// before it is given up quietly ...
inline constexpr int kRequiredWriteAttempts = 4;
// ... and not tried again once this long has passed: a device that stops taking reports makes
// each write wait for the USB time-out (about 5 s), and repeating that would freeze the window.
inline constexpr std::chrono::milliseconds kRequiredWriteBudget{100};

// The entry sequence for a target: v2 (BootloaderV3 false) selector + key, v3 key alone.
std::vector<uint8_t> EntrySequence(Target target, bool bootloaderV3);

// Sends the entry sequence for target and BootloaderV3 over the serial port, one write per
// byte, while an image is loaded. Nothing for Target::None. A byte given up ends the sequence:
// the bootloader could do nothing with the rest.
void SendSerialEntry(Target target);
// The same over HID, one report per byte; then asks the reader for the next input report
// (also with no image loaded). Nothing at all for Target::None.
void SendHidEntry(Target target);
// One answer byte over the link the status code came from, while an image is loaded.
void SendAnswer(uint8_t byte, bool viaHid);
// The reset command over the open link: one serial write, or five HID reports and a request
// for the next input report. Not repeated on failure. Returns whether every write succeeded
// (false with no link open); the window ignores it, the command line reports it.
bool SendResetCommand();
