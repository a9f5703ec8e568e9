// What both windows show of the same data, from the text layer: the firmware view in the line
// breaks a Windows edit control needs, the About text and the version record's value.
#include <gtest/gtest.h>

#include "text/FirmwareView.h"
#include "text/ProgramInfo.h"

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
