// What each status code of the bootloader makes Kilnwise do, free of widgets: the window's poll
// and the command line apply the same list of actions.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

enum class Target { None, Console, Furnace };

enum class ActionKind {
  SetBootloaderV3,         // flag = value
  SetStaticText,           // text
  Log,                     // text
  Answer,                  // byte (only produced while an image is loaded)
  SendEntrySequence,       // over the link the code came from
  EnableProgramming,       // Button1 and Programm1
  CompletedControls,       // uncheck both targets, enable them, bbBR, Reset1, Button2, Open1
  ClearProgramming,
  SetEntryAcknowledged,
};

struct CodeAction {
  ActionKind kind;
  QString text;
  uint8_t byte = 0;
  bool flag = false;
  bool operator==(const CodeAction&) const = default;
};

// True for the bytes of the status-code alphabet.
bool IsStatusCode(uint8_t code);

// The actions for one received byte, in the order they are carried out. Texts are taken in
// the current Language. Empty for a byte outside the alphabet.
std::vector<CodeAction> ReactTo(uint8_t code, Target target, bool imageLoaded);
