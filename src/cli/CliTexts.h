// Texts that only the command line shows, in both languages, chosen by Language like every other
// table. Entries with %1, %2 ... are completed with FormatText.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/Texts.h"

enum CliText : std::size_t {
  kCliInterrupted,
  kCliTimeoutIdentification,
  kCliTimeoutReadiness,
  kCliTimeoutEntry,
  kCliTimeoutCompletion,
  kCliTimeoutHidAppearance,
  kCliTimeoutHidReport,
  kCliFileUnreadable,
  kCliFileEmpty,
  kCliPortMissing,
  kCliPortNotSerial,
  kCliPortNoAccess,
  kCliPortBusy,
  kCliPortNotConfigured,
  kCliPortGone,
  kCliHidNoAccess,
  kCliHidBusy,
  kCliHidWaiting,
  kCliResetSent,
  kCliResetNotSent,
  kCliUnknownOption,
  kCliUnknownTarget,
  kCliNoTarget,
  kCliUnknownLanguage,
  kCliNoLink,
  kCliTwoLinks,
  kCliNoFile,
  kCliTooManyFiles,
  kCliResetWithFile,
  kCliBadTimeLimit,
  kCliTryHelp,
  kCliListSerial,
  kCliListHid,
  kCliListNone,
  kCliListBusy,
  kCliListNoAccess,
  kCliProgressBytes,
  kCliProgressRate,
  kCliProgressLeft,
  kCliFileMissing,
  kCliFileNotRegular,
  kCliFileTooLarge,
  kCliFileNoAccess,
  kCliDashFileHint,
  kCliPortInUse,
  kCliPortCannotOpen,
  kCliListInUse,
  kCliHelp,  // --help, three pieces: what is before the options both systems share,
  kCliHelpCommonOptions,  // those options,
  kCliHelpEnd,  // and what follows them
  kCliTimeoutStalled,
  kCliMissingValue,
  kCliQuitByUser,
  kCliHungUp,
  kCliEndedBySignal,
  kCliOutputFailed,
  kCliConflict,
  kCliListTakesNoFile,
  kCliPortRelative,
  kCliNeedsHid,
  kCliGivenTwice,
  kCliSummaryHeader,  // the summary's column names, separated by tabs
  kCliResultOk,       // the summary's result words, one for each exit code
  kCliResultUsage,
  kCliResultPort,
  kCliResultBootloader,
  kCliResultTimeout,
  kCliResultWrite,
  kCliResultInterrupted,
  kCliAuditUnwritable,
  kCliAuditWriteFailed,
  kCliStationUnit,   // a station's line for each unit: %1 its number, %2 result, %3 bytes, %4 seconds
  kCliStationTotal,  // %1 units, %2 programmed, %3 not
  kCliBadCount,
  kCliCountNeedsRepeat,
  kCliHoldOffNeedsRepeat,
  kCliUnitRestarted,  // %1 the unit's number
  kCliResultRecord,
  kCliResultReset,
  kCliOptionTwice,
  kCliAuditIsFirmware,
  kCliPortBeyondLimit,  // %1 the port, %2 how many ports fit, %3 the open-file limit
  kCliTextCount
};

extern const TextPair CliTexts[kCliTextCount];

enum class FileOpenFailure;
namespace kw {
enum class OpenRefusal : uint8_t;
enum class Target;
}

// The log line (with %1 for the name) that says why a file or a port could not be opened.
CliText CliFileFailureText(FileOpenFailure failure);
CliText CliPortRefusalText(kw::OpenRefusal refusal);

// Whether the command line refuses a firmware file as loaded before it looks at its contents
// (not opened, empty, no room for it): true with the log line and its argument (the name as it
// is shown, escaped).
struct FirmwareLoad;
bool CliFileRefused(const FirmwareLoad& load, const std::string& path, CliText& text, std::string& argument);

// The summary's result for a controller's exit code, and the word that stands for it in the JSON
// events and the record ("ok", "timeout" ...), the same in every language.
CliText CliResultText(int exitCode);
const char* CliResultWord(int exitCode);
// The target as --target names it ("furnace", "console"), "-" for none.
const char* CliTargetWord(kw::Target target);

// The log line for a run ended by a signal (its number on Linux, see CliSignal; 0 for an
// interruption without one).
std::string CliSignalLine(int signal, unsigned language);
