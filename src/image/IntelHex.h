// A strict check of an Intel HEX firmware file, made on the bytes exactly as they will be sent.
// The bytes are only read, never changed.
#pragma once

#include <cstddef>
#include <cstdint>

// What is wrong with a file, the first fault found.
enum class HexFault : uint8_t {
  None,
  NoColon,       // a line does not begin with ':' (an empty line among them)
  BadCharacter,  // found: the byte where a hex digit belongs
  OddDigits,     // an odd number of hex digits after the colon
  ShortRecord,   // fewer than the five bytes every record has
  ByteCount,     // expected: the count the line's length gives; found: the record's count
  Checksum,      // expected: the checksum the record's bytes give; found: the record's own
  UnknownType,   // found: the record type (above 05)
  TypeLength,    // a record of type 01..05 with the wrong count: expected, found; type in `type`
  NoEndRecord,   // the file ends without an end-of-file record
  AfterEnd,      // anything but line ends after the end-of-file record (a second one among them)
  Overlap,       // found: an address that a data record writes a second time
  NoData,        // a file without a single data byte (line: its end-of-file record)
};

struct HexCheck {
  HexFault fault = HexFault::None;
  // The fault: 1-based line number, and the values the fault kind names.
  uint32_t line = 0;
  uint32_t expected = 0;
  uint32_t found = 0;
  uint8_t type = 0;

  // A sound file: every record (the end-of-file record too), the data bytes, and the lowest and
  // highest 32-bit address written (both 0 when no data byte is written).
  uint32_t records = 0;
  uint32_t dataBytes = 0;
  uint32_t lowest = 0;
  uint32_t highest = 0;

  bool ok() const { return fault == HexFault::None; }
};

// Checks the record syntax, each record's checksum, the record types 00..05 (and the fixed
// length of types 01..05), exactly one end-of-file record followed by nothing but line ends,
// that no two data records write the same address, and that at least one data byte is written
// (the bootloader erases the program before it sees the file). Addresses are 32-bit linear addresses:
// extended segment (02) and extended linear (04) address records set the base for the data
// records after them. Lines end in LF or CR LF; the last line may have no line end; hex digits
// may be upper or lower case.
HexCheck CheckIntelHex(const uint8_t* data, size_t size);
