// What a screen reader calls the controls that show no caption of their own (a control with a
// caption is called by it), the same in every window.
#pragma once

#include "text/Texts.h"

enum class NamedView {
  ResetButton,   // its picture only
  PortBox,       // shows a port's name or the prompt
  FirmwareView,  // the loaded file's text
  Log,           // the message log
  Counter,       // the byte counter
  Gauge,         // the percentage bar
};

// The table entry that names the view (read in the window's language).
const TextPair& AccessibleName(NamedView view);
