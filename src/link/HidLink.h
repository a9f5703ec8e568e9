// The HID link: discovery and acceptance, the reader thread handshake, reports and closing.
// Widget-free, so the window and the command line share it.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

inline constexpr uint16_t kHidVendorId = 1155;  // 0x0483
inline const char16_t kHidManufacturer[] = u"KORLIN";
inline constexpr int kHidMaxInterfaces = 128;
// How long one read of the reader thread waits before it looks at HidOpen again.
inline constexpr int kHidReadTimeoutMs = 10;

// One discovery pass (without the timer handling): while neither link is open and no close is
// in progress, examines at most 128 interfaces and accepts the first matching device.
// beforeOpen runs at acceptance step 2 (the window disables its port choice there).
// Returns true when a device was accepted.
bool HidDiscoveryTick(const std::function<void()>& beforeOpen = {});

enum class HidCloseVariant {
  DispatchMessages,  // from the target buttons: pending events are processed while waiting
  WindowClose,       // from the window's close: nothing is dispatched
};
// Stops the reader and closes the device that was open when the close began.
void CloseHidLink(HidCloseVariant variant);
// True while CloseHidLink waits for the reader.
bool HidCloseInProgress();

// One output report carrying n payload bytes (1 <= n <= HidOutReportLength - 1), the rest zero.
// Fails without writing while HidOpen is false.
bool HidSendReport(const uint8_t* payload, size_t n);
// Writes a whole report buffer (byte 0 = report ID 1) of length bytes. Fails without writing
// while HidOpen is false, or when length is not the open device's output report length (the
// link may have been closed and another device accepted since the buffer was made).
bool HidWriteReport(const uint8_t* report, size_t length);

// Waits up to timeoutMs for every reader thread to be gone (process end, tests).
bool WaitForHidReaders(int timeoutMs);
