/*
 * Builds the one log line for a HexCheck. A damaged file gets its line number and a fault text
 * with the values the check found. A sound file gets its record and data-byte counts, each in the
 * plural form its number takes, plus its address range. Counts are grouped per language, and
 * values are written in uppercase hex.
 */
#include "image/HexCheckText.h"

#include <initializer_list>
#include <string_view>

#include "text/Texts.h"

namespace {

std::string Entry(CheckText entry, unsigned language) { return TextIn(CheckTexts[entry], language); }

std::string Fill(const std::string& pattern, std::initializer_list<std::string_view> args) {
  return FormatText(pattern, args);
}

std::string Decimal(uint32_t v) { return std::to_string(v); }

// Thousands grouped: "23,040" in English, "23 040" (with no-break spaces) in Russian.
std::string Grouped(uint32_t v, unsigned language) {
  const std::string digits = Decimal(v);
  // Language 1 gets ","; any other language gets a no-break space. For 23040 the digits are
  // "23040"; at i=2 three digits remain, so the separator goes there, giving "23,040".
  const char* separator = language == 1 ? "," : "\u00A0";
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

std::string Hex(uint32_t v, int width) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  // The do-while writes "0" for zero. Width only pads and never cuts: Hex(0x1A5, 2) gives "1A5".
  do {
    s.insert(s.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

std::string Address(uint32_t a) { return Hex(a, a > 0xFFFF ? 8 : 4); }

// The form of a count: 0 one, 1 few, 2 many (English uses one and many only).
int PluralForm(uint32_t n, unsigned language) {
  // In Russian, 21 takes form one (ones 1, tens 21) and 22 takes few, while 11 and 12 take many
  // because their tens fall in the exceptions.
  if (language == 1) return n == 1 ? 0 : 2;
  const uint32_t tens = n % 100, ones = n % 10;
  if (ones == 1 && tens != 11) return 0;
  if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) return 1;
  return 2;
}

std::string Counted(CheckText one, uint32_t n, unsigned language) {
  // The form is added to the "one" entry, so each count's entries must follow in the order one,
  // few, many; English never picks few.
  const auto entry = static_cast<CheckText>(one + static_cast<std::size_t>(PluralForm(n, language)));
  return Fill(Entry(entry, language), {Grouped(n, language)});
}

std::string Fault(const HexCheck& c, unsigned language) {
  auto text = [&](CheckText e, std::initializer_list<std::string_view> args = {}) {
    return Fill(Entry(e, language), args);
  };
  switch (c.fault) {
    case HexFault::None: break;
    case HexFault::NoColon: return text(kCheckNoColon);
    case HexFault::BadCharacter:
      // Only printable characters other than space are quoted as themselves; a space, a control
      // byte or a non-ASCII byte shows as two hex digits.
      if (c.found > 0x20 && c.found < 0x7F) return text(kCheckBadCharacter, {std::string(1, static_cast<char>(c.found))});
      return text(kCheckBadByte, {Hex(c.found, 2)});
    case HexFault::OddDigits: return text(kCheckOddDigits);
    case HexFault::ShortRecord: return text(kCheckShortRecord);
    case HexFault::ByteCount: return text(kCheckByteCount, {Hex(c.expected, 2), Hex(c.found, 2)});
    case HexFault::Checksum: return text(kCheckChecksum, {Hex(c.expected, 2), Hex(c.found, 2)});
    case HexFault::UnknownType: return text(kCheckUnknownType, {Hex(c.found, 2)});
    case HexFault::TypeLength:
      return text(kCheckTypeLength, {Hex(c.type, 2), Hex(c.expected, 2), Hex(c.found, 2)});
    case HexFault::NoEndRecord: return text(kCheckNoEndRecord);
    case HexFault::AfterEnd: return text(kCheckAfterEnd);
    case HexFault::Overlap: return text(kCheckOverlap, {Address(c.found)});
    case HexFault::NoData: return text(kCheckNoData);
  }
  // HexFault::None gives an empty fault text.
  return {};
}

}  // namespace

std::string HexCheckLine(const HexCheck& check, unsigned language) {
  if (!check.ok()) {
    return Fill(Entry(kCheckDamaged, language), {Decimal(check.line), Fault(check, language)});
  }
  std::string range;
  if (check.dataBytes != 0) {
    // Both ends share one width, chosen by highest: 0000-59FF, but 00001000-0001FFFF once highest
    // passes 0xFFFF.
    const int width = check.highest > 0xFFFF ? 8 : 4;
    range = ", " + Hex(check.lowest, width) + "-" + Hex(check.highest, width);
  }
  return Fill(Entry(kCheckSound, language),
              {Counted(kCheckRecordsOne, check.records, language),
               Counted(kCheckBytesOne, check.dataBytes, language), range});
}
