// The main window: its widgets, bound to the form model (form/Form.h), which decides what each
// shows, when it is enabled, what a key does and which question is asked. The window creates its
// widgets from the control table, hands every user action to the model, shows what the model
// tells it, and maps what the runner waits for onto Qt's loop: a socket notifier per handle and
// one single-shot timer for its deadline. Nothing here waits on a device.
//   app/TForm1.cpp        the widgets, layout, hints, message boxes, keys, closing
//   app/Language.cpp      Qt's own texts in the window's language, the status line's hint
//   app/SessionDriver.cpp what the runner waits for, on Qt's loop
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
#include <optional>

#include "form/Form.h"
#include "link/HidDevice.h"
#include "link/SerialPort.h"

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
  QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;  // Esc answers with it
};

// What the window works with; tests and the demo hand in their own.
struct TForm1Setup {
  kw::HidBackend* hidBackend = nullptr;  // null: hidapi, owned by the window
  kw::PortCandidateSource portCandidates;  // null: the system's serial ports
  kw::SerialPortOpener openPort;           // null: kw::OpenSerialPort
  kw::SerialPortProber probePort;          // the port list's probe; null: kw::ProbeSerialPort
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

class TForm1 : public QMainWindow, private kw::FormView {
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

  // What the user does, handed to the model.
  void Exit1Click();
  void Button2Click();
  void Button1Click();
  void bbBRClick();
  void ComboBox1DropDown();
  // A name chosen for the port box (as a choice from its list).
  void ComboBox1Change();
  void Russian1Click();
  void English1Click();
  void About1Click();
  void ShowHint();
  // A table entry in the window's language.
  template <std::size_t N>
  QString Txt(const TextPair (&table)[N], std::size_t entry) const {
    return QString::fromStdString(TextIn(table[entry], Language()));
  }
  unsigned Language() const { return form_->language(); }

  // The model, the runner and the links, for tests and the demo.
  kw::Form& model() { return *form_; }
  kw::Runner& runner() { return form_->runner(); }
  bool SerialLinkOpen() const { return form_->runner().SerialLinkOpen(); }
  bool HidLinkOpen() const { return form_->runner().HidLinkOpen(); }
  bool HidCloseInProgress() const { return form_->runner().HidCloseInProgress(); }
  void SetPortCandidates(kw::PortCandidateSource source) { setup_.portCandidates = std::move(source); }
  // The widget of a control or the action of a menu item of the table.
  QWidget* Widget(kw::ControlId id) const;
  QAction* Action(kw::ControlId id) const;

  // The application's hint: the hint of the control under the pointer.
  QString ApplicationHint() const { return applicationHint_; }
  void SetApplicationHint(const QString& hint);
  // A control's hint (also shown as its tool tip).
  static QString HintOf(const QWidget* w);
  static void SetHint(QWidget* w, const QString& hint);


  // The application's title (the error box's caption); the window caption is set apart.
  void SetApplicationTitle(const QString& title);

  // An error box with the application's title (the model's caption).
  void ShowError(const QString& message);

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
  void BuildMenu();
  void LayOut();
  void CentreOnScreen();
  // Stops the application, the log and the hint filter from pointing at this window.
  void Detach();
  // The control of the table a widget is (or lies in), if any.
  std::optional<kw::ControlId> ControlOf(const QObject* o) const;
  bool HandleKey(QObject* watched, QKeyEvent* key, bool shortcutOverride);

  // kw::FormView: what the model shows.
  void SetText(kw::ControlId id, const std::string& text) override;
  void SetHint(kw::ControlId id, const std::string& hint) override;
  void SetAccessibleName(kw::ControlId id, const std::string& name) override;
  void SetEnabled(kw::ControlId id, bool on) override;
  void SetChecked(kw::ControlId id, bool on) override;
  void SetGauge(unsigned percent) override;
  void SetCaption(const std::string& caption) override;
  void AppendLog(const std::string& line) override;
  void SetPortList(const std::vector<std::string>& names) override;
  kw::Answer Ask(const kw::Question& question) override;
  std::string ChooseFile() override;
  void CloseWindow() override;
  void FollowWaits() override;
  void LanguageChanged(unsigned language) override;

  void FollowRunner();
  void CloseLinks();

  TForm1Setup setup_;
  std::unique_ptr<kw::HidDiscovery> discovery_;
  std::unique_ptr<kw::Form> form_;
  std::map<kw::WaitHandle, QSocketNotifier*> readNotifiers_, writeNotifiers_;
  QTimer* deadlineTimer_ = nullptr;  // runs only while the runner has a deadline
  bool returnInPortBox_ = false;     // Return is being handled in the port box's text field
  bool portReturnTaken_ = false;     // ... and its name has been tried

  QString applicationHint_;
  QWidget* client_ = nullptr;  // the client area under the menu bar
};
