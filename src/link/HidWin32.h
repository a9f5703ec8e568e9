// The Windows HID back end's own parts, visible to its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/HidDevice.h"

namespace kw {

// The string the HidD_Get*String calls left in a zeroed buffer of units UTF-16 code units: what
// stands before the first zero unit, as UTF-8 (a buffer without a zero is taken whole).
std::string HidStringFromBuffer(const wchar_t* buffer, size_t units);

// What an interface tells through a handle opened with no access and shared both ways (which
// another program's exclusive hold does not refuse). False when it answers no attributes or no
// manufacturer; the product and serial number stay empty where it has none.
struct HidInterfaceId {
  uint16_t vendorId = 0;
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
};
bool IdentifyHidInterface(const std::string& path, HidInterfaceId& id);

// A report that the device has not taken within this long is cancelled and its write fails. USB
// gives up on a transfer after about 5 s; a second more spares a slow but working device.
constexpr int kHidWin32WriteLimitMs = 6000;

// The window class of the message-only window that hears of HID interfaces arriving.
inline constexpr wchar_t kHidArrivalWatchClass[] = L"KilnwiseHidArrivalWatch";

std::unique_ptr<HidBackend> MakeHidWin32Backend(int writeLimitMs = kHidWin32WriteLimitMs);

}  // namespace kw
