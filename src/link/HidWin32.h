// The Windows HID back end's own parts, visible to its tests.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "link/HidDevice.h"

namespace kw {

// The string the HidD_Get*String calls left in a zeroed buffer of units UTF-16 code units: what
// stands before the first zero unit, as UTF-8 (a buffer without a zero is taken whole).
std::string HidStringFromBuffer(const wchar_t* buffer, size_t units);

std::unique_ptr<HidBackend> MakeHidWin32Backend();

}  // namespace kw
