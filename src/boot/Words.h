// The words the session shares with the runner and every front end: the targets, the log's
// lines, the window's control groups, how a transfer ended, the session's clock and settings.
// Nothing of the protocol itself is in here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/Texts.h"

namespace kw {

enum class Target { None, Console, Furnace };
enum class LinkKind { None, Serial, Hid };

// A log line's text: pieces joined in the language of the moment it is written.
struct LogPiece {
  const TextPair* text = nullptr;  // a table entry, or
  std::string literal;             // a fixed literal (a name, a number, an identification)
  bool operator==(const LogPiece&) const = default;
};
struct LogEntry {
  std::vector<LogPiece> pieces;
  // The line's kind for programs that read the log: set for a line made of literals only;
  // otherwise the key of its first table entry (see Key()).
  const char* kind = nullptr;
  LogEntry() = default;
  explicit LogEntry(const TextPair& text) { Add(text); }
  explicit LogEntry(std::string literal) { Add(std::move(literal)); }
  LogEntry& Add(const TextPair& text);
  LogEntry& Add(std::string literal);
  LogEntry& Kind(const char* k) {
    kind = k;
    return *this;
  }
  std::string In(unsigned language) const;
  // A stable name for the kind of line ("device.4"), and its variable parts (a port name, a
  // size, a version) in order.
  std::string Key() const;
  std::vector<std::string> Fields() const;
  // Two entries are the same line when they show the same: the kind only names it.
  bool operator==(const LogEntry& other) const { return pieces == other.pieces; }
};

// The window's controls, in the groups that always change together.
enum class Control {
  Programming,   // Button1 and the Programming menu item
  Loading,       // Button2 and File > Open
  Reset,         // bbBR and the Reset menu item
  TargetChoice,  // both target radio buttons
  PortChoice,    // the port box
};

// How a transfer ended.
enum class Outcome {
  Sent,             // every byte has left the port; " Data sending succeeded" was logged
  BootloaderError,  // '.' or tab
  WriteFailed,      // a write failed or the link went away; " Data not sent. " was logged
  Cancelled,        // a confirmed close
  NothingSent,      // no link was open
};

// Writes the session wants to hear about once the link has taken them whole.
enum class Notice : uint32_t {
  None = 0,
  OpeningWritten = 1,  // the HID opening report
  ResetWritten = 2,    // the last byte or report of the reset command
};

// position * 100 / size, rounded down, without overflow for any 32-bit size.
uint32_t ProgressPercent(uint32_t position, uint32_t size);

// The line's own rate and the serial block the session hands over at once.
double DefaultLineBytesPerSecond();
uint32_t DefaultSerialBlock();

// The time the core reads, in seconds; tests hand in a clock of their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double Now() const = 0;
};
class SteadyClock final : public Clock {
 public:
  double Now() const override;
};

struct SessionSettings {
  // What the serial line carries: 9600 baud at 11 bits a byte. Tests that want speed raise it.
  double lineBytesPerSecond = DefaultLineBytesPerSecond();
  uint32_t serialBlock = DefaultSerialBlock();
  // HID output reports handed to the writer and not yet written.
  unsigned hidReportsInFlight = 4;
  // The shown progress is refreshed at most this often during a transfer (and at its end).
  double progressInterval = 0.05;
};

}  // namespace kw
