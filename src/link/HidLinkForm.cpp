// The window's side of the HID link: the discovery timer and the two target buttons.
#include <QComboBox>
#include <QTimer>

#include "app/LinkState.h"
#include "app/TForm1.h"
#include "link/HidLink.h"

void TForm1::Timer2SearchHidTimer() {
  if (ComOpen || HidOpen.load() || HidCloseInProgress()) return;
  Timer2SearchHid->stop();
  HidDiscoveryTick([this] { ComboBox1->setEnabled(false); });
  Timer2SearchHid->start();
}

// Choosing a target closes an open HID link; discovery opens it again at its next tick, and the
// new opening report makes the bootloader announce itself for the new target. While a damaged
// image is loaded the choice first needs the user's yes.
void TForm1::RadioButton1Click() {
  if (!TargetChoiceConfirmed(RadioButton1)) return;
  if (HidOpen.load()) CloseHidLink(HidCloseVariant::DispatchMessages);
}

void TForm1::RadioButton2Click() {
  if (!TargetChoiceConfirmed(RadioButton2)) return;
  if (HidOpen.load()) CloseHidLink(HidCloseVariant::DispatchMessages);
}
