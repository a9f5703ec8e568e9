// The bilingual text tables. Every shown text is an entry chosen by the language of the moment.
// Plain UTF-8, no toolkit: the window and the command line both read them.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

struct TextPair {
  const char* ru;
  const char* en;
};

// 0 Russian, 1 English: the column of every table.
inline constexpr unsigned kRussian = 0;
inline constexpr unsigned kEnglish = 1;

extern const TextPair PortStateTexts[6];
extern const TextPair HidOpenedText[1];
extern const TextPair FileTexts[7];
extern const TextPair TransferTexts[3];
extern const TextPair DeviceTexts[9];
extern const TextPair MenuTexts[9];
extern const TextPair FormTexts[9];
extern const TextPair AboutTexts[2];
extern const TextPair CancelTexts[1];
// What the session says of its own.
enum SessionText : std::size_t {
  kSessionEarlyCompletion,  // the bootloader's ')' came before the line could carry the image
  kSessionRestarted,        // the controller announced itself again during a transfer
  kSessionChooseTarget,     // programming asked for with no target chosen
  kSessionNoController,     // the reset asked for with no link open
  kSessionPortLost,         // the serial port stopped answering and was closed
  kSessionTextCount
};
extern const TextPair SessionTexts[kSessionTextCount];
extern const TextPair HintTexts[8];
// What a screen reader calls the controls that show no caption of their own: the byte counter
// and the progress bar.
extern const TextPair AccessibleTexts[2];

// The check of a loaded firmware file: its summary, its fault, and the question asked before a
// damaged file may go to a controller. Entries with %1, %2 ... are filled in by the caller.
enum CheckText : std::size_t {
  kCheckSound,            // the summary: %1 records, %2 data bytes, %3 the address range or ""
  kCheckRecordsOne,       // plural forms of %1 records (one, few, many)
  kCheckRecordsFew,
  kCheckRecordsMany,
  kCheckBytesOne,         // plural forms of %1 data bytes
  kCheckBytesFew,
  kCheckBytesMany,
  kCheckDamaged,          // line %1, fault %2
  kCheckNoColon,
  kCheckBadCharacter,     // %1 the character
  kCheckBadByte,          // %1 the byte in hex
  kCheckOddDigits,
  kCheckShortRecord,
  kCheckByteCount,        // %1 expected, %2 found
  kCheckChecksum,         // %1 expected, %2 found
  kCheckUnknownType,      // %1 the type
  kCheckTypeLength,       // %1 the type, %2 expected, %3 found
  kCheckNoEndRecord,
  kCheckAfterEnd,
  kCheckOverlap,          // %1 the address
  kCheckNoData,
  kCheckQuestion,
  kCheckQuestionCaption,
  kCheckTextCount
};
extern const TextPair CheckTexts[kCheckTextCount];

// A stable name for an entry of the tables above, for output that programs read: the table's
// name and the entry's place in it ("device.4", "transfer.1"). Empty for any other text.
std::string TextKey(const TextPair* entry);
// The same over one more table of a front end's own (named prefix, count entries).
std::string TextKeyIn(const TextPair* entry, const TextPair* table, std::size_t count, const char* prefix);

// The entry's text in the given language.
std::string TextIn(const TextPair& entry, unsigned language);

// An entry of a table in the given language.
template <std::size_t N>
std::string Txt(const TextPair (&table)[N], std::size_t entry, unsigned language) {
  return TextIn(table[entry], language);
}

// pattern with %1 ... %9 replaced by the arguments, each exactly once, never read as a pattern
// itself. A '%' not followed by the number of a given argument stays as it is.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);
