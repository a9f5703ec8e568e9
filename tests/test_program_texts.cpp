// What both windows show of the same data, from the text layer: the firmware view in the line
// breaks a Windows edit control needs, the About text and the version record's value, the log's
// time stamp, and the conversion between UTF-8 and UTF-16.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "support/TempDir.h"
#include "text/FirmwareView.h"
#include "text/LogLine.h"
#include "text/ProgramInfo.h"
#include "text/Utf.h"

TEST(FirmwareViewText, WindowsLineBreaksEveryWhereALineEnds) {
  const uint8_t bytes[] = {':', '0', '\r', '\n', 'A', '\r', 'B', '\n', 0x00, 0xE9};
  EXPECT_EQ(kw::FirmwareViewText(bytes, sizeof bytes, u"\r\n"), u":0\r\nA\r\nB\r\n.\u00E9");
  // A long line is broken with the same break, and no byte is lost.
  const std::string line(5000, 'x');
  const std::u16string view = kw::FirmwareViewText(reinterpret_cast<const uint8_t*>(line.data()), 5000, u"\r\n");
  EXPECT_EQ(view.size(), 5002u);
  EXPECT_EQ(view.substr(4096, 2), u"\r\n");
}

TEST(ProgramInfo, AboutTextAndVersionRecord) {
  const std::string en = kw::AboutText(1);
  EXPECT_EQ(en.rfind("'Kilnwise' allows programming of furnace and console controllers.\nVersion: 2.33.\n\n", 0), 0u) << en;
  EXPECT_NE(en.find("\t\te-mail: "), std::string::npos);
  EXPECT_EQ(kw::AboutText(0).rfind("Программа 'Kilnwise' позволяет программировать контроллеры печи и пульта.\nВерсия: 2.33.\n\n", 0), 0u);
  EXPECT_EQ(kw::VersionRecordValue(), "2_33");
}

// One conversion between UTF-8 and UTF-16 for every window: both ways whole, and what is no
// UTF-8 or no UTF-16 (a byte out of place, a code point past U+10FFFF, a lone surrogate)
// becomes U+FFFD instead of vanishing or being carried on broken.
TEST(Utf, BothWaysAndWhatIsMalformed) {
  const std::string text = "COM3 \xD0\xBF\xD0\xB5\xD1\x87\xD0\xB8 \xF0\x9F\x94\xA5";  // "COM3 печи 🔥"
  EXPECT_EQ(kw::Utf16Of(text), u"COM3 печи \U0001F525");
  EXPECT_EQ(kw::Utf8Of(kw::Utf16Of(text)), text);
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } malformed[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // U+110000
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xD0", u"\uFFFD"},                                // cut short
  };
  for (const Case& c : malformed) EXPECT_EQ(kw::Utf16Of(c.utf8), c.utf16);
  const char16_t loneHigh[] = {0xD800, u'x'}, loneLow[] = {u'x', 0xDC00};
  EXPECT_EQ(kw::Utf8Of(std::u16string_view(loneHigh, 2)), "\xEF\xBF\xBDx");
  EXPECT_EQ(kw::Utf8Of(std::u16string_view(loneLow, 2)), "x\xEF\xBF\xBD");
  // A USB device's name comes as code points: the last character, then none at all.
  EXPECT_EQ(kw::Utf8OfCodePoints(U"\U0010FFFF"), "\xF4\x8F\xBF\xBF");
  const char32_t beyond[] = {0x110000, 0xD800, U'k'};
  EXPECT_EQ(kw::Utf8OfCodePoints(std::u32string_view(beyond, 3)), "\xEF\xBF\xBD\xEF\xBF\xBDk");
}

// The log's stamp on POSIX systems is the time of day in the locale's own format: 24 hours in
// one, 12 with a mark in another (a locale made for the test, since a machine may have none
// installed).
TEST(LogTimeStamp, FollowsTheLocalesTimeFormat) {
  kwtest::TempDir dir;
  const std::string made = (dir.path() / "en_US.UTF-8").string();
  const std::string command = "localedef -i en_US -f UTF-8 " + made + " 2>&1";
  std::string output;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) output += buf;
    pclose(p);
  }
  ASSERT_TRUE(std::filesystem::exists(made)) << command << ":\n" << output;
  const std::string oldTz = std::getenv("TZ") ? std::getenv("TZ") : "";
  const std::string oldLocale = std::setlocale(LC_TIME, nullptr);
  setenv("TZ", "UTC", 1);
  tzset();
  setenv("LOCPATH", dir.path().c_str(), 1);
  const std::time_t afternoon = 15 * 3600 + 5 * 60 + 30;  // 15:05:30 on the first day of 1970
  ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
  EXPECT_EQ(LogTimeStamp(afternoon), "15:05:30");
  ASSERT_NE(std::setlocale(LC_TIME, "en_US.UTF-8"), nullptr);
  EXPECT_EQ(LogTimeStamp(afternoon), "03:05:30 PM");
  std::setlocale(LC_TIME, oldLocale.c_str());
  unsetenv("LOCPATH");
  if (oldTz.empty()) unsetenv("TZ"); else setenv("TZ", oldTz.c_str(), 1);
  tzset();
}
