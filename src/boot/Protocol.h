// Constants of the bootloader protocol, shared by Kilnwise and the bootloader simulator.
#pragma once

#include <array>
#include <cstdint>

namespace kw::proto {

// Status codes sent by the bootloader.
inline constexpr uint8_t kIdV1_0 = '0';
inline constexpr uint8_t kIdV2_0 = '1';
inline constexpr uint8_t kIdV2_2 = '2';
inline constexpr uint8_t kIdV3_0 = '3';
inline constexpr uint8_t kIdV4_0 = '4';
inline constexpr uint8_t kEntryAcknowledged = '/';
inline constexpr uint8_t kReady = ':';
inline constexpr uint8_t kCompleted = ')';
inline constexpr uint8_t kCrcError = '.';
inline constexpr uint8_t kNewProgramStart = '(';
inline constexpr uint8_t kIdentifyError = 0x09;
inline constexpr uint8_t kConsoleErase = '-';
inline constexpr uint8_t kFurnaceErase = '+';

// Host answers to an identification.
inline constexpr uint8_t kSelectFurnace = 0x2F;  // v1.0 answer, first byte of the v2 furnace entry
inline constexpr uint8_t kSelectConsole = 0x21;  // v1.0 answer, first byte of the v2 console entry
inline constexpr uint8_t kV3AnswerConsole = 0x0A;
inline constexpr uint8_t kV3AnswerFurnace = 0x0B;

// Entry keys. The two v2 keys share their first byte; the two v3 keys share their first two.
inline constexpr std::array<uint8_t, 3> kV2FurnaceKey = {0x55, 0xAA, 0x46};
inline constexpr std::array<uint8_t, 3> kV2ConsoleKey = {0x55, 0x3C, 0x43};
inline constexpr std::array<uint8_t, 3> kV3FurnaceKey = {0x5A, 0xC3, 0x66};
inline constexpr std::array<uint8_t, 3> kV3ConsoleKey = {0x5A, 0xC3, 0x63};

inline constexpr std::array<uint8_t, 5> kResetCommand = {0xFF, 0x01, 0x02, 0x00, 0x03};

// Over HID: the controller's vendor ID and manufacturer string, the report IDs, and the payload
// of the report sent after each opening.
inline constexpr uint16_t kHidVendorId = 1155;  // 0x0483
inline constexpr char kHidManufacturer[] = "KORLIN";
inline constexpr uint8_t kOutputReportId = 1;
inline constexpr uint8_t kInputReportIdPreset = 2;
inline constexpr uint8_t kOpeningPayload = 0xA5;

// Serial line: 9600 baud, 1 start + 8 data + 2 stop bits = 11 bits a byte.
inline constexpr uint32_t kBaudRate = 9600;
inline constexpr double kLineBytesPerSecond = 9600.0 / 11.0;

// Image blocks over the serial link.
inline constexpr uint32_t kSerialBlockSize = 500;

}  // namespace kw::proto
