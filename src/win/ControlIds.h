// The window's class, its controls' IDs, its menu commands and its test seam: shared by the
// window and the Windows test driver, which finds everything by these numbers.
#pragma once

namespace kwwin {

inline constexpr wchar_t kWindowClass[] = L"KilnwiseForm1";

enum ControlId : int {
  kButton1 = 101,  // "Прошивка"
  kButton2 = 102,  // "Загрузка"
  kRadioGroup1 = 110,
  kRadioButton1 = 111,  // console
  kRadioButton2 = 112,  // furnace
  kComboBox1 = 120,
  kTxD = 130,
  kStaticText1 = 140,
  kMessages = 150,
  kBbBR = 160,
  kLabel1 = 170,
  kCGauge = 180,
  kStatusLine = 190,
};

enum MenuId : int {
  kFile1 = 1001,
  kOpen1 = 1002,
  kExit1 = 1003,
  kAction1 = 1010,
  kProgramm1 = 1011,
  kReset1 = 1012,
  kLanguage1 = 1020,
  kRussian1 = 1021,
  kEnglish1 = 1022,
  kHelp1 = 1030,
  kAbout1 = 1031,
};

// The test seam: WM_COPYDATA requests the window takes only when it was started with the
// environment variable KILNWISE_TEST_SEAM=1. The data is a UTF-16 string without its end.
enum SeamRequest : unsigned {
  kSeamNextFile = 0x4B570001,   // the file the next load takes instead of asking with the dialog
  kSeamDumpState = 0x4B570002,  // write what the window shows, in UTF-8 lines, to this file
};

}  // namespace kwwin
