// The window's class, its controls' IDs, its menu commands and its test seam: shared by the
// window and the Windows test driver, which finds everything by these numbers.
#pragma once

namespace kwwin {

inline constexpr wchar_t kWindowClass[] = L"KilnwiseForm1";

enum ControlNumber : int {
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

enum MenuNumber : int {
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

// Each control and command by its name in the window.
struct Named {
  const char* name;
  int id;
};
inline constexpr Named kNames[] = {
    {"Button1", kButton1},         {"Button2", kButton2},         {"RadioGroup1", kRadioGroup1},
    {"RadioButton1", kRadioButton1}, {"RadioButton2", kRadioButton2}, {"ComboBox1", kComboBox1},
    {"TxD", kTxD},                 {"StaticText1", kStaticText1}, {"Messages", kMessages},
    {"bbBR", kBbBR},               {"Label1", kLabel1},           {"CGauge", kCGauge},
    {"StatusLine", kStatusLine},   {"File1", kFile1},             {"Open1", kOpen1},
    {"Exit1", kExit1},             {"Action1", kAction1},         {"Programm1", kProgramm1},
    {"Reset1", kReset1},           {"Language1", kLanguage1},     {"Russian1", kRussian1},
    {"English1", kEnglish1},       {"Help1", kHelp1},             {"About1", kAbout1}};

inline const char* NameOf(int id) {
  for (const Named& n : kNames) {
    if (n.id == id) return n.name;
  }
  return "?";
}

// The test seam: WM_COPYDATA requests the window takes only when it was started with the
// environment variable KILNWISE_TEST_SEAM set to a number other than 0; the window then carries
// that number as its property kSeamProperty, so that a driver finds its own window among
// others. The data is a UTF-16 string without its end.
inline constexpr wchar_t kSeamVariable[] = L"KILNWISE_TEST_SEAM";
inline constexpr wchar_t kSeamProperty[] = L"KilnwiseTestSeam";
enum SeamRequest : unsigned {
  kSeamNextFile = 0x4B570001,   // the file the next load takes instead of asking with the dialog
  kSeamDumpState = 0x4B570002,  // write what the window shows, in UTF-8 lines, to this file
  kSeamRaise = 0x4B570003,      // raise an exception with this text in a handler
};

}  // namespace kwwin
