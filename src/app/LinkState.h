// State shared by every handler of the main window and by the HID reader thread.
// Plain module-level variables; the flags the reader thread touches are atomics.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>

namespace kw {
class SerialPort;
class HidDevice;
}  // namespace kw

extern uint32_t ImageSize;          // size of the loaded firmware file; 0 = none loaded
extern uint8_t Language;            // 0 Russian, 1 English
extern bool Programming;            // a transfer is in progress
extern const uint8_t ResetCommand[5];  // FF 01 02 00 03

extern kw::SerialPort* ComHandle;   // the port of the latest open attempt, null when none
extern bool ComOpen;                // serial link configured and in use

extern std::atomic<kw::HidDevice*> HidHandle;  // the accepted HID device, null when none
extern std::atomic<bool> HidOpen;             // HID link in use; the reader's run flag
extern std::atomic<bool> HidReaderDone;       // the reader has left its loop
extern std::atomic<bool> HidReadRequest;      // GUI asks the reader for one input report
extern std::atomic<bool> HidByteReady;        // the reader has stored one status byte
extern std::atomic<uint8_t> HidByte;          // byte 1 of the last input report
extern std::atomic<uint16_t> HidInReportLength;
extern std::atomic<uint16_t> HidOutReportLength;
extern QString HidManufacturer, HidSerialNumber, HidProduct;

extern bool BootloaderV3;           // bootloader reported v3.0 or v4.0
extern bool EntryAcknowledged;      // entry sequence acknowledged (or released by a close)
extern int32_t SendPosition;        // offset of the next block during a transfer

extern const char* const ProgramVersion[2];  // "2", "33"

// Puts every variable back to its start value (used by tests and by a fresh window).
void ResetLinkState();
