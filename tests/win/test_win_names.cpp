// A firmware file's name as Windows reads a path: '\', '/' and a drive's ':' all end a folder.
#include <gtest/gtest.h>

#include "image/Firmware.h"

namespace {

TEST(FirmwareName, WindowsSeparators) {
  struct Case {
    const char* path;
    const char* base;
    SuggestedTarget target;
  } cases[] = {
      {"C:\\furn\\a.hex", "a.hex", SuggestedTarget::None},
      {"D:cons.hex", "cons.hex", SuggestedTarget::Console},
      {"/a\\b:furn.hex", "furn.hex", SuggestedTarget::Furnace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FirmwareBaseName(c.path), c.base);
    EXPECT_EQ(SuggestTarget(c.path), c.target);
  }
}

}  // namespace
