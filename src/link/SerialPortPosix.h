// The POSIX serial port's own parts, visible to its tests.
#pragma once

#include <memory>
#include <string>

#include "link/SerialPort.h"

namespace kw {

// The modem lines a port drives, as the system sets and reads them. Tests hand in a recorder:
// a pseudo-terminal has no modem lines to look at.
enum ModemLine : unsigned { kLineDtr = 1, kLineRts = 2 };
class ModemLines {
 public:
  virtual ~ModemLines() = default;
  // Raises (on) or drops the lines of `lines` (ModemLine bits); false when the device failed.
  virtual bool Set(int fd, unsigned lines, bool on) = 0;
  // The lines that are up; false when the device cannot tell.
  virtual bool Get(int fd, unsigned& lines) = 0;
};
// OpenSerialPort, with the port's modem lines set and read through `lines` (it outlives the port).
std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name, OpenRefusal* why, ModemLines* lines);

}  // namespace kw
