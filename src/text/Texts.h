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
extern const TextPair FileTexts[7];
extern const TextPair TransferTexts[3];
extern const TextPair DeviceTexts[9];
extern const TextPair MenuTexts[9];
extern const TextPair FormTexts[9];
extern const TextPair AboutTexts[2];
extern const TextPair CancelTexts[1];
extern const TextPair HintTexts[8];

// The entry's text in the given language (0 Russian, 1 English).
QString TextIn(const TextPair& entry, unsigned language);

// The entry's text in the current Language.
template <std::size_t N>
QString Txt(const TextPair (&table)[N], std::size_t entry) {
  return TextIn(table[entry], Language);
}
