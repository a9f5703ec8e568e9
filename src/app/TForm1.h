// The main window: its controls, and the handlers that drive the programming session. The
// session itself (status codes, entry, transfer, progress) is kw::Session; the window feeds it
// events and carries out what it answers. Nothing here waits on a device: the serial port is
// watched by socket notifiers, the HID link's threads post their events, and a timer runs only
// while the line clock has something to say during a transfer.
//   app/TForm1.cpp        construction, FormCreate, FormClose, Exit1Click
//   app/Language.cpp      Russian1Click, English1Click, UpdateFormText, About1Click, ShowHint
//   app/ImageLoad.cpp     Button2Click
//   app/SessionDriver.cpp the session's actions, the links, the port choice, the target
//                         buttons, Button1Click, bbBRClick, HID discovery
#pragma once

#include <QComboBox>
#include <QMainWindow>
#include <QMessageBox>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <map>

#include "link/HidDevice.h"
#include "link/SerialPort.h"
#include "run/Runner.h"

class QAction;
class QFileDialog;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QSocketNotifier;
class QTimer;

// What a close handler decides: caNone refuses the close.
enum class CloseAction { caNone, caHide, caFree, caMinimize };

// A combo box that reports the opening of its list before the list is shown.
class DropDownComboBox : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  void showPopup() override;
 signals:
  void dropDown();
};

// A message box request, as a test sees it.
struct MessageBoxRequest {
  QString text;
  QString caption;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// What the window works with; tests and the demo hand in their own.
struct TForm1Setup {
  kw::HidBackend* hidBackend = nullptr;  // null: hidapi, owned by the window
  kw::PortCandidateSource portCandidates;  // null: the system's serial ports
  kw::SerialPortOpener openPort;           // null: kw::OpenSerialPort
  const kw::Clock* clock = nullptr;        // null: the steady clock
  kw::SessionSettings session;
  // The pause after each port that the port list finds.
  std::function<void()> probePause;
  // Tests answer the message boxes and the file dialog (an empty name cancels) here; null: the
  // real ones.
  std::function<QMessageBox::StandardButton(const MessageBoxRequest&)> messageBox;
  std::function<QString()> openDialog;
  // The version record's file; empty: beside the executable.
  QString versionRecordPath;
  // Runs at the end of construction, after FormCreate; tests throw from it.
  std::function<void()> afterConstruction;
};

class TForm1 : public QMainWindow, private kw::Presenter {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr) : TForm1(TForm1Setup{}, parent) {}
  explicit TForm1(TForm1Setup setup, QWidget* parent = nullptr);
  ~TForm1() override;

  // Components, in the order of the form description.
  QFileDialog* OpenDialog1 = nullptr;
  QPlainTextEdit* Messages = nullptr;
  QLabel* Label1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button1 = nullptr;
  QGroupBox* RadioGroup1 = nullptr;
  QRadioButton* RadioButton1 = nullptr;
  QRadioButton* RadioButton2 = nullptr;
  QMenuBar* MainMenu1 = nullptr;
  QMenu* File1 = nullptr;
  QAction* Open1 = nullptr;
  QAction* Exit1 = nullptr;
  QAction* N1 = nullptr;
  QMenu* Action1 = nullptr;
  QAction* Programm1 = nullptr;
  QMenu* Language1 = nullptr;
  QAction* Russian1 = nullptr;
  QAction* English1 = nullptr;
  QMenu* Help1 = nullptr;
  DropDownComboBox* ComboBox1 = nullptr;
  QAction* About1 = nullptr;
  QPlainTextEdit* TxD = nullptr;
  QLabel* StaticText1 = nullptr;
  QStatusBar* StatusLine = nullptr;
  QProgressBar* CGauge = nullptr;
  QPushButton* bbBR = nullptr;
  QAction* N2 = nullptr;
  QAction* Reset1 = nullptr;

  // Panel 0 of StatusLine.
  QLabel* StatusPanel0 = nullptr;

  // Handlers and methods.
  void FormCreate();
  void FormClose(CloseAction& action);
  void Exit1Click();
  void Button2Click();
  void Button1Click();
  void bbBRClick();
  void ComboBox1DropDown();
  void ComboBox1Change();
  void RadioButton1Click();
  void RadioButton2Click();
  void Russian1Click();
  void English1Click();
  void About1Click();
  void ShowHint();
  void UpdateFormText();
  void UpdateAccessibleNames();
  // One line in the message log: the time stamp, then the text.
  void AppendLog(const QString& text);
  // A table entry in the window's language.
  template <std::size_t N>
  QString Txt(const TextPair (&table)[N], std::size_t entry) const {
    return QString::fromStdString(TextIn(table[entry], language_));
  }
  unsigned Language() const { return language_; }

  // The session and the links, for tests and the demo.
  const kw::Session& session() const { return runner_->session(); }
  kw::Runner& runner() { return *runner_; }
  bool SerialLinkOpen() const { return runner_->SerialLinkOpen(); }
  bool HidLinkOpen() const { return runner_->HidLinkOpen(); }
  bool HidCloseInProgress() const { return runner_->HidCloseInProgress(); }
  void SetPortCandidates(kw::PortCandidateSource source) { setup_.portCandidates = std::move(source); }

  // The application's hint: the hint of the control under the pointer.
  QString ApplicationHint() const { return applicationHint_; }
  void SetApplicationHint(const QString& hint);
  // A control's hint (also shown as its tool tip).
  static QString HintOf(const QWidget* w);
  static void SetHint(QWidget* w, const QString& hint);


  // The application's title (the error box's caption); the window caption is set apart.
  void SetApplicationTitle(const QString& title);

  // Message boxes owned by the window (answered by the setup's messageBox where it has one).
  // With BoxLines::Whole every line of the text stays on one line, however long.
  enum class BoxLines { Wrapped, Whole };
  QMessageBox::StandardButton ShowMessageBox(const QString& text, const QString& caption,
                                             QMessageBox::Icon icon,
                                             QMessageBox::StandardButtons buttons,
                                             BoxLines lines = BoxLines::Wrapped,
                                             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

  // Unchecks a radio button even though it belongs to an exclusive pair.
  static void Uncheck(QRadioButton* button);

  // Client-area geometry as laid out (left, top, width, height), for tests.
  QRect ClientGeometry(const QWidget* w) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildComponents();
  void LayOut();
  kw::Target CheckedTarget() const;
  void CentreOnScreen();
  // Stops the application, the log and the hint filter from pointing at this window.
  void Detach();

  // The session driver (SessionDriver.cpp): what the runner shows, and its waits on Qt's loop.
  void Log(const kw::LogEntry& entry) override;
  void Counter(const std::string& text) override;
  void Progress(uint32_t bytes, uint32_t total) override;
  void Enable(kw::Control control, bool on) override;
  void CheckTarget(kw::Target target) override;
  // After every call into the runner: watch what it waits for.
  void FollowRunner();
  void ChooseTarget(QRadioButton* chosen, kw::Target target);
  void CloseLinks();

  TForm1Setup setup_;
  unsigned language_ = kRussian;
  std::unique_ptr<kw::HidDiscovery> discovery_;
  std::unique_ptr<kw::Runner> runner_;
  std::map<kw::WaitHandle, QSocketNotifier*> readNotifiers_, writeNotifiers_;
  QTimer* deadlineTimer_ = nullptr;  // runs only while the runner has a deadline
  QString lastPortAttempt_;          // one open attempt per choice of the user

  QString applicationHint_;
  QWidget* client_ = nullptr;  // the client area under the menu bar
};

