// The Intel HEX check of a firmware file: every fault with its line, sound files in their
// variants, and the log line both front ends show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "image/HexCheckText.h"
#include "image/IntelHex.h"
#include "support/HexText.h"

namespace {

using kwtest::HexImage;
using kwtest::HexRecord;

// Hands the text's bytes to the checker as raw data, so NUL, DEL or Ctrl-Z bytes reach it
// unchanged; an empty string gives size 0, which is the empty-file case below.
HexCheck Check(const std::string& text) {
  return CheckIntelHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Language 0 gives the Russian line and 1 the English one, as the last test shows.
std::string Line(const HexCheck& c, unsigned language) {
  return HexCheckLine(c, language);
}

// The end-of-file record: byte count 00, address 0000, type 01, checksum FF (the two's complement
// of the sum 01). The cases append it wherever a sound ending is wanted.
const std::string kEnd = ":00000001FF";
// Three data bytes at 0030 (checksum 1E).
const std::string kData = ":0300300002337A1E";

// The pieces of text between separators (an empty one after a final separator), and back.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1) {
    pieces.push_back(text.substr(from, at - from));
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

std::string Join(const std::vector<std::string>& pieces, char separator) {
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The separator goes before every piece but the first, so Join(Split(t, c), c) gives back t
    // exactly.
    if (i > 0) text += separator;
    text += pieces[i];
  }
  return text;
}

// HexImage(40) with the checksum of line 17 raised by one.
std::string WithBadChecksumOnLine17(uint32_t& expected) {
  std::vector<std::string> lines = Split(HexImage(40), '\n');
  std::string& line = lines[16];
  // The two hex digits before the CR are the sound checksum, which is handed back as the value the
  // checker must call expected.
  expected = static_cast<uint32_t>(std::stoul(line.substr(line.size() - 3, 2), nullptr, 16));
  char raised[3];
  // The mask keeps it a byte, so FF becomes 00. A buffer of 3 holds two digits and the terminating
  // NUL.
  std::snprintf(raised, sizeof raised, "%02X", (expected + 1) & 0xFF);
  // The CR is put back, so the checksum is the only thing changed and no earlier fault can be
  // reported instead.
  line = line.substr(0, line.size() - 3) + raised + "\r";
  return Join(lines, '\n');
}

}  // namespace

TEST(IntelHex, FirstFaultWithItsLine) {
  uint32_t line17Checksum = 0;
  const std::string line17 = WithBadChecksumOnLine17(line17Checksum);
  struct Case {
    const char* name;
    std::string text;
    HexFault fault;
    // Lines count from 1. A missing end record is reported on the line after the last one: kData
    // alone, with no line end, gives 2.
    uint32_t line;
    // The value the record called for. For ByteCount this is the count the line's digits hold:
    // ":04" over three data bytes expects 3 and finds 4.
    uint32_t expected;
    // The value actually met. For BadCharacter this is the character, for UnknownType the type,
    // and for Overlap the lowest address written twice. For example, 0x10 to 0x1F then 0x18 to
    // 0x27 clash first at 0x18, whichever record comes first.
    uint32_t found;
  } cases[] = {
      {"no colon", "0300300002337A1E\n" + kEnd, HexFault::NoColon, 1, 0, 0},
      {"empty line among records", kData + "\r\n\r\n" + kEnd + "\r\n", HexFault::NoColon, 2, 0, 0},
      {"binary file", std::string("\x7F" "ELF\x02\x01\x01", 7), HexFault::NoColon, 1, 0, 0},
      {"letter that is no digit", ":03003000G2337A1E\n" + kEnd, HexFault::BadCharacter, 1, 0, 'G'},
      {"trailing blank", kData + "\n" + kEnd + " \n", HexFault::BadCharacter, 2, 0, ' '},
      {"lone CR between records", kData + "\r" + kEnd, HexFault::BadCharacter, 1, 0, '\r'},
      {"odd digit count", kData + "\n:00000001F\n", HexFault::OddDigits, 2, 0, 0},
      {"record too short", ":00000001\n", HexFault::ShortRecord, 1, 0, 0},
      {"byte count above the line", ":0400300002337A1E\n" + kEnd, HexFault::ByteCount, 1, 3, 4},
      {"byte count below the line", ":0200300002337A1E\n" + kEnd, HexFault::ByteCount, 1, 3, 2},
      {"checksum", ":0300300002337A1F\n" + kEnd, HexFault::Checksum, 1, 0x1E, 0x1F},
      {"checksum on line 17", line17, HexFault::Checksum, 17, line17Checksum, (line17Checksum + 1) & 0xFF},
      {"record type 06", ":00000006FA\n" + kEnd, HexFault::UnknownType, 1, 0, 6},
      {"extended linear address of one byte", ":0100000401FA\n" + kEnd, HexFault::TypeLength, 1, 2, 1},
      {"end record carrying data", ":0100000100FE\n", HexFault::TypeLength, 1, 0, 1},
      {"no end record", HexImage(3, false), HexFault::NoEndRecord, 4, 0, 0},
      {"no end record, no final line end", kData, HexFault::NoEndRecord, 2, 0, 0},
      {"empty file", "", HexFault::NoEndRecord, 1, 0, 0},
      {"second end record", kEnd + "\r\n\r\n" + kEnd + "\r\n", HexFault::AfterEnd, 3, 0, 0},
      {"records after the end", HexImage(2) + kData + "\r\n", HexFault::AfterEnd, 4, 0, 0},
      {"Ctrl-Z after the end", kEnd + "\r\n\x1A", HexFault::AfterEnd, 2, 0, 0},
      // Nothing to write: the bootloader would erase the controller and leave it empty.
      {"end record only", kEnd + "\n", HexFault::NoData, 1, 0, 0},
      {"addresses and empty data records only",
       ":020000040800F2\n:00001000F0\n:0400000508000000EF\n" + kEnd + "\r\n\r\n", HexFault::NoData, 4, 0, 0},
      {"same record twice", kData + "\n" + kData + "\n" + kEnd, HexFault::Overlap, 2, 0, 0x30},
      {"partly the same bytes", HexRecord(0, 0x10, std::string(16, 1)) + "\n" +
                                    HexRecord(0, 0x18, std::string(16, 2)) + "\n" + kEnd,
       HexFault::Overlap, 2, 0, 0x18},
      {"below an earlier record", HexRecord(0, 0x18, std::string(16, 1)) + "\n" +
                                      HexRecord(0, 0x10, std::string(16, 2)) + "\n" + kEnd,
       HexFault::Overlap, 2, 0, 0x18},
      // Segment 1000 is linear 10000; linear base 0001 is the same place.
      {"segment and linear base meet", ":020000021000EC\n" + HexRecord(0, 0x20, "ab") + "\n" +
                                           ":020000040001F9\n" + HexRecord(0, 0x21, "c") + "\n" + kEnd,
       HexFault::Overlap, 4, 0, 0x10021},
      // A record at the end of a segment wraps to its start.
      {"segment wrap", ":020000021000EC\n" + HexRecord(0, 0xFFF8, std::string(16, 7)) + "\n" +
                           HexRecord(0, 0x0004, "x") + "\n" + kEnd,
       HexFault::Overlap, 3, 0, 0x10004},
  };
  // Blank lines are faults (NoColon) only before the end record. After it they pass, and a second
  // end record is AfterEnd on its own line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HexCheck r = Check(c.text);
    EXPECT_EQ(r.fault, c.fault);
    // A set fault must make ok() false.
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.expected, c.expected);
    EXPECT_EQ(r.found, c.found);
  }
}

// A lone CR passes only as the very last character. Between records it is a bad character on the
// line before it.
TEST(IntelHex, SoundFilesAndTheirSummary) {
  const std::string crlf = kData + "\r\n" + kEnd + "\r\n";
  // Lower-casing the whole HexImage(5) shows hex digits are taken in either case. HexImage(5) has
  // five 16-byte records from address 0 plus the end record, hence 6 records, 80 bytes, 0 to 79.
  std::string lower = HexImage(5);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  // Written top down, with a gap, then start address records and blank lines after the end.
  const std::string unordered = HexRecord(0, 0x100, std::string(4, 1)) + "\n" + HexRecord(0, 0x0, std::string(16, 2)) +
                               "\n" + HexRecord(0, 0x10, std::string(16, 3)) + "\n:0400000300001234B3\n" +
                               ":0400000508000000EF\n" + kEnd + "\n\n\r\n";
  // records counts every record, including address, start-address and end records, while dataBytes
  // counts only data-record bytes. In the unordered case, 4+16+16 = 36 bytes in 6 records,
  // spanning 0 to 0x103.
  struct Case {
    const char* name;
    std::string text;
    uint32_t records;
    uint32_t dataBytes;
    uint32_t lowest;
    uint32_t highest;
  } cases[] = {
      {"CR LF", crlf, 2, 3, 0x30, 0x32},
      {"LF", kData + "\n" + kEnd + "\n", 2, 3, 0x30, 0x32},
      {"no final line end", kData + "\r\n" + kEnd, 2, 3, 0x30, 0x32},
      {"final lone CR", kData + "\r\n" + kEnd + "\r", 2, 3, 0x30, 0x32},
      {"lower case", lower, 6, 80, 0, 79},
      {"extended segment address", ":020000021000EC\n" + HexRecord(0, 0x20, "ab") + "\n" + kEnd, 3, 2, 0x10020, 0x10021},
      {"extended linear address", ":020000040800F2\n" + HexRecord(0, 0x0, std::string(16, 9)) + "\n" + kEnd, 3, 16,
       0x08000000, 0x0800000F},
      {"out of order, start addresses", unordered, 6, 36, 0, 0x103},
      // Touching is not overlapping, whichever comes first.
      {"adjacent, the higher first", HexRecord(0, 0x10, std::string(16, 1)) + "\n" +
                                         HexRecord(0, 0x00, std::string(16, 2)) + "\n" + kEnd, 3, 32, 0, 0x1F},
      {"adjacent, the lower first", HexRecord(0, 0x00, std::string(16, 1)) + "\n" +
                                        HexRecord(0, 0x10, std::string(16, 2)) + "\n" + kEnd, 3, 32, 0, 0x1F},
      {"segment wrap without a clash", ":020000021000EC\n" + HexRecord(0, 0xFFF8, std::string(16, 7)) + "\n" + kEnd, 3, 16,
       0x10000, 0x1FFFF},
  };
  // On a fault the counts mean nothing, so the case stops, printing the fault's number and line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HexCheck r = Check(c.text);
    ASSERT_TRUE(r.ok()) << static_cast<int>(r.fault) << " on line " << r.line;
    EXPECT_EQ(r.records, c.records);
    EXPECT_EQ(r.dataBytes, c.dataBytes);
    EXPECT_EQ(r.lowest, c.lowest);
    EXPECT_EQ(r.highest, c.highest);
  }
}

// A file of 1 MiB: 16 extended linear address records carry it past 64 KiB; written once more
// at its very end, an early address is found.
TEST(IntelHex, OneMebibyteFile) {
  // A 16-byte record line with CR LF is 45 characters, so 1048576 / 45 gives 23301 records. The
  // base and end records carry the text past 1 MiB, which the next assertion confirms.
  const int records = (1 << 20) / 45;
  const std::string image = HexImage(records);
  ASSERT_GE(image.size(), size_t{1} << 20);
  const HexCheck r = Check(image);
  ASSERT_TRUE(r.ok()) << static_cast<int>(r.fault) << " on line " << r.line;
  // (23301 * 16 - 1) >> 16 = 372815 >> 16 = 5: the 64 KiB boundaries crossed below the highest
  // address, each needing one extended linear address record.
  const uint32_t bases = static_cast<uint32_t>(records * 16 - 1) >> 16;
  // 23301 data records + 5 base records + 1 end record = 23307.
  EXPECT_EQ(r.records, static_cast<uint32_t>(records) + bases + 1);
  EXPECT_EQ(r.dataBytes, static_cast<uint32_t>(records) * 16);
  EXPECT_EQ(r.lowest, 0u);
  // 23301 * 16 - 1 = 372815 = 0x5B04F.
  EXPECT_EQ(r.highest, static_cast<uint32_t>(records) * 16 - 1);

  // Without the end record, so more records can follow. The base record set back to 0000 makes
  // 0x1230 land in the first, already written 64 KiB.
  std::string again = HexImage(records, false);
  again += ":020000040000FA\r\n" + HexRecord(0, 0x1230, "z") + "\r\n" + kEnd + "\r\n";
  const HexCheck clash = Check(again);
  EXPECT_EQ(clash.fault, HexFault::Overlap);
  EXPECT_EQ(clash.found, 0x1230u);
  // The base record is line records + bases + 1, and the clashing record is the one after it.
  EXPECT_EQ(clash.line, static_cast<uint32_t>(records) + bases + 2);
}

TEST(IntelHex, LogLineInBothLanguages) {
  // Only the summary fields are set. With 0 data bytes the line leaves out the address range.
  auto sound = [](uint32_t records, uint32_t bytes, uint32_t lowest, uint32_t highest) {
    HexCheck c;
    c.records = records;
    c.dataBytes = bytes;
    c.lowest = lowest;
    c.highest = highest;
    return c;
  };
  // The line is fixed at 17. type matters only to TypeLength, whose message names the record type.
  auto fault = [](HexFault kind, uint32_t expected, uint32_t found, uint8_t type = 0) {
    HexCheck c;
    c.fault = kind;
    c.line = 17;
    c.expected = expected;
    c.found = found;
    c.type = type;
    return c;
  };
  // Russian groups thousands with a no-break space and English with commas. Addresses take 4 hex
  // digits while the highest fits in 16 bits, else 8 (0x59FF gives 0000-59FF; 0x12D786 gives
  // 00000100-0012D786). A printable bad character is quoted, while a space is shown as byte 20.
  // The Russian noun form follows the number: 1 and 21 take one form, 3 and 22 another, 112 a
  // third.
  struct Case {
    HexCheck check;
    const char* ru;
    const char* en;
  } cases[] = {
      {sound(1442, 23040, 0, 0x59FF), " Файл проверен: 1\u00A0442 записи, 23\u00A0040 байт данных, 0000-59FF",
       " File checked: 1,442 records, 23,040 data bytes, 0000-59FF"},
      {sound(1, 0, 0, 0), " Файл проверен: 1 запись, 0 байт данных", " File checked: 1 record, 0 data bytes"},
      {sound(21, 1, 0x08000000, 0x08000000), " Файл проверен: 21 запись, 1 байт данных, 08000000-08000000",
       " File checked: 21 records, 1 data byte, 08000000-08000000"},
      {sound(112, 1234567, 0x100, 0x12D786), " Файл проверен: 112 записей, 1\u00A0234\u00A0567 байт данных, 00000100-0012D786",
       " File checked: 112 records, 1,234,567 data bytes, 00000100-0012D786"},
      {sound(3, 22, 0, 21), " Файл проверен: 3 записи, 22 байта данных, 0000-0015",
       " File checked: 3 records, 22 data bytes, 0000-0015"},
      {fault(HexFault::Checksum, 0x3C, 0x3D), " Файл повреждён: строка 17, контрольная сумма: ожидалась 3C, найдена 3D",
       " File damaged: line 17, checksum 3C expected, 3D found"},
      {fault(HexFault::NoColon, 0, 0), " Файл повреждён: строка 17, запись не начинается с двоеточия",
       " File damaged: line 17, no colon at the start of the record"},
      {fault(HexFault::BadCharacter, 0, 'g'), " Файл повреждён: строка 17, 'g' — не шестнадцатеричная цифра",
       " File damaged: line 17, 'g' is not a hex digit"},
      {fault(HexFault::BadCharacter, 0, ' '), " Файл повреждён: строка 17, байт 20 — не шестнадцатеричная цифра",
       " File damaged: line 17, byte 20 is not a hex digit"},
      {fault(HexFault::OddDigits, 0, 0), " Файл повреждён: строка 17, нечётное число шестнадцатеричных цифр",
       " File damaged: line 17, odd number of hex digits"},
      {fault(HexFault::ShortRecord, 0, 0), " Файл повреждён: строка 17, запись слишком короткая",
       " File damaged: line 17, record too short"},
      {fault(HexFault::ByteCount, 0x10, 0x0F), " Файл повреждён: строка 17, длина записи: ожидалась 10, найдена 0F",
       " File damaged: line 17, byte count 10 expected, 0F found"},
      {fault(HexFault::UnknownType, 0, 6), " Файл повреждён: строка 17, неизвестный тип записи 06",
       " File damaged: line 17, unknown record type 06"},
      {fault(HexFault::TypeLength, 2, 1, 4), " Файл повреждён: строка 17, запись типа 04: длина ожидалась 02, найдена 01",
       " File damaged: line 17, record type 04: byte count 02 expected, 01 found"},
      {fault(HexFault::NoEndRecord, 0, 0), " Файл повреждён: строка 17, нет записи конца файла",
       " File damaged: line 17, no end-of-file record"},
      {fault(HexFault::AfterEnd, 0, 0), " Файл повреждён: строка 17, текст после записи конца файла",
       " File damaged: line 17, text after the end-of-file record"},
      {fault(HexFault::Overlap, 0, 0x30), " Файл повреждён: строка 17, адрес 0030 записан дважды",
       " File damaged: line 17, address 0030 written twice"},
      {fault(HexFault::Overlap, 0, 0x10021), " Файл повреждён: строка 17, адрес 00010021 записан дважды",
       " File damaged: line 17, address 00010021 written twice"},
      {fault(HexFault::NoData, 0, 0), " Файл повреждён: строка 17, нет данных", " File damaged: line 17, no data"},
  };
  // Each case is traced by its English line, since that one names the fault plainly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.en);
    EXPECT_EQ(Line(c.check, 0), c.ru);
    EXPECT_EQ(Line(c.check, 1), c.en);
  }
}
