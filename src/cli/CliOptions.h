// The command line of kilnwise-cli: options, time limits and exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boot/Words.h"

// Exit codes (also listed by --help):
//     0  ')' confirmed the programming after the last byte; --list, --reset, --help, --version
//     0  --check: the file is sound Intel HEX
//     2  usage or bad input: bad arguments, a missing, empty, unreadable or damaged file (not
//        sound Intel HEX; a run refuses it unless --force is given), unknown target
//     3  the port cannot be opened or configured, or the HID device is present without access
//     4  the bootloader reported an error: '.' (CRC error), tab (identification error), or ')'
//        before the whole image was handed over
//     5  a wait ran out of time (the log line says which)
//     6  a write failed (the port or device went away)
//     7  a line of the record (--audit) could not be written; a station stops
//   128 + the signal's number: a signal that ends a process ended the run (the port is put back
//        first): 129 SIGHUP, 130 SIGINT (Ctrl+C), 131 SIGQUIT (Ctrl+\), 138 SIGUSR1,
//        140 SIGUSR2, 142 SIGALRM, 143 SIGTERM; and 141 when standard output or standard error
//        could not be written (SIGPIPE itself is ignored)
enum CliExit : int {
  kExitOk = 0,
  kExitUsage = 2,
  kExitPort = 3,
  kExitBootloader = 4,
  kExitTimeout = 5,
  kExitWrite = 6,
  kExitRecord = 7,
  kExitInterrupted = 130,
};

// The signals that end a run, by their numbers on Linux (the exit code is 128 + the number). On
// Windows Ctrl+C counts as SIGINT and closing the console as SIGHUP.
enum CliSignal : int {
  kCliSigHup = 1,
  kCliSigInt = 2,
  kCliSigQuit = 3,
  kCliSigUsr1 = 10,
  kCliSigUsr2 = 12,
  kCliSigPipe = 13,  // not the signal: a write to standard output or standard error failed
  kCliSigAlrm = 14,
  kCliSigTerm = 15,
};

// Every wait has a limit, in seconds.
struct CliTimeouts {
  double identification = 10;  // from the configured port / the accepted HID device
  double readiness = 10;       // ':' after the answer or entry of a v1.0-v2.2 bootloader
  double entry = 10;           // '/' after the entry sequence of a v3.0/v4.0 bootloader
  double completion = 30;      // ')' after the last byte; also a port that takes nothing more
  double hidAppearance = 30;   // --hid: the controller showing up on USB
};

struct CliOptions {
  std::string port;                      // --port: name or path (the first, when given more than once)
  std::vector<std::string> ports;        // every --port, in the order given
  bool hid = false;                      // --hid
  bool allHid = false;                   // --all: every matching USB controller
  std::vector<std::string> serials;      // --serial: the USB controllers with these serial numbers
  bool json = false;                     // --json: events on standard output
  std::string audit;                     // --audit: the record file a line is appended to per run
  bool repeat = false;                   // --repeat: a station, one unit after another
  uint64_t count = 0;                    // --count: at most this many units (0: no limit)
  // --hold-off: after a unit, announcements within this many seconds are the programmed unit
  // restarting, not a new one: they are logged and not answered.
  double holdOff = 3;
  kw::Target target = kw::Target::None;  // --target, or suggested by the file name
  unsigned language = kRussian;
  bool list = false;
  bool reset = false;
  bool force = false;  // --force: program a damaged file anyway
  std::string file;
  CliTimeouts timeouts;
};

struct CliParseResult {
  enum class Action { Run, List, Check, Print, Fail } action = Action::Fail;
  CliOptions options;
  std::string text;  // Print: what goes to standard output; Fail: the one line that says why
  const char* printed = "";  // Print: "help" or "version"
  int exitCode = kExitUsage;
};

// The language of the messages as the locale asks for it: the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty decides; Russian when it starts with "ru", English otherwise.
// Null or empty values count as unset.
unsigned CliLanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang);
// The same from this process's environment.
unsigned CliLanguageFromEnvironment();

// Parses the arguments (args[0] is the program). Texts come in the language given by --lang,
// otherwise in defaultLanguage.
CliParseResult ParseCliArguments(const std::vector<std::string>& args,
                                 unsigned defaultLanguage = CliLanguageFromEnvironment());
