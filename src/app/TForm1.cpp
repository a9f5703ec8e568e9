#include "app/TForm1.h"

#include <QAbstractButton>
#include <QAbstractItemView>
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
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include "app/Application.h"
#include "app/VersionRecord.h"
#include "text/ProgramInfo.h"

namespace {

using kw::ControlId;
using kw::ControlKind;

const char* const kHintProperty = "kwHint";
const char* const kDesignWidthProperty = "kwDesignWidth";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The window's own widget kinds for the table's kinds.
QWidget* Make(const kw::ControlSpec& c, QWidget* parent) {
  const QString text = QString::fromUtf8(c.startText);
  QWidget* w = nullptr;
  switch (c.kind) {
    case ControlKind::Button:
      w = new QPushButton(text, parent);
      break;
    case ControlKind::PictureButton:
      w = new QPushButton(parent);
      break;
    case ControlKind::GroupBox:
      w = new QGroupBox(text, parent);
      break;
    case ControlKind::RadioButton:
      w = new QRadioButton(text, parent);
      break;
    case ControlKind::ComboBox:
      w = new DropDownComboBox(parent);
      break;
    case ControlKind::TextView: {
      auto* e = new QPlainTextEdit(parent);
      e->setReadOnly(true);
      e->setLineWrapMode(QPlainTextEdit::NoWrap);
      e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      // The form description's placeholder, cleared when the window starts.
      e->setPlainText(QString::fromLatin1(c.name));
      w = e;
      break;
    }
    case ControlKind::Counter:
    case ControlKind::Label:
      w = new QLabel(c.kind == ControlKind::Counter ? QString::fromLatin1(c.name) : text, parent);
      break;
    case ControlKind::Gauge:
      w = new QProgressBar(parent);
      break;
    case ControlKind::StatusBar:
    case ControlKind::MenuHeading:
    case ControlKind::MenuCommand:
      return nullptr;
  }
  w->setObjectName(QString::fromLatin1(c.name));
  return w;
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
    if (auto* app = KilnwiseApplication::Instance()) app->UseQtTexts(kRussian);
    BuildComponents();
    // The model runs the session in the controls just built; discovery looks for the controller
    // as soon as the event loop runs, and again when the device list changes.
    discovery_ = std::make_unique<kw::HidDiscovery>(setup_.hidBackend);
    kw::FormSetup formSetup;
    formSetup.runner.clock = setup_.clock;
    formSetup.runner.session = setup_.session;
    formSetup.runner.openPort = setup_.openPort;
    formSetup.runner.discovery = discovery_.get();
    // The demo hands in its ports after construction.
    formSetup.portCandidates = [this]() -> std::vector<std::string> {
      return setup_.portCandidates ? setup_.portCandidates() : kw::PortProbeNames();
    };
    formSetup.probePort = setup_.probePort;
    formSetup.probePause = setup_.probePause;
    form_ = std::make_unique<kw::Form>(static_cast<kw::FormView&>(*this), std::move(formSetup));
    qApp->installEventFilter(this);
    form_->Start();
    const QString path = setup_.versionRecordPath.isEmpty()
                             ? VersionRecordPathBeside(QCoreApplication::applicationDirPath())
                             : setup_.versionRecordPath;
    WriteProfileString(path, QString::fromLatin1(kw::kVersionRecordSection), QString::fromLatin1(kw::kVersionRecordKey),
                       QString::fromStdString(kw::VersionRecordValue()));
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

QWidget* TForm1::Widget(ControlId id) const {
  switch (id) {
    case ControlId::Button2: return Button2;
    case ControlId::Button1: return Button1;
    case ControlId::RadioGroup1: return RadioGroup1;
    case ControlId::RadioButton1: return RadioButton1;
    case ControlId::RadioButton2: return RadioButton2;
    case ControlId::ComboBox1: return ComboBox1;
    case ControlId::TxD: return TxD;
    case ControlId::StaticText1: return StaticText1;
    case ControlId::Messages: return Messages;
    case ControlId::bbBR: return bbBR;
    case ControlId::Label1: return Label1;
    case ControlId::CGauge: return CGauge;
    case ControlId::StatusLine: return StatusLine;
    default: return nullptr;
  }
}

QAction* TForm1::Action(ControlId id) const {
  switch (id) {
    case ControlId::File1: return File1->menuAction();
    case ControlId::Action1: return Action1->menuAction();
    case ControlId::Language1: return Language1->menuAction();
    case ControlId::Help1: return Help1->menuAction();
    case ControlId::Open1: return Open1;
    case ControlId::Exit1: return Exit1;
    case ControlId::Programm1: return Programm1;
    case ControlId::Reset1: return Reset1;
    case ControlId::Russian1: return Russian1;
    case ControlId::English1: return English1;
    case ControlId::About1: return About1;
    default: return nullptr;
  }
}

std::optional<ControlId> TForm1::ControlOf(const QObject* o) const {
  for (; o && o != this; o = o->parent()) {
    for (const kw::ControlSpec& c : kw::Controls()) {
      if (Widget(c.id) && Widget(c.id) == o) return c.id;
    }
  }
  return std::nullopt;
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
  // The list shows the names alone; the patterns still choose the files ("*.*" is every file
  // here, also one without a dot).
  QStringList filters;
  for (const kw::FileFilter& f : kw::kFirmwareFilters) {
    QString patterns = QString::fromLatin1(f.patterns).replace(QChar(';'), QChar(' '));
    if (patterns == QStringLiteral("*.*")) patterns = QStringLiteral("*");
    filters << QString::fromLatin1(f.name) + QStringLiteral(" (") + patterns + QStringLiteral(")");
  }
  OpenDialog1->setNameFilters(filters);
  OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
  OpenDialog1->setDefaultSuffix(QString::fromLatin1(kw::kFirmwareExtension));
  OpenDialog1->setFileMode(QFileDialog::AnyFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setSizeGripEnabled(true);

  // The controls of the table, in its order.
  std::map<ControlId, QWidget*> made;
  for (const kw::ControlSpec& c : kw::Controls()) {
    if (QWidget* w = Make(c, client_)) made[c.id] = w;
  }
  Button2 = static_cast<QPushButton*>(made[ControlId::Button2]);
  Button1 = static_cast<QPushButton*>(made[ControlId::Button1]);
  RadioGroup1 = static_cast<QGroupBox*>(made[ControlId::RadioGroup1]);
  RadioButton1 = static_cast<QRadioButton*>(made[ControlId::RadioButton1]);
  RadioButton2 = static_cast<QRadioButton*>(made[ControlId::RadioButton2]);
  ComboBox1 = static_cast<DropDownComboBox*>(made[ControlId::ComboBox1]);
  TxD = static_cast<QPlainTextEdit*>(made[ControlId::TxD]);
  StaticText1 = static_cast<QLabel*>(made[ControlId::StaticText1]);
  Messages = static_cast<QPlainTextEdit*>(made[ControlId::Messages]);
  bbBR = static_cast<QPushButton*>(made[ControlId::bbBR]);
  Label1 = static_cast<QLabel*>(made[ControlId::Label1]);
  CGauge = static_cast<QProgressBar*>(made[ControlId::CGauge]);

  Messages->setMaximumBlockCount(0);
  // The caption sits on the frame's top line, as in a classic group box, so that the frame
  // encloses both radio buttons laid over it.
  RadioGroup1->setStyleSheet(QStringLiteral(
      "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
      "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
      " left: 7px; padding: 0px 2px; }"));
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);

  StatusLine = new QStatusBar(this);
  StatusLine->setObjectName(QStringLiteral("StatusLine"));
  StatusLine->setSizeGripEnabled(false);
  StatusLine->setFixedHeight(kw::kStatusHeight);
  StatusPanel0 = new QLabel(StatusLine);
  StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
  StatusPanel0->setMinimumWidth(50);
  StatusLine->addWidget(StatusPanel0, 1);
  setStatusBar(StatusLine);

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

  QIcon resetIcon;
  resetIcon.addPixmap(QPixmap(QStringLiteral(":/kilnwise/reset16.xpm")), QIcon::Normal);
  resetIcon.addPixmap(QPixmap(QStringLiteral(":/kilnwise/reset16_disabled.xpm")), QIcon::Disabled);
  bbBR->setIcon(resetIcon);
  bbBR->setIconSize(QSize(16, 16));

  deadlineTimer_ = new QTimer(this);
  deadlineTimer_->setSingleShot(true);
  deadlineTimer_->setTimerType(Qt::PreciseTimer);

  BuildMenu();
  LayOut();

  // Event bindings: each user action goes to the model.
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(bbBR, &QPushButton::clicked, this, [this] { bbBRClick(); });
  connect(ComboBox1, &DropDownComboBox::dropDown, this, [this] { ComboBox1DropDown(); });
  QLineEdit* edit = ComboBox1->lineEdit();
  connect(edit, &QLineEdit::textEdited, this, [this] { form_->PortEdited(); });
  // Return: the box's own handler runs first (it chooses a listed entry of the same text, which
  // is the same choice); then the typed name is tried. The focus leaving the box comes as the
  // end of editing without a Return.
  connect(edit, &QLineEdit::returnPressed, this, [this] {
    // The combo box hands a Return its field did not take to the field once more: one key, one
    // attempt.
    if (portReturnTaken_) return;
    portReturnTaken_ = true;
    QTimer::singleShot(0, this, [this] { portReturnTaken_ = false; });
    form_->PortEntered(ComboBox1->currentText().toStdString());
  });
  connect(edit, &QLineEdit::editingFinished, this, [this] {
    if (!ComboBox1->lineEdit()->hasFocus()) form_->PortLeft(ComboBox1->currentText().toStdString());
  });
  connect(ComboBox1, QOverload<int>::of(&QComboBox::activated), this, [this] {
    if (!returnInPortBox_) ComboBox1Change();
  });
  // A radio button's click reaches the model whenever the user checks it.
  connect(RadioButton1, &QRadioButton::toggled, this, [this](bool on) {
    if (on) form_->TargetClicked(kw::Target::Console);
  });
  connect(RadioButton2, &QRadioButton::toggled, this, [this](bool on) {
    if (on) form_->TargetClicked(kw::Target::Furnace);
  });
  connect(deadlineTimer_, &QTimer::timeout, this, [this] { form_->OnDeadline(); });
}

void TForm1::BuildMenu() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  MainMenu1->setNativeMenuBar(false);
  QMenu* heading = nullptr;
  std::map<ControlId, QMenu*> menus;
  std::map<ControlId, QAction*> actions;
  for (const kw::ControlSpec& c : kw::Controls()) {
    if (c.kind == ControlKind::MenuHeading) {
      heading = MainMenu1->addMenu(QString::fromUtf8(c.startText));
      heading->setObjectName(QString::fromLatin1(c.name));
      menus[c.id] = heading;
    } else if (c.kind == ControlKind::MenuCommand && heading) {
      // The separators of the form description: before Exit1 and before Reset1.
      if (c.id == ControlId::Exit1 || c.id == ControlId::Reset1) {
        QAction* separator = heading->addSeparator();
        separator->setObjectName(QString::fromLatin1(c.id == ControlId::Exit1 ? "N1" : "N2"));
        (c.id == ControlId::Exit1 ? N1 : N2) = separator;
      }
      QAction* a = heading->addAction(QString::fromUtf8(c.startText));
      a->setObjectName(QString::fromLatin1(c.name));
      if (c.shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(c.shortcut)));
      if (c.id == ControlId::Russian1 || c.id == ControlId::English1) a->setCheckable(true);
      a->setChecked(c.startChecked);
      a->setEnabled(c.startEnabled);
      const ControlId id = c.id;
      connect(a, &QAction::triggered, this, [this, id, a] {
        // A check mark follows the model, not the click.
        if (a->isCheckable()) a->setChecked(form_->checked(id));
        if (id == ControlId::Exit1) {
          Exit1Click();
        } else {
          form_->Activate(id);
        }
      });
      actions[c.id] = a;
    }
  }
  File1 = menus[ControlId::File1];
  Action1 = menus[ControlId::Action1];
  Language1 = menus[ControlId::Language1];
  Help1 = menus[ControlId::Help1];
  Open1 = actions[ControlId::Open1];
  Exit1 = actions[ControlId::Exit1];
  Programm1 = actions[ControlId::Programm1];
  Reset1 = actions[ControlId::Reset1];
  Russian1 = actions[ControlId::Russian1];
  English1 = actions[ControlId::English1];
  About1 = actions[ControlId::About1];
}

void TForm1::LayOut() {
  for (const kw::ControlSpec& c : kw::Controls()) {
    QWidget* w = Widget(c.id);
    if (!w || c.kind == ControlKind::StatusBar) continue;
    const kw::Rect r = c.at96;
    w->setGeometry(r.left, r.top, r.width, r.height);
    if (c.stretches) w->setProperty(kDesignWidthProperty, r.width);
  }
  // The radio buttons lie over the group's frame.
  RadioButton1->raise();
  RadioButton2->raise();
  // The tab order of the table; the two target buttons are one stop with the arrow keys between.
  QWidget* previous = nullptr;
  for (const ControlId id : kw::TabOrder()) {
    QWidget* w = Widget(id);
    if (previous) setTabOrder(previous, w);
    if (id == ControlId::RadioButton1) {
      setTabOrder(w, RadioButton2);
      w = RadioButton2;
    }
    previous = w;
  }
  client_->setMinimumSize(0, 0);
  resize(kw::kClientWidth, kw::kClientHeight + MainMenu1->sizeHint().height());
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
  const int extra = client_->width() - kw::kClientWidth;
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

// ---------------------------------------------------------------------------------------------
// What the model shows

void TForm1::SetText(ControlId id, const std::string& text) {
  const QString t = Q(text);
  if (QAction* a = Action(id)) {
    if (QMenu* m = a->menu()) {
      m->setTitle(t);
    } else {
      a->setText(t);
    }
    return;
  }
  QWidget* w = Widget(id);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(t);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(t);
  } else if (w == ComboBox1) {
    // Shown, not typed: no attempt follows.
    const QSignalBlocker blocker(ComboBox1);
    ComboBox1->setEditText(t);
  } else if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
    e->setPlainText(t);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(t);
  }
}

void TForm1::SetHint(ControlId id, const std::string& hint) {
  if (QWidget* w = Widget(id); w && w != StatusLine) SetHint(w, Q(hint));
}

void TForm1::SetAccessibleName(ControlId id, const std::string& name) {
  QWidget* w = Widget(id);
  if (!w) return;
  w->setAccessibleName(Q(name));
  if (w == ComboBox1) ComboBox1->lineEdit()->setAccessibleName(Q(name));
}

void TForm1::SetEnabled(ControlId id, bool on) {
  if (QAction* a = Action(id)) {
    a->setEnabled(on);
  } else if (QWidget* w = Widget(id)) {
    w->setEnabled(on);
  }
}

void TForm1::SetChecked(ControlId id, bool on) {
  if (QAction* a = Action(id)) {
    a->setChecked(on);
    return;
  }
  auto* button = qobject_cast<QRadioButton*>(Widget(id));
  if (!button || button->isChecked() == on) return;
  // Shown, not chosen: the click handlers stay out of it.
  const QSignalBlocker blocker(button);
  if (on) {
    button->setChecked(true);
  } else {
    Uncheck(button);
  }
}

void TForm1::SetGauge(unsigned percent) { CGauge->setValue(static_cast<int>(percent)); }

void TForm1::SetCaption(const std::string& caption) {
  SetApplicationTitle(Q(caption));
  setWindowTitle(Q(caption));
}

void TForm1::AppendLog(const std::string& line) { Messages->appendPlainText(Q(line)); }

void TForm1::SetPortList(const std::vector<std::string>& names) {
  // Rebuilding the list is not a choice of the user, and the text the box shows stays.
  const QSignalBlocker blocker(ComboBox1);
  const QString text = ComboBox1->currentText();
  ComboBox1->clear();
  for (const std::string& name : names) ComboBox1->addItem(Q(name));
  ComboBox1->setCurrentIndex(ComboBox1->findText(text, Qt::MatchExactly));
  ComboBox1->setEditText(text);
}

std::string TForm1::ChooseFile() {
  QString path;
  if (setup_.openDialog) {
    path = setup_.openDialog();
  } else if (OpenDialog1->exec() == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty()) {
    path = OpenDialog1->selectedFiles().constFirst();
  }
  return path.toStdString();
}

kw::Answer TForm1::Ask(const kw::Question& q) {
  auto button = [](kw::Answer a) {
    switch (a) {
      case kw::Answer::Ok: return QMessageBox::Ok;
      case kw::Answer::Cancel: return QMessageBox::Cancel;
      case kw::Answer::Yes: return QMessageBox::Yes;
      case kw::Answer::No: return QMessageBox::No;
    }
    return QMessageBox::Ok;
  };
  QMessageBox::Icon icon = QMessageBox::Information;
  switch (q.icon) {
    case kw::BoxIcon::Question: icon = QMessageBox::Question; break;
    case kw::BoxIcon::Warning: icon = QMessageBox::Warning; break;
    case kw::BoxIcon::Information: icon = QMessageBox::Information; break;
    case kw::BoxIcon::Error: icon = QMessageBox::Critical; break;
  }
  QMessageBox::StandardButtons buttons;
  for (const kw::Answer a : q.buttons) buttons |= button(a);
  const QString text = Q(q.text), caption = Q(q.caption);
  // The error box and the About box keep their default button as Qt chooses it.
  const QMessageBox::StandardButton defaultButton =
      q.buttons.size() > 1 ? button(q.defaultAnswer) : QMessageBox::NoButton;
  QMessageBox::StandardButton answer;
  if (setup_.messageBox) {
    answer = setup_.messageBox({text, caption, icon, buttons, defaultButton, button(q.escapeAnswer)});
  } else {
    QMessageBox box(icon, caption, text, buttons, this);
    if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
    box.setEscapeButton(button(q.escapeAnswer));
    if (q.wholeLines) {
      // One paragraph whose lines cannot break; blanks and tabs are kept as they are.
      box.setTextFormat(Qt::RichText);
      box.setText(QStringLiteral("<p style=\"white-space:pre\">") +
                  text.toHtmlEscaped().replace(QChar('\n'), QStringLiteral("<br>")) + QStringLiteral("</p>"));
    }
    box.setWindowModality(Qt::WindowModal);
    answer = static_cast<QMessageBox::StandardButton>(box.exec());
  }
  for (const kw::Answer a : q.buttons) {
    if (button(a) == answer) return a;
  }
  return q.escapeAnswer;
}

void TForm1::CloseWindow() { close(); }

void TForm1::ShowError(const QString& message) { form_->ShowError(message.toStdString()); }

// ---------------------------------------------------------------------------------------------
// The user

void TForm1::Button2Click() { form_->Activate(ControlId::Button2); }
void TForm1::Button1Click() { form_->Activate(ControlId::Button1); }
void TForm1::bbBRClick() { form_->Activate(ControlId::bbBR); }
void TForm1::ComboBox1DropDown() { form_->PortListOpening(); }
void TForm1::ComboBox1Change() { form_->PortChosen(ComboBox1->currentText().toStdString()); }
void TForm1::Exit1Click() { close(); }

void TForm1::closeEvent(QCloseEvent* event) {
  if (form_ && !form_->RequestClose()) {
    event->ignore();
    return;
  }
  CloseLinks();
  event->accept();
}

void TForm1::SetApplicationTitle(const QString& title) {
  if (auto* app = KilnwiseApplication::Instance()) app->SetTitle(title);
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

// A key in this window, as the model means it: a command wherever the focus is (the port box's
// own Ctrl+X included), a focused button pressed by Enter, Esc swallowed.
bool TForm1::HandleKey(QObject* watched, QKeyEvent* key, bool shortcutOverride) {
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || w->window() != this || !form_) return false;
  const std::optional<ControlId> focused = ControlOf(w);
  if (!focused) return false;
  kw::KeyChord chord;
  const int k = key->key();
  if (k == Qt::Key_Escape) {
    chord.key = kw::KeyChord::Escape;
  } else if (k == Qt::Key_Return || k == Qt::Key_Enter) {
    chord.key = kw::KeyChord::Enter;
  } else if (k == Qt::Key_Delete) {
    chord.key = kw::KeyChord::Delete;
  } else if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9)) {
    chord.key = static_cast<char32_t>(k);
  } else {
    return false;
  }
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  chord.ctrl = mods & Qt::ControlModifier;
  chord.shift = mods & Qt::ShiftModifier;
  chord.alt = mods & Qt::AltModifier;
  const bool listOpen = ComboBox1->view() && ComboBox1->view()->isVisible();
  const kw::KeyAction action = form_->OnKey(*focused, chord, listOpen);
  if (shortcutOverride) {
    // Left unaccepted, the chord goes to the menu's shortcut instead of the focused field.
    return action.kind == kw::KeyAction::Command && kw::Spec(action.target).kind == ControlKind::MenuCommand;
  }
  switch (action.kind) {
    case kw::KeyAction::Swallow:
      return true;
    case kw::KeyAction::Command:
      // The menu's own shortcuts take their chords before a key press is made of them.
      if (kw::Spec(action.target).kind == ControlKind::MenuCommand) return false;
      form_->Activate(action.target);
      return true;
    case kw::KeyAction::Enter:
      // The box's text field runs its own Return (choosing a listed entry of the same text,
      // which reports it as chosen), and then the name is tried once: what is reported as
      // chosen until this key has been handled is the same choice.
      if (!returnInPortBox_) {
        returnInPortBox_ = true;
        QTimer::singleShot(0, this, [this] { returnInPortBox_ = false; });
      }
      return false;
    case kw::KeyAction::Native:
      return false;
  }
  return false;
}

// Qt sends Enter only to the widgets that the pointer newly enters: going from a control back to
// the bare area around it is a Leave of the control alone. So a Leave hands the hint over to
// the parent; a following Enter of a sibling replaces it, and leaving the window empties it.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) &&
      HandleKey(watched, static_cast<QKeyEvent*>(event), type == QEvent::ShortcutOverride)) {
    return true;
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
