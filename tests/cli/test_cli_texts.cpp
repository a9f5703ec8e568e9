// The command line's own texts and the words it writes for programs: a Russian text that lost its
// leading blank or a placeholder, two result words swapped, a control character let into a JSON
// string, each fails here by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <string>
#include <vector>

#include "cli/CliJson.h"
#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "support/TextParts.h"

namespace {

std::string Quoted(const char* s) { return std::string("'") + s + "'"; }

// Every entry reads alike in both languages where a reader or a program relies on its shape: the
// same leading blanks (a log line begins with one behind its time stamp, a list line with two, an
// argument error with none), the same line end, and the same placeholders, as often (a missing
// one prints a literal "%2" or loses a value).
TEST(CliTexts, BothLanguagesHaveTheSameShape) {
  auto leadingBlanks = [](const std::string& s) { return s.find_first_not_of(' '); };
  auto endsLine = [](const std::string& s) { return !s.empty() && s.back() == '\n'; };
  const auto placeholders = kwtest::Placeholders;
  for (std::size_t i = 0; i < kCliTextCount; ++i) {
    const std::string ru = CliTexts[i].ru;
    const std::string en = CliTexts[i].en;
    SCOPED_TRACE("entry " + std::to_string(i) + ": " + Quoted(CliTexts[i].ru) + " / " + Quoted(CliTexts[i].en));
    EXPECT_FALSE(ru.empty());
    EXPECT_FALSE(en.empty());
    EXPECT_EQ(leadingBlanks(ru), leadingBlanks(en));
    EXPECT_EQ(endsLine(ru), endsLine(en));
    EXPECT_EQ(placeholders(ru), placeholders(en));
  }
}

// The result each exit code stands for: the words of the summary and the station's unit lines in
// each language, and the word of the events and the record, the same in every language.
TEST(CliTexts, ResultWordForEachExitCode) {
  struct Case {
    int exitCode;
    const char* ru;
    const char* en;
    const char* word;
  } cases[] = {
      {kExitOk, "прошит", "programmed", "ok"},
      {kExitUsage, "неверный ввод", "bad input", "bad-input"},
      {kExitPort, "порт недоступен", "port unavailable", "port"},
      {kExitBootloader, "ошибка загрузчика", "bootloader error", "bootloader-error"},
      {kExitTimeout, "тайм-аут", "time-out", "timeout"},
      {kExitWrite, "ошибка записи", "write failed", "write-failed"},
      {kExitRecord, "не записано в журнал", "not recorded", "record-failed"},
      {128 + SIGINT, "прервано", "interrupted", "interrupted"},
      {128 + SIGTERM, "прервано", "interrupted", "interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("exit code " + std::to_string(c.exitCode));
    const CliText text = CliResultText(c.exitCode);
    EXPECT_STREQ(CliTexts[text].ru, c.ru);
    EXPECT_STREQ(CliTexts[text].en, c.en);
    EXPECT_STREQ(CliResultWord(c.exitCode), c.word);
  }
  // A reset has its own word in the summary (and "reset" in the events and the record).
  EXPECT_STREQ(CliTexts[kCliResultReset].ru, "сброшен");
  EXPECT_STREQ(CliTexts[kCliResultReset].en, "reset");
}

// The lines the command-line and production-line guides quote, as the program words them in
// English: an operator looks them up there.
TEST(CliTexts, LinesTheGuidesQuote) {
  struct Case {
    CliText entry;
    std::initializer_list<std::string_view> values;
    const char* expected;  // whole, or the start of a longer line
  } cases[] = {
      {kCliStationUnit, {"7", "programmed", "23040", "26.9"}, " Unit 7: programmed, 23040 bytes, 26.9 s"},
      {kCliStationTotal, {"12", "11", "1"}, " Units: 12, programmed: 11, not programmed: 1"},
      {kCliUnitRestarted, {"7"}, " Unit 7 restarted"},
      {kCliTimeoutStalled, {"30"}, " Time-out: the port has taken no data for 30 s"},
      {kCliPortBusy, {"COM3"}, " Port COM3 is busy: another program holds it"},
      {kCliPortNoAccess, {"ttyUSB0"}, " No access to port"},
      {kCliHidNoAccess, {"/dev/hidraw0", "Kiln", "KW0001"}, " No access to HID device"},
  };
  for (const Case& c : cases) {
    const std::string line = FormatText(CliTexts[c.entry].en, c.values);
    EXPECT_EQ(line.rfind(c.expected, 0), 0u) << "entry " << c.entry << ": '" << line << "'";
  }
  // The summary's columns, as the production-line guide shows them.
  EXPECT_STREQ(CliTexts[kCliSummaryHeader].en, "controller\ttarget\tbootloader\tresult\tbytes\ttime");
}

// Every control character, not only the usual few, comes out escaped: a raw one is not JSON, and
// a reader's parser refuses the whole line.
TEST(CliJson, EveryControlCharacterIsEscaped) {
  for (int c = 0x00; c <= 0x1F; ++c) {
    char expected[8];
    switch (c) {
      case '\n': std::snprintf(expected, sizeof expected, "\\n"); break;
      case '\r': std::snprintf(expected, sizeof expected, "\\r"); break;
      case '\t': std::snprintf(expected, sizeof expected, "\\t"); break;
      default: std::snprintf(expected, sizeof expected, "\\u%04x", static_cast<unsigned>(c));
    }
    SCOPED_TRACE("character " + std::to_string(c));
    EXPECT_EQ(JsonString(std::string("a") + static_cast<char>(c) + "b"), std::string("\"a") + expected + "b\"");
  }
  EXPECT_EQ(JsonString(" ~"), "\" ~\"");  // the first and last printable ones stay as they are
}

}  // namespace
