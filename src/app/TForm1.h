// The main window. Its handlers are defined in the source file of the subsystem they belong to:
//   app/TForm1.cpp        construction, FormCreate, FormClose, Exit1Click
//   app/Language.cpp      Russian1Click, English1Click, UpdateFormText, About1Click, ShowHint
//   image/ImageLoad.cpp   Button2Click
//   link/SerialLink.cpp   ComboBox1DropDown, ComboBox1Change
//   link/HidLink.cpp      Timer2SearchHidTimer, RadioButton1Click, RadioButton2Click
//   boot/Poll.cpp         Timer1Timer
//   boot/Poll.cpp         TransBootSequence, TransHidBootSequence, bbBRClick
//   boot/Transfer.cpp     Button1Click
#pragma once

#include <QComboBox>
#include <QMainWindow>
#include <QMessageBox>
#include <cstdint>
#include <functional>
#include <memory>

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

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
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
  QTimer* Timer1 = nullptr;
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
  QTimer* Timer2SearchHid = nullptr;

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
  void Timer1Timer();
  void Timer2SearchHidTimer();
  void Russian1Click();
  void English1Click();
  void About1Click();
  void ShowHint();
  void UpdateFormText();
  void TransBootSequence();
  void TransHidBootSequence();

  // The application's hint: the hint of the control under the pointer.
  QString ApplicationHint() const { return applicationHint_; }
  void SetApplicationHint(const QString& hint);
  // A control's hint (also shown as its tool tip).
  static QString HintOf(const QWidget* w);
  static void SetHint(QWidget* w, const QString& hint);

  // The loaded image (ImageSize bytes, then one zero byte); null before the first load.
  const uint8_t* ImageBytes() const { return ImageData.get(); }
  void ReleaseImage() { ImageData.reset(); }

  // Message boxes owned by the window. Tests answer them through MessageBoxHook.
  QMessageBox::StandardButton ShowMessageBox(const QString& text, const QString& caption,
                                             QMessageBox::Icon icon,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
  static std::function<QMessageBox::StandardButton(const MessageBoxRequest&)> MessageBoxHook;

  // The file dialog; tests answer it through OpenDialogHook (an empty string cancels).
  static std::function<QString()> OpenDialogHook;

  // The version record's file; tests point it elsewhere. Empty: beside the executable.
  static QString VersionRecordPathOverride;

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
  void SerialStep();
  void HidStep();
  void ApplyReaction(uint8_t code, bool viaHid);
  void ShowBlockProgress();
  void ShowFinalProgress();
  // While a damaged image is loaded, choosing a target needs the user's yes; on no the button
  // is unchecked again. True: the choice stands.
  bool TargetChoiceConfirmed(QRadioButton* chosen);

  std::unique_ptr<uint8_t[]> RxBuffer;
  std::unique_ptr<uint8_t[]> ImageData;
  bool ImageDamaged = false;  // the loaded image failed the Intel HEX check
  QString applicationHint_;
  QWidget* client_ = nullptr;  // the client area under the menu bar
};

extern TForm1* Form1;
