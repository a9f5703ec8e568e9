/*
 * Picks each view's name from the hint or accessible-text tables by position; a value outside the
 * enum gets the log's name.
 */
#include "text/AccessibleNames.h"

const TextPair& AccessibleName(NamedView view) {
  switch (view) {
    case NamedView::ResetButton: return HintTexts[7];
    case NamedView::PortBox: return HintTexts[2];
    case NamedView::FirmwareView: return HintTexts[5];
    case NamedView::Log: return HintTexts[6];
    case NamedView::Counter: return AccessibleTexts[0];
    case NamedView::Gauge: return AccessibleTexts[1];
  }
  return HintTexts[6];
}
