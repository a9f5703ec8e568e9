/*
 * Keeps the window's controls and menu items as one constant table, built by two helpers that fill
 * each ControlSpec in field order, and answers lookups on it: a row by id, the tab order, a
 * command's chord and the command a chord means. Shortcuts are stored as text and parsed at each
 * lookup. Lengths and rectangles are scaled from 96 dpi to the nearest pixel, and LaidOut then
 * widens the stretching controls to the client width.
 */
#include "form/Controls.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace kw {
namespace {

using K = ControlKind;
using C = ControlId;

// A control: where it lies, its texts and its tab stop.
constexpr ControlSpec Ctl(C id, const char* name, K kind, Rect at, bool stretches, int tab, const char* start,
                          const TextPair* caption, const TextPair* hint, const TextPair* accessible,
                          bool enabled = true) {
  // Controls get no shortcut, are their own heading and start unchecked.
  return {id, name, kind, at, stretches, tab, start, caption, hint, accessible, nullptr, id, enabled, false};
}
// A menu heading or command.
constexpr ControlSpec Menu(C id, const char* name, C heading, const char* start, const TextPair* caption,
                           const char* shortcut = nullptr, bool enabled = true, bool checked = false) {
  // The kind follows from the heading: Open1 under File1 becomes a MenuCommand, File1 under itself
  // a MenuHeading. Menu items get an empty rectangle and tab index -1.
  return {id,      name,     id == heading ? K::MenuHeading : K::MenuCommand, {}, false, -1, start, caption, nullptr,
          nullptr, shortcut, heading,                                        enabled, checked};
}

// The layout at 96 dpi and the texts the window starts with (its form description's, Russian).
const ControlSpec kControls[] = {
    Ctl(C::Button2, "Button2", K::Button, {16, 32, 65, 25}, false, 0, "Загрузка", &FormTexts[3], &HintTexts[0], nullptr),
    Ctl(C::Button1, "Button1", K::Button, {88, 32, 89, 25}, false, 1, "Прошивка", &FormTexts[4], &HintTexts[1], nullptr,
        false),
    Ctl(C::RadioGroup1, "RadioGroup1", K::GroupBox, {288, 0, 198, 57}, true, -1, "Программировать контроллер",
        &FormTexts[0], nullptr, nullptr),
    Ctl(C::RadioButton1, "RadioButton1", K::RadioButton, {304, 16, 65, 17}, false, 2, "пульта", &FormTexts[1],
        &HintTexts[3], nullptr),
    Ctl(C::RadioButton2, "RadioButton2", K::RadioButton, {304, 32, 65, 17}, false, 2, "печи", &FormTexts[2],
        &HintTexts[4], nullptr),
    // The prompt it shows is the port box's own business (the form model's).
    Ctl(C::ComboBox1, "ComboBox1", K::ComboBox, {184, 34, 97, 21}, false, 3, "Выбор порта", nullptr, &HintTexts[2],
        &HintTexts[2]),
    Ctl(C::TxD, "TxD", K::TextView, {16, 64, 470, 129}, true, 4, "", nullptr, &HintTexts[5], &HintTexts[5]),
    Ctl(C::StaticText1, "StaticText1", K::Counter, {368, 199, 68, 17}, false, -1, "-1", nullptr, nullptr,
        &AccessibleTexts[0]),
    Ctl(C::Messages, "Messages", K::TextView, {16, 216, 470, 177}, true, 5, "", nullptr, &HintTexts[6], &HintTexts[6]),
    Ctl(C::bbBR, "bbBR", K::PictureButton, {148, 2, 29, 25}, false, 6, "", nullptr, &HintTexts[7], &HintTexts[7]),
    Ctl(C::Label1, "Label1", K::Label, {16, 203, 73, 13}, false, -1, "Сообщения:", &FormTexts[7], nullptr, nullptr),
    Ctl(C::CGauge, "CGauge", K::Gauge, {16, 398, 470, 21}, true, -1, "", nullptr, nullptr, &AccessibleTexts[1]),
    Ctl(C::StatusLine, "StatusLine", K::StatusBar, {0, 421, 501, 19}, true, -1, "", nullptr, nullptr, nullptr),

    Menu(C::File1, "File1", C::File1, "Файл", &MenuTexts[0]),
    Menu(C::Open1, "Open1", C::File1, "Открыть...", &MenuTexts[1], "Ctrl+O"),
    Menu(C::Exit1, "Exit1", C::File1, "Выход", &MenuTexts[2], "Ctrl+X"),
    Menu(C::Action1, "Action1", C::Action1, "Действие", &MenuTexts[3]),
    // Starts as "Прошить", which no table holds; a language switch shows the table's entry.
    Menu(C::Programm1, "Programm1", C::Action1, "Прошить", &MenuTexts[4], "Ctrl+P", false),
    Menu(C::Reset1, "Reset1", C::Action1, "Сброс", &MenuTexts[8], "Ctrl+R", false),
    Menu(C::Language1, "Language1", C::Language1, "Language", nullptr),
    Menu(C::Russian1, "Russian1", C::Language1, "Русский", nullptr, nullptr, true, true),
    Menu(C::English1, "English1", C::Language1, "English", nullptr),
    Menu(C::Help1, "Help1", C::Help1, "Помощь", &MenuTexts[6]),
    Menu(C::About1, "About1", C::Help1, "О программе", &MenuTexts[7]),
};

// RadioButton2 is left out because both target buttons share tab index 2 and make one stop.
constexpr ControlId kTabOrder[] = {C::Button2, C::Button1, C::RadioButton1, C::ComboBox1,
                                   C::TxD,     C::Messages, C::bbBR};

// "Ctrl+O" as a chord.
std::optional<KeyChord> ParseShortcut(const char* text) {
  if (!text) return std::nullopt;
  const std::string s = text;
  const std::string ctrl = "Ctrl+";
  // Exactly one character must follow "Ctrl+": "Ctrl+O" gives 'O' with ctrl set, while
  // "Ctrl+Shift+O" or "Alt+X" give no chord. The character is taken as it stands, so table entries
  // must use upper case.
  if (s.size() != ctrl.size() + 1 || s.compare(0, ctrl.size(), ctrl) != 0) return std::nullopt;
  return KeyChord{static_cast<char32_t>(s.back()), true, false, false};
}

}  // namespace

std::span<const ControlSpec> Controls() { return kControls; }

// Linear search in table order.
const ControlSpec& Spec(ControlId id) {
  for (const ControlSpec& c : kControls) {
    if (c.id == id) return c;
  }
  return kControls[0];  // not reached: every id has a row
}

std::span<const ControlId> TabOrder() { return kTabOrder; }

// Any row without a shortcut, controls included, yields no chord.
std::optional<KeyChord> ShortcutOf(ControlId command) { return ParseShortcut(Spec(command).shortcut); }

std::optional<ControlId> CommandForKey(const KeyChord& chord) {
  KeyChord plain = chord;
  // Lower-case letters are raised to the table's upper case, so Ctrl with 'o' matches Open1.
  // Modifiers must match exactly, so Ctrl+Shift+O matches nothing.
  if (plain.key >= U'a' && plain.key <= U'z') plain.key -= U'a' - U'A';
  for (const ControlSpec& c : kControls) {
    // If two rows shared a chord, the earlier row would win.
    if (std::optional<KeyChord> k = ParseShortcut(c.shortcut); k && *k == plain) return c.id;
  }
  return std::nullopt;
}

std::vector<std::string> StartPortItems() {
  std::vector<std::string> names;
  // Fixed names, not probed.
  for (int i = 1; i <= 16; ++i) names.push_back("COM" + std::to_string(i));
  return names;
}

int ScaleLength(int at96, unsigned dpi) {
  // Rounded to the nearest pixel, halves away from zero, as MulDiv does.
  const int64_t n = static_cast<int64_t>(at96) * dpi;
  // Adding 48 before dividing by 96 rounds halves up: 25 at 144 dpi gives 3600, and (3600 + 48) /
  // 96 = 38 for 37.5. Negative lengths are rounded on their magnitude and then negated.
  return static_cast<int>(n >= 0 ? (n + 48) / 96 : -((-n + 48) / 96));
}

Rect ScaleRect(const Rect& at96, unsigned dpi) {
  const int left = ScaleLength(at96.left, dpi), top = ScaleLength(at96.top, dpi);
  // Size comes from the scaled edges: at 144 dpi a rectangle with left 1 and width 1 has edges 2
  // and 3, so width 1, where scaling the width alone would give 2.
  return {left, top, ScaleLength(at96.right(), dpi) - left, ScaleLength(at96.bottom(), dpi) - top};
}

Rect LaidOut(const ControlSpec& spec, unsigned dpi, int clientWidth) {
  Rect r = ScaleRect(spec.at96, dpi);
  if (spec.stretches) {
    // The right edge keeps its distance to the client area's right edge.
    const int rightGap = ScaleLength(kClientWidth, dpi) - (r.left + r.width);
    // The max keeps the width at zero when the window is narrower than the left edge plus the gap.
    r.width = std::max(0, clientWidth - rightGap - r.left);
  }
  return r;
}

}  // namespace kw
