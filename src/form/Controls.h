// The window's controls and menu commands as one table: what each is, where it lies at 96 dpi,
// what it says in each language, its hint, what a screen reader calls it, its place in the tab
// order and its shortcut. Both windows create their widgets from this table.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "text/Texts.h"

namespace kw {

// Every control and menu item of the window, by the name it has in the layout it came from.
enum class ControlId {
  // controls
  Button2,       // "Загрузка": load a firmware file
  Button1,       // "Прошивка": program
  RadioGroup1,   // the frame around the target buttons
  RadioButton1,  // the console
  RadioButton2,  // the furnace
  ComboBox1,     // the port box
  TxD,           // the loaded file
  StaticText1,   // the byte counter
  Messages,      // the message log
  bbBR,          // reset the controller
  Label1,        // "Сообщения:"
  CGauge,        // the percentage bar
  StatusLine,    // the hint of the control under the pointer
  // menu headings
  File1,
  Action1,
  Language1,
  Help1,
  // menu commands
  Open1,
  Exit1,
  Programm1,
  Reset1,
  Russian1,
  English1,
  About1,
};

enum class ControlKind {
  Button,
  PictureButton,
  GroupBox,
  RadioButton,
  ComboBox,
  TextView,  // read-only, scrolls both ways
  Counter,
  Label,
  Gauge,
  StatusBar,
  MenuHeading,
  MenuCommand,
};

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  int right() const { return left + width; }
  int bottom() const { return top + height; }
  bool operator==(const Rect&) const = default;
};

// A key with its modifiers, as a window reports it: the key is an upper-case letter or digit,
// or one of the named keys below.
struct KeyChord {
  enum Key : char32_t { Escape = 0x1B, Enter = 0x0D, Tab = 0x09, Delete = 0x7F };
  char32_t key = 0;
  bool ctrl = false, shift = false, alt = false;
  bool operator==(const KeyChord&) const = default;
};

struct ControlSpec {
  ControlId id;
  const char* name;  // the control's name, as tests and accessibility tools see it
  ControlKind kind;
  Rect at96;  // in the client area at 96 dpi; empty for menu items
  // Keeps its right distance to the window's edge when the window is resized, so grows with it.
  bool stretches;
  int tabIndex;  // -1: takes no focus through Tab
  // What it says at start (the form description's text), then after a language switch the
  // entry of caption; null caption: it keeps the start text in both languages.
  const char* startText;
  const TextPair* caption;
  const TextPair* hint;            // null: none
  const TextPair* accessibleName;  // null: its caption names it
  const char* shortcut;            // "Ctrl+O"; null: none
  ControlId heading;               // a menu command's heading (itself for anything else)
  bool startEnabled;
  bool startChecked;
};

// The file-open dialog's choices: a name, and the patterns it lists separated by ';'. The first
// is chosen when the dialog opens; a name typed without an extension gets kFirmwareExtension.
struct FileFilter {
  const char* name;
  const char* patterns;
};
inline constexpr FileFilter kFirmwareFilters[] = {{"INTEL HEX", "cons*.hex;furn*.hex"}, {"All files", "*.*"}};
inline constexpr const char* kFirmwareExtension = "hex";

// The client area at 96 dpi, the status line inside it along the bottom edge.
inline constexpr int kClientWidth = 501;
inline constexpr int kClientHeight = 440;
inline constexpr int kStatusHeight = 19;

// Every control and menu item; the controls first, then each heading followed by its commands.
std::span<const ControlSpec> Controls();
const ControlSpec& Spec(ControlId id);
// The focusable controls in tab order; the two target buttons are one stop.
std::span<const ControlId> TabOrder();
// The menu command a chord means wherever the focus is in the main window (the port box
// included), or none.
std::optional<ControlId> CommandForKey(const KeyChord& chord);
// The chord of a command's shortcut, or none.
std::optional<KeyChord> ShortcutOf(ControlId command);

// The port box's list as the window starts: "COM1" to "COM16", until its first drop-down.
std::vector<std::string> StartPortItems();

// A 96-dpi rectangle at another scale: its edges are scaled, not its size, so that controls
// that touch at 96 dpi still touch and never overlap.
Rect ScaleRect(const Rect& at96, unsigned dpi);
// Where a control lies at dpi in a client area clientWidth pixels wide.
Rect LaidOut(const ControlSpec& spec, unsigned dpi, int clientWidth);
int ScaleLength(int at96, unsigned dpi);

}  // namespace kw
