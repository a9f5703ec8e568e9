// The bilingual text tables. Every shown text is an entry chosen by Language at the moment of use.
#pragma once

#include <QString>
#include <cstddef>

#include "app/LinkState.h"

struct TextPair {
  const char16_t* ru;
  const char16_t* en;
};

extern const TextPair PortStateTexts[6];
extern const TextPair HidOpenedText[1];
extern const TextPair FileTexts[6];
extern const TextPair TransferTexts[3];
extern const TextPair DeviceTexts[9];
extern const TextPair MenuTexts[9];
extern const TextPair FormTexts[9];
extern const TextPair AboutTexts[2];
extern const TextPair CancelTexts[1];
extern const TextPair HintTexts[8];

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
  kCheckQuestion,
  kCheckQuestionCaption,
  kCheckTextCount
};
extern const TextPair CheckTexts[kCheckTextCount];

// The entry's text in the given language (0 Russian, 1 English).
QString TextIn(const TextPair& entry, unsigned language);

// The entry's text in the current Language.
template <std::size_t N>
QString Txt(const TextPair (&table)[N], std::size_t entry) {
  return TextIn(table[entry], Language);
}
