// What the command line does differently on POSIX systems and on Windows: how Ctrl+C reaches
// its loop, and what can be told of a port or a HID device without opening it.
// CliPlatformPosix.cpp and CliPlatformWin32.cpp implement it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/CliList.h"
#include "cli/CliTexts.h"
#include "run/Runner.h"

struct CliInterrupt;

// The handle that Ctrl+C and its kin make ready (see CliInterrupt), for the run's loop; none
// when there is no interrupt.
kw::WaitHandle CliInterruptHandle(const CliInterrupt* interrupt);

// What can be told of a port before opening it; false with the line to log when it is no use.
bool CliPortLooksUsable(const std::string& name, CliText& refusal);

// Whether two port names given on the command line name the same port (a name and its path, a
// link and what it points at; on Windows "COM3", "com3" and "\\\\.\\COM3").
bool CliSamePort(const std::string& a, const std::string& b);

// How --list marks a port found by the system's list.
enum class CliPortMark { Absent, Free, InUse, Locked };
CliPortMark MarkListedPort(const std::string& name);

// The standard streams: 1 is standard output, 2 standard error. Writes UTF-8 text: on a Windows
// console as UTF-16, whatever code page the console has (which stays as the user set it);
// redirected, and on POSIX systems, as the bytes themselves. False when the stream did not take
// it all (a closed pipe, a full disk).
bool CliWrite(int stream, const std::string& utf8);
// Whether the stream is a terminal (a console on Windows): only there is a progress line shown.
bool CliIsTerminal(int stream);
// The width of the terminal the stream is, in columns; 0 when it is none or cannot be told.
size_t CliTerminalWidth(int stream);
// The language of the messages when --lang does not say: the locale's on POSIX systems, the
// user's display language on Windows (which sets no locale variables).
unsigned CliDefaultLanguage();
// The text of --help: its examples and exit codes are those of the system it runs on.
std::string CliHelpText(unsigned language);
// The program's arguments as UTF-8 (on Windows taken wide, so that no name depends on the
// ANSI code page).
std::vector<std::string> CliArguments(int argc, char** argv);

// The --audit record. Each line goes to the file that has the name at that moment (a record
// rotated or deleted while a station runs gets the next line in the new file), appended whole or
// not at all: under an exclusive lock that every writer of the record takes (several stations may
// share one file), a write that the file took only in part is cut back, and the line is synced to
// the disk before Append returns.
class CliRecord {
 public:
  CliRecord() = default;
  ~CliRecord();
  CliRecord(const CliRecord&) = delete;
  CliRecord& operator=(const CliRecord&) = delete;
  // Checks the file before any controller is touched, writing nothing: a regular file (not one
  // of the system's own, as under /proc) that can be appended to, and not the firmware file.
  // False with the reason when it is not so.
  bool Open(const std::string& path, const std::string& firmware, std::string& why);
  // False with the system's reason when the line could not be written whole (nothing of it is
  // left in the file then, as far as the file can be cut back).
  bool Append(const std::string& line, std::string& why);
  // The last refusal was for the firmware file itself.
  bool refusedFirmware() const { return refusedFirmware_; }

 private:
  // Opens the file for appending and checks it; -1 with the reason.
  intptr_t OpenChecked(std::string& why);
  std::string path_;
  std::string firmware_;
  bool refusedFirmware_ = false;
};

// The computer's name and the user's, for the record.
std::string CliHostName();
std::string CliUserName();

// Readies the process before anything else: on POSIX systems a standard stream that was closed
// is opened on /dev/null (otherwise the next file opened, the record or a port, would take its
// number and get the log lines or the events), and a write to a closed pipe fails instead of
// ending the process.
void CliReadyProcess();
// The signals that end the run go to other threads than this one (on POSIX systems; Windows has
// no such signals).
void CliKeepSignalsFromThisThread();

// Ctrl+C and its kin end the run through the interrupt (see CliInterrupt). Also readies the
// standard streams for the log's UTF-8 bytes.
void InstallCliInterrupt(CliInterrupt& interrupt);
// Ends the run as the signal (a CliSignal) would: the first one asked for counts. Safe from a
// signal handler once the interrupt is installed.
void RaiseCliInterrupt(CliInterrupt& interrupt, int signal);
