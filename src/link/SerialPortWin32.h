// The Win32 serial port's own parts, visible to its tests.
#pragma once

#include <cstdint>
#include <string>

#include "link/SerialPort.h"

namespace kw {

// How every port is opened, the probes of the list included: read and write, share mode 0 (no
// other handle while we hold it), an existing device, overlapped I/O so that a write never holds
// the caller.
struct Win32OpenParameters {
  uint32_t access;
  uint32_t shareMode;
  uint32_t creation;
  uint32_t flags;
};
Win32OpenParameters SerialOpenParameters();

// Writes the settings into the fields of a DCB (a _DCB, passed untyped to keep windows.h out
// of this header); every other field keeps its value.
void LineSettingsToDcb(const LineSettings& settings, void* dcb);

// The time-outs the link holds an open port to (a COMMTIMEOUTS, untyped like the DCB above):
// a read returns at once with what is queued, a write runs until all of it has left. Whatever
// the driver had before (another program's) is put back on closing.
void LinkCommTimeouts(void* timeouts);
// The handle of a port that OpenSerialPort opened (a HANDLE), for the tests to look at.
void* Win32SerialHandle(SerialPort& port);

// UTF-8 to UTF-16 and back, for the system's wide calls.
std::wstring WidenUtf8(const std::string& s);
std::string NarrowToUtf8(const std::wstring& s);

}  // namespace kw
