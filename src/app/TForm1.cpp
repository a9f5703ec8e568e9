#include "app/TForm1.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include "app/Application.h"
#include "app/VersionRecord.h"
#include "text/LogLine.h"
#include "text/Texts.h"

namespace {

constexpr int kClientWidth = 501;
constexpr int kClientHeight = 440;
constexpr int kStatusHeight = 19;

const char* const kHintProperty = "kwHint";
const char* const kDesignWidthProperty = "kwDesignWidth";

struct Placement {
  int left, top, width, height;
  bool stretches;
};

void Place(QWidget* w, const Placement& p) {
  w->setGeometry(p.left, p.top, p.width, p.height);
  if (p.stretches) w->setProperty(kDesignWidthProperty, p.width);
}

}  // namespace

void DropDownComboBox::showPopup() {
  emit dropDown();
  QComboBox::showPopup();
}

static void InitResources() { Q_INIT_RESOURCE(resources); }

TForm1::TForm1(TForm1Setup setup, QWidget* parent)
    : QMainWindow(parent), setup_(std::move(setup)) {
  KilnwiseApplication::SetMainForm(this);
  try {
    InitResources();
    if (auto* app = KilnwiseApplication::Instance()) app->UseQtTexts(language_);
    BuildComponents();
    UpdateAccessibleNames();
    // The runner shows what happens in the controls just built; discovery looks for the
    // controller as soon as the event loop runs, and again when the device list changes.
    discovery_ = std::make_unique<kw::HidDiscovery>(setup_.hidBackend);
    kw::RunnerSetup runnerSetup;
    runnerSetup.clock = setup_.clock;
    runnerSetup.session = setup_.session;
    runnerSetup.openPort = setup_.openPort;
    runnerSetup.discovery = discovery_.get();
    runner_ = std::make_unique<kw::Runner>(static_cast<kw::Presenter&>(*this), std::move(runnerSetup));
    FormCreate();
    if (setup_.afterConstruction) setup_.afterConstruction();
    CentreOnScreen();
    FollowRunner();
  } catch (...) {
    // The destructor will not run: nothing may go on pointing at the half-built window.
    Detach();
    throw;
  }
}

TForm1::~TForm1() { Detach(); }

void TForm1::Detach() {
  qApp->removeEventFilter(this);
  CloseLinks();
}

void TForm1::AppendLog(const QString& text) {
  Messages->appendPlainText(QString::fromStdString(LogTimeStamp()) + text);
}

void TForm1::BuildComponents() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  setWindowIcon(QIcon(QStringLiteral(":/kilnwise/kilnwise.xpm")));
  QFont font(QStringLiteral("Verdana"));
  font.setPixelSize(11);
  setFont(font);

  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("ClientArea"));
  setCentralWidget(client_);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  // The list shows the names alone; the patterns still choose the files.
  OpenDialog1->setNameFilters({QStringLiteral("INTEL HEX (cons*.hex furn*.hex)"),
                               QStringLiteral("All files (*)")});
  OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
  OpenDialog1->setDefaultSuffix(QStringLiteral("hex"));
  OpenDialog1->setFileMode(QFileDialog::AnyFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setSizeGripEnabled(true);

  Messages = new QPlainTextEdit(client_);
  Messages->setObjectName(QStringLiteral("Messages"));
  Messages->setReadOnly(true);
  Messages->setLineWrapMode(QPlainTextEdit::NoWrap);
  Messages->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Messages->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Messages->setMaximumBlockCount(0);
  Messages->setPlainText(QStringLiteral("Messages"));
  SetHint(Messages, QStringLiteral("Окно сообщений"));

  Label1 = new QLabel(QStringLiteral("Сообщения:"), client_);
  Label1->setObjectName(QStringLiteral("Label1"));

  Button2 = new QPushButton(QStringLiteral("Загрузка"), client_);
  Button2->setObjectName(QStringLiteral("Button2"));
  SetHint(Button2, QStringLiteral("Загрузить прошивку"));

  Button1 = new QPushButton(QStringLiteral("Прошивка"), client_);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setEnabled(false);
  SetHint(Button1, QStringLiteral("Прошить устройство"));

  RadioGroup1 = new QGroupBox(QStringLiteral("Программировать контроллер"), client_);
  RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
  // The caption sits on the frame's top line, as in a classic group box, so that the frame
  // encloses both radio buttons laid over it.
  RadioGroup1->setStyleSheet(QStringLiteral(
      "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
      "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
      " left: 7px; padding: 0px 2px; }"));

  // Children of the window itself, laid over the group's frame: one exclusive pair.
  RadioButton1 = new QRadioButton(QStringLiteral("пульта"), client_);
  RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
  SetHint(RadioButton1, QStringLiteral("Программирование пульта"));
  RadioButton2 = new QRadioButton(QStringLiteral("печи"), client_);
  RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
  SetHint(RadioButton2, QStringLiteral("Программирование печи"));

  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  MainMenu1->setNativeMenuBar(false);
  File1 = MainMenu1->addMenu(QStringLiteral("Файл"));
  File1->setObjectName(QStringLiteral("File1"));
  Open1 = File1->addAction(QStringLiteral("Открыть..."));
  Open1->setObjectName(QStringLiteral("Open1"));
  Open1->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
  N1 = File1->addSeparator();
  N1->setObjectName(QStringLiteral("N1"));
  Exit1 = File1->addAction(QStringLiteral("Выход"));
  Exit1->setObjectName(QStringLiteral("Exit1"));
  Exit1->setShortcut(QKeySequence(QStringLiteral("Ctrl+X")));

  Action1 = MainMenu1->addMenu(QStringLiteral("Действие"));
  Action1->setObjectName(QStringLiteral("Action1"));
  Programm1 = Action1->addAction(QStringLiteral("Прошить"));
  Programm1->setObjectName(QStringLiteral("Programm1"));
  Programm1->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
  Programm1->setEnabled(false);
  N2 = Action1->addSeparator();
  N2->setObjectName(QStringLiteral("N2"));
  Reset1 = Action1->addAction(QStringLiteral("Сброс"));
  Reset1->setObjectName(QStringLiteral("Reset1"));
  Reset1->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
  Reset1->setEnabled(false);

  Language1 = MainMenu1->addMenu(QStringLiteral("Language"));
  Language1->setObjectName(QStringLiteral("Language1"));
  Russian1 = Language1->addAction(QStringLiteral("Русский"));
  Russian1->setObjectName(QStringLiteral("Russian1"));
  Russian1->setCheckable(true);
  Russian1->setChecked(true);
  English1 = Language1->addAction(QStringLiteral("English"));
  English1->setObjectName(QStringLiteral("English1"));
  English1->setCheckable(true);
  English1->setChecked(false);

  Help1 = MainMenu1->addMenu(QStringLiteral("Помощь"));
  Help1->setObjectName(QStringLiteral("Help1"));

  ComboBox1 = new DropDownComboBox(client_);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  for (int i = 1; i <= 16; ++i) ComboBox1->addItem(QStringLiteral("COM%1").arg(i));
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->setEditText(QStringLiteral("Выбор порта"));
  SetHint(ComboBox1, QStringLiteral("Выбор порта соединения"));

  About1 = Help1->addAction(QStringLiteral("О программе"));
  About1->setObjectName(QStringLiteral("About1"));

  TxD = new QPlainTextEdit(client_);
  TxD->setObjectName(QStringLiteral("TxD"));
  TxD->setReadOnly(true);
  TxD->setLineWrapMode(QPlainTextEdit::NoWrap);
  TxD->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  TxD->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  TxD->setPlainText(QStringLiteral("TxD"));
  SetHint(TxD, QStringLiteral("Файл прошивки"));

  StaticText1 = new QLabel(QStringLiteral("StaticText1"), client_);
  StaticText1->setObjectName(QStringLiteral("StaticText1"));

  StatusLine = new QStatusBar(this);
  StatusLine->setObjectName(QStringLiteral("StatusLine"));
  StatusLine->setSizeGripEnabled(false);
  StatusLine->setFixedHeight(kStatusHeight);
  StatusPanel0 = new QLabel(StatusLine);
  StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
  StatusPanel0->setMinimumWidth(50);
  StatusLine->addWidget(StatusPanel0, 1);
  setStatusBar(StatusLine);

  CGauge = new QProgressBar(client_);
  CGauge->setObjectName(QStringLiteral("CGauge"));
  CGauge->setRange(0, 100);
  CGauge->setValue(0);
  CGauge->setAlignment(Qt::AlignCenter);
  CGauge->setTextVisible(true);
  QFont gaugeFont(QStringLiteral("Verdana"));
  gaugeFont.setPixelSize(11);
  gaugeFont.setBold(true);
  CGauge->setFont(gaugeFont);
  CGauge->setStyleSheet(QStringLiteral(
      "QProgressBar { border: 1px solid #808080; background: white; color: black; }"
      "QProgressBar::chunk { background: blue; }"));

  bbBR = new QPushButton(client_);
  bbBR->setObjectName(QStringLiteral("bbBR"));
  QIcon resetIcon;
  resetIcon.addPixmap(QPixmap(QStringLiteral(":/kilnwise/reset16.xpm")), QIcon::Normal);
  resetIcon.addPixmap(QPixmap(QStringLiteral(":/kilnwise/reset16_disabled.xpm")), QIcon::Disabled);
  bbBR->setIcon(resetIcon);
  bbBR->setIconSize(QSize(16, 16));
  bbBR->setEnabled(true);
  SetHint(bbBR, QStringLiteral("Сброс контроллера"));

  deadlineTimer_ = new QTimer(this);
  deadlineTimer_->setSingleShot(true);
  deadlineTimer_->setTimerType(Qt::PreciseTimer);

  // Controls without a hint still own an (empty) one, so pointing at them empties the panel.
  for (QWidget* w : {static_cast<QWidget*>(StaticText1), static_cast<QWidget*>(Label1),
                     static_cast<QWidget*>(CGauge), static_cast<QWidget*>(RadioGroup1)}) {
    SetHint(w, QString());
  }

  LayOut();

  // Event bindings.
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Open1, &QAction::triggered, this, [this] { Button2Click(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Programm1, &QAction::triggered, this, [this] { Button1Click(); });
  connect(bbBR, &QPushButton::clicked, this, [this] { bbBRClick(); });
  connect(ComboBox1, &DropDownComboBox::dropDown, this, [this] { ComboBox1DropDown(); });
  // A typed name is tried once the typing is done (Return, or the box losing the focus), never
  // at each keystroke: on the way to COM12 or /dev/ttyS10 the prefixes COM1 and /dev/ttyS1 are
  // ports too. Only text the user edited counts, not the hint the box shows. A choice from the
  // list is tried at once.
  connect(ComboBox1->lineEdit(), &QLineEdit::editingFinished, this, [this] {
    QLineEdit* edit = ComboBox1->lineEdit();
    if (!edit->isModified()) return;
    edit->setModified(false);
    ComboBox1Change();
  });
  connect(ComboBox1, QOverload<int>::of(&QComboBox::activated), this, [this] { ComboBox1Change(); });
  // A radio button's click handler runs whenever it becomes checked, by the user or by code.
  connect(RadioButton1, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RadioButton1Click();
  });
  connect(RadioButton2, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RadioButton2Click();
  });
  connect(deadlineTimer_, &QTimer::timeout, this, [this] {
    runner_->OnDeadline();
    FollowRunner();
  });
  connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
  connect(Russian1, &QAction::triggered, this, [this] { Russian1Click(); });
  connect(English1, &QAction::triggered, this, [this] { English1Click(); });
  connect(About1, &QAction::triggered, this, [this] { About1Click(); });
  // Check marks follow Language only through the language handlers.
  connect(Russian1, &QAction::triggered, this, [this] { Russian1->setChecked(language_ == kRussian); });
  connect(English1, &QAction::triggered, this, [this] { English1->setChecked(language_ == kEnglish); });
}

void TForm1::LayOut() {
  Place(Button2, {16, 32, 65, 25, false});
  Place(Button1, {88, 32, 89, 25, false});
  Place(RadioGroup1, {288, 0, 198, 57, true});
  Place(RadioButton1, {304, 16, 65, 17, false});
  Place(RadioButton2, {304, 32, 65, 17, false});
  Place(ComboBox1, {184, 34, 97, 21, false});
  Place(TxD, {16, 64, 470, 129, true});
  Place(StaticText1, {368, 199, 68, 17, false});
  Place(Messages, {16, 216, 470, 177, true});
  Place(bbBR, {148, 2, 29, 25, false});
  Place(Label1, {16, 203, 73, 13, false});
  Place(CGauge, {16, 398, 470, 21, true});
  // The radio buttons lie over the group's frame.
  RadioButton1->raise();
  RadioButton2->raise();

  setTabOrder(Button2, Button1);
  setTabOrder(Button1, RadioButton1);
  setTabOrder(RadioButton1, RadioButton2);
  setTabOrder(RadioButton2, ComboBox1);
  setTabOrder(ComboBox1, TxD);
  setTabOrder(TxD, Messages);
  setTabOrder(Messages, bbBR);

  client_->setMinimumSize(0, 0);
  resize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());
}

// Client area (menu bar and status bar included) centred on the screen's available area.
void TForm1::CentreOnScreen() {
  const QScreen* s = screen();
  if (!s) return;
  move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry())
           .topLeft());
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (!client_) return;
  const int extra = client_->width() - kClientWidth;
  for (QWidget* w : client_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QVariant design = w->property(kDesignWidthProperty);
    if (design.isValid()) w->resize(std::max(0, design.toInt() + extra), w->height());
  }
}

QRect TForm1::ClientGeometry(const QWidget* w) const {
  if (w == StatusLine) {
    return QRect(0, client_->height(), StatusLine->width(), StatusLine->height());
  }
  const QPoint topLeft = w->mapTo(client_, QPoint(0, 0));
  return QRect(topLeft, w->size());
}

void TForm1::FormCreate() {
  qApp->installEventFilter(this);
  Messages->clear();
  TxD->clear();
  setWindowTitle(QStringLiteral("Kilnwise"));
  AppendLog(Txt(FormTexts, 6));
  StaticText1->setText(QStringLiteral("-1"));
  const QString path = setup_.versionRecordPath.isEmpty()
                           ? VersionRecordPathBeside(QCoreApplication::applicationDirPath())
                           : setup_.versionRecordPath;
  WriteProfileString(path, QString::fromLatin1(kw::kVersionRecordSection), QString::fromLatin1(kw::kVersionRecordKey),
                     QString::fromStdString(kw::VersionRecordValue()));
}

void TForm1::Exit1Click() { close(); }

void TForm1::closeEvent(QCloseEvent* event) {
  CloseAction action = CloseAction::caHide;
  FormClose(action);
  if (action == CloseAction::caNone) {
    event->ignore();
  } else {
    event->accept();
  }
}

void TForm1::FormClose(CloseAction& action) {
  if (runner_->CloseNeedsQuestion()) {
    const auto answer = ShowMessageBox(Txt(CancelTexts, 0), Txt(FormTexts, 8),
                                       QMessageBox::Question,
                                       QMessageBox::Ok | QMessageBox::Cancel);
    if (answer != QMessageBox::Ok) {
      action = CloseAction::caNone;
      return;
    }
  }
  CloseLinks();
}

void TForm1::SetApplicationTitle(const QString& title) {
  if (auto* app = KilnwiseApplication::Instance()) app->SetTitle(title);
}

QMessageBox::StandardButton TForm1::ShowMessageBox(const QString& text, const QString& caption,
                                                   QMessageBox::Icon icon,
                                                   QMessageBox::StandardButtons buttons,
                                                   BoxLines lines,
                                                   QMessageBox::StandardButton defaultButton) {
  if (setup_.messageBox) return setup_.messageBox({text, caption, icon, buttons, defaultButton});
  QMessageBox box(icon, caption, text, buttons, this);
  if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
  if (lines == BoxLines::Whole) {
    // One paragraph whose lines cannot break; blanks and tabs are kept as they are.
    box.setTextFormat(Qt::RichText);
    box.setText(QStringLiteral("<p style=\"white-space:pre\">") +
                text.toHtmlEscaped().replace(QChar('\n'), QStringLiteral("<br>")) +
                QStringLiteral("</p>"));
  }
  box.setWindowModality(Qt::WindowModal);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void TForm1::SetHint(QWidget* w, const QString& hint) {
  w->setProperty(kHintProperty, hint);
  w->setToolTip(hint);
}

QString TForm1::HintOf(const QWidget* w) { return w->property(kHintProperty).toString(); }

void TForm1::SetApplicationHint(const QString& hint) {
  applicationHint_ = hint;
  ShowHint();
}

// The hint of the control under the pointer: that of the nearest widget (or ancestor) that owns
// one; the window itself and its bare client area have none.
static QString HintUnder(const QWidget* w, const QWidget* window) {
  for (const QWidget* p = w; p && p != window; p = p->parentWidget()) {
    const QVariant v = p->property(kHintProperty);
    if (v.isValid()) return v.toString();
  }
  return {};
}

// Qt sends Enter only to the widgets that the pointer newly enters: going from a control back to
// the bare area around it is a Leave of the control alone. So a Leave hands the hint over to
// the parent; a following Enter of a sibling replaces it, and leaving the window empties it.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Enter acts on a focused button as Space does, so that the keyboard alone works the window.
  if (type == QEvent::KeyPress) {
    auto* button = qobject_cast<QAbstractButton*>(watched);
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (button && button->window() == this && button->isEnabled() &&
        (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      button->click();
      return true;
    }
  }
  if ((type == QEvent::Enter || type == QEvent::Leave) && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    if (w->window() == this) {
      if (type == QEvent::Enter) {
        SetApplicationHint(HintUnder(w, this));
      } else {
        SetApplicationHint(w == this ? QString() : HintUnder(w->parentWidget(), this));
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::Uncheck(QRadioButton* button) {
  const bool exclusive = button->autoExclusive();
  button->setAutoExclusive(false);
  button->setChecked(false);
  button->setAutoExclusive(exclusive);
}
