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

// UTF-8 to UTF-16 and back, for the system's wide calls.
std::wstring WidenUtf8(const std::string& s);
std::string NarrowToUtf8(const std::wstring& s);

}  // namespace kw
