// The port choice of the main window: the list of ports that can be opened now, and opening the
// port the box shows.
#include <QAction>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/LinkState.h"
#include "app/TForm1.h"
#include "link/SerialLink.h"
#include "link/SerialPort.h"

void TForm1::ComboBox1DropDown() {
  Timer2SearchHid->stop();

  std::vector<std::string> names = kw::PortCandidates();
  std::sort(names.begin(), names.end(), kw::PortNameLess);
  names.erase(std::unique(names.begin(), names.end()), names.end());

  {
    // Rebuilding the list is not a change made by the user: no open attempt, and the text the box
    // shows stays as it was.
    const QSignalBlocker blocker(ComboBox1);
    const QString text = ComboBox1->currentText();
    ComboBox1->clear();
    for (const std::string& name : names) {
      // A port held by anyone (this program included) is refused and therefore not listed.
      std::unique_ptr<kw::SerialPort> probe = kw::OpenSerialPort(name);
      if (!probe) continue;
      ComboBox1->addItem(QString::fromStdString(name));
      std::this_thread::sleep_for(std::chrono::milliseconds(kPortProbePauseMs));
      probe.reset();
    }
    ComboBox1->setCurrentIndex(ComboBox1->findText(text, Qt::MatchExactly));
    ComboBox1->setEditText(text);
  }

  Timer2SearchHid->start();
}

void TForm1::ComboBox1Change() {
  if (!OpenSerialLink(ComboBox1->currentText())) return;
  ComboBox1->setEnabled(false);
  bbBR->setEnabled(true);
  Reset1->setEnabled(true);
}
