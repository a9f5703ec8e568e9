// Names shown in the log: nothing in a name may split, colour or forge a line.
#include <gtest/gtest.h>

#include <string>

#include "text/EscapeControls.h"
#include "text/EscapeControls.h"

namespace {

TEST(EscapeControls, ControlCharactersBecomeVisible) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain name", "furn_12.hex", "furn_12.hex"},
      {"blanks and punctuation stay", "my file (2).hex", "my file (2).hex"},
      {"Cyrillic and other letters stay", "печь_прошивка.hex", "печь_прошивка.hex"},
      {"CR, LF and tab", "a\rb\nc\td", "a\\rb\\nc\\td"},
      {"forged completion line", "x.hex\r12:00:00 Furnace programming completed",
       "x.hex\\r12:00:00 Furnace programming completed"},
      {"clear screen", "\x1b[2Jfurn.hex", "\\x1b[2Jfurn.hex"},
      {"window title, ended by BEL", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"NUL, other C0 and DEL", std::string("a\0b\x01\x1f\x7f", 6), "a\\x00b\\x01\\x1f\\x7f"},
      {"C1 CSI as UTF-8", "a\xc2\x9b" "31mb", "a\\u009b31mb"},
      {"lone byte that is not UTF-8", "a\x9b" "31m\xff", "a\\x9b31m\\xff"},
      {"truncated and overlong sequences", "\xe2\x80 \xc0\xaf", "\\xe2\\x80 \\xc0\\xaf"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"right-to-left override", "gpj.\u202eexe.hex", "gpj.\\u202eexe.hex"},
      {"a Windows path keeps its backslashes", "C:\\firmware\\furn_x.hex", "C:\\firmware\\furn_x.hex"},
      {"a UNC path too", "\\\\bench\\share\\f.hex", "\\\\bench\\share\\f.hex"},
      {"four-byte character stays", "\xf0\x9f\x94\xa5.hex", "\xf0\x9f\x94\xa5.hex"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = kw::EscapeControls(c.in);
    EXPECT_EQ(got, c.out);
    // The byte check runs even when the comparison fails. It allows bytes above 0x7F, so UTF-8
    // letters pass, but no C0 byte and no DEL may remain.
    for (unsigned char b : got) EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "control byte left";
  }
}

}  // namespace
