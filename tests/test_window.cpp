// The main window as the user first sees it, closing, and exceptions escaping handlers.
#include <QAction>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <stdexcept>

#include "app/Application.h"
#include "support/SessionOf.h"
#include "support/WindowFixture.h"

namespace {

// One row of the start-up expectations: the object name that findChild looks up, the visible text,
// the hint that both TForm1::HintOf and the tooltip must return, the enabled state, and the
// rectangle that ClientGeometry reports for the control.
struct ControlCase {
  const char* name;
  QString text;
  QString hint;
  bool enabled;
  QRect geometry;
};

// Reads what a control shows by trying each widget type in turn: button and radio captions, label
// text, group box title, the combo box's current item and the plain-text editor's contents. Any
// other widget, such as the progress bar or the status line, gives an empty string, so the rows
// for those expect "".
QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
  if (auto* r = qobject_cast<QRadioButton*>(w)) return r->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->toPlainText();
  return {};
}

}  // namespace

class WindowTest : public WindowFixture {};

TEST_F(WindowTest, StartUpStateOfEveryControl) {
  // The form is shown and pending events are handled before anything is read, so the geometries
  // compared below come after the window has been laid out.
  form->show();
  QCoreApplication::processEvents();
  const ControlCase cases[] = {
      {"Button2", "Загрузка", "Загрузить прошивку", true, {16, 32, 65, 25}},
      {"Button1", "Прошивка", "Прошить устройство", false, {88, 32, 89, 25}},
      {"RadioGroup1", "Программировать контроллер", "", true, {288, 0, 198, 57}},
      {"RadioButton1", "пульта", "Программирование пульта", true, {304, 16, 65, 17}},
      {"RadioButton2", "печи", "Программирование печи", true, {304, 32, 65, 17}},
      {"ComboBox1", "Выбор порта", "Выбор порта соединения", true, {184, 34, 97, 21}},
      {"TxD", "", "Файл прошивки", true, {16, 64, 470, 129}},
      {"StaticText1", "-1", "", true, {368, 199, 68, 17}},
      {"Messages", "", "Окно сообщений", true, {16, 216, 470, 177}},
      {"bbBR", "", "Сброс контроллера", true, {148, 2, 29, 25}},
      {"Label1", "Сообщения:", "", true, {16, 203, 73, 13}},
      {"CGauge", "", "", true, {16, 398, 470, 21}},
      {"StatusLine", "", "", true, {0, 421, 501, 19}},
  };
  for (const ControlCase& c : cases) {
    // SCOPED_TRACE puts the object name on every failure in this pass, so a wrong text or a
    // rectangle off by one pixel names its control.
    SCOPED_TRACE(c.name);
    auto* w = form->findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(w, nullptr);
    // Messages is skipped for text because by now it holds the time-stamped start-up line, which
    // FirstLogLineIsTimeThenPrompt checks on its own.
    if (w != form->Messages) {
      EXPECT_EQ(TextOf(w), c.text);
    }
    EXPECT_EQ(TForm1::HintOf(w), c.hint);
    EXPECT_EQ(w->toolTip(), c.hint);
    EXPECT_EQ(w->isEnabled(), c.enabled);
    EXPECT_EQ(form->ClientGeometry(w), c.geometry);
  }
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Kilnwise"));
  EXPECT_FALSE(form->RadioButton1->isChecked());
  EXPECT_FALSE(form->RadioButton2->isChecked());
  EXPECT_EQ(form->CGauge->value(), 0);
  // Sixteen port entries are required, but only the two ends are checked: COM1 first and COM16
  // last.
  EXPECT_EQ(form->ComboBox1->count(), 16);
  EXPECT_EQ(form->ComboBox1->itemText(0), QStringLiteral("COM1"));
  EXPECT_EQ(form->ComboBox1->itemText(15), QStringLiteral("COM16"));
  EXPECT_TRUE(form->Messages->isReadOnly());
  EXPECT_TRUE(form->TxD->isReadOnly());
  // Idle, nothing ticks: the port and the device list are watched, not polled.
  for (const QTimer* t : form->findChildren<QTimer*>()) EXPECT_FALSE(t->isActive()) << t->objectName().toStdString();
  // QFileDialog appends defaultSuffix to a typed name that has no suffix. Only the number of name
  // filters is pinned here, not their text.
  EXPECT_EQ(form->OpenDialog1->defaultSuffix(), QStringLiteral("hex"));
  EXPECT_EQ(form->OpenDialog1->nameFilters().size(), 2);
}

TEST_F(WindowTest, MenuCaptionsShortcutsAndStates) {
  struct MenuCase {
    QAction* action;
    const char* caption;
    const char* shortcut;
    bool enabled;
    bool checked;
  } cases[] = {
      {form->Open1, "Открыть...", "Ctrl+O", true, false},
      {form->Exit1, "Выход", "Ctrl+X", true, false},
      {form->Programm1, "Прошить", "Ctrl+P", false, false},
      {form->Reset1, "Сброс", "Ctrl+R", false, false},
      {form->Russian1, "Русский", "", true, true},
      {form->English1, "English", "", true, false},
      {form->About1, "О программе", "", true, false},
  };
  // Programm1 and Reset1 start disabled, and the Russian item starts checked while the English one
  // does not.
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(c.action->text(), QString::fromUtf8(c.caption));
    // Each shortcut string is parsed by QKeySequence, so the empty strings of the language and
    // About rows require an empty sequence: those items must have no shortcut.
    EXPECT_EQ(c.action->shortcut(), QKeySequence(QString::fromLatin1(c.shortcut)));
    EXPECT_EQ(c.action->isEnabled(), c.enabled);
    EXPECT_EQ(c.action->isChecked(), c.checked);
  }
  EXPECT_EQ(form->File1->title(), QStringLiteral("Файл"));
  EXPECT_EQ(form->Action1->title(), QStringLiteral("Действие"));
  // The language menu is titled in English even while every other menu title is Russian.
  EXPECT_EQ(form->Language1->title(), QStringLiteral("Language"));
  EXPECT_EQ(form->Help1->title(), QStringLiteral("Помощь"));
  EXPECT_TRUE(form->N1->isSeparator());
  EXPECT_TRUE(form->N2->isSeparator());
}

// The form has logged exactly one line. The prompt's length is cut from the end of that line to
// leave the stamp. Example: "9:05:07 Выберите порт соединения!" leaves "9:05:07". Comparing the
// stamp with its trimmed self rules out a blank on either side, and the pattern allows a one- or
// two-digit hour.
TEST_F(WindowTest, FirstLogLineIsTimeThenPrompt) {
  const QStringList lines = LogLines();
  ASSERT_EQ(lines.size(), 1);
  const QString& line = lines[0];
  EXPECT_TRUE(line.endsWith(QStringLiteral(" Выберите порт соединения!"))) << line.toStdString();
  const QString stamp = line.left(line.size() - QStringLiteral(" Выберите порт соединения!").size());
  EXPECT_EQ(stamp, stamp.trimmed());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}")).match(stamp).hasMatch())
      << stamp.toStdString();
}

TEST_F(WindowTest, LogKeepsEveryLine) {
  // 5000 lines are added to the prompt that is already there, so 5001 texts means the log dropped
  // none of the earliest lines.
  for (int i = 0; i < 5000; ++i) form->Messages->appendPlainText(QStringLiteral("12:00:00 line %1").arg(i));
  const QStringList texts = LogTexts();
  ASSERT_EQ(texts.size(), 5001);
  EXPECT_EQ(texts[1], QStringLiteral(" line 0"));
  EXPECT_EQ(texts[5000], QStringLiteral(" line 4999"));
}

TEST_F(WindowTest, StretchingControlsFollowTheWidth) {
  form->show();
  // Growing the window by 100 in width widens TxD, Messages and CGauge from 470 to 570 and
  // RadioGroup1 from 198 to 298. Button2 keeps its place and size, and TxD keeps its height of 129
  // despite the extra 50 in height.
  form->resize(form->width() + 100, form->height() + 50);
  QCoreApplication::processEvents();
  EXPECT_EQ(form->ClientGeometry(form->TxD).width(), 570);
  EXPECT_EQ(form->ClientGeometry(form->Messages).width(), 570);
  EXPECT_EQ(form->ClientGeometry(form->CGauge).width(), 570);
  EXPECT_EQ(form->ClientGeometry(form->RadioGroup1).width(), 298);
  EXPECT_EQ(form->ClientGeometry(form->Button2), QRect(16, 32, 65, 25));
  EXPECT_EQ(form->ClientGeometry(form->TxD).height(), 129);
}

// Closing: no transfer asks nothing; a running transfer asks, and the answer decides.
TEST_F(WindowTest, ClosingAsksOnlyWhileProgramming) {
  // answers holds the buttons handed in order to the message boxes the fixture records in boxes.
  // boxesShown is how many of those boxes the close must raise.
  struct Case {
    bool programming;
    std::vector<QMessageBox::StandardButton> answers;
    bool closes;
    bool programmingAfter;
    size_t boxesShown;
  } cases[] = {
      {false, {}, true, false, 0},
      {true, {QMessageBox::Cancel}, false, true, 1},
      {true, {QMessageBox::Ok}, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.programming ? "programming" : "idle");
    // A fresh form for each case, so no transfer or closed state carries over from the previous
    // case.
    form = std::make_unique<TForm1>(setup);
    boxes.clear();
    answers.assign(c.answers.begin(), c.answers.end());
    // nextFile is the name the fixture gives the open dialog, so Button2Click loads this
    // one-record file with no user input. The assertion makes sure an image is in the session
    // before a transfer is held.
    nextFile = dir.filePath(QStringLiteral("x.hex"));
    QFile f(nextFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(":00000001FF\n");
    f.close();
    form->Button2Click();
    ASSERT_TRUE(SessionOf(form->runner()).imageLoaded());
    form->show();
    // HoldTransfer leaves the session programming, as the Programming and awaitingEntry checks
    // below expect.
    if (c.programming) HoldTransfer();
    const bool closed = form->close();
    EXPECT_EQ(closed, c.closes);
    EXPECT_EQ(SessionOf(form->runner()).Programming(), c.programmingAfter);
    ASSERT_EQ(boxes.size(), c.boxesShown);
    // Only the cases that ask check the question box: a Question icon, Ok and Cancel, the "Выход"
    // caption and the two-paragraph text.
    if (c.boxesShown) {
      EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
      EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
      EXPECT_EQ(boxes[0].caption, QStringLiteral("Выход"));
      EXPECT_EQ(boxes[0].text, QStringLiteral("Процесс программирования ещё не завершён!\n\n"
                                              "Вы действительно хотите остановить процесс?"));
    }
    // A refused close leaves the entry wait alone; an accepted one releases it and the transfer
    // ends.
    EXPECT_EQ(SessionOf(form->runner()).awaitingEntry(), c.programming && !c.closes);
  }
}

TEST_F(WindowTest, ClosingQuestionFollowsTheLanguage) {
  // English1Click switches the language first, so the caption comes from the English "Quit" entry
  // of FormTexts and the text from CancelTexts.
  form->English1Click();
  HoldTransfer();
  answers = {QMessageBox::Cancel};
  // The result of close is ignored, since Cancel keeps the window open. Only the language of the
  // question is checked.
  form->close();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, QStringLiteral("Quit"));
  EXPECT_EQ(boxes[0].text, QStringLiteral("Programming is not finished yet!\n\nDo you really want to cancel?"));
}

TEST_F(WindowTest, ExitMenuClosesTheWindow) {
  form->show();
  // No transfer is held, so Exit1Click closes without a question and the window ends up hidden.
  form->Exit1Click();
  EXPECT_FALSE(form->isVisible());
}

// A std::exception puts its what() text into the box, while a thrown int gives an empty text. The
// 5 ms timer after the throw proves the event loop kept going, because RunUntil fails if that
// timer never fires.
TEST_F(WindowTest, ExceptionFromAHandlerShowsAnErrorBoxAndTheLoopGoesOn) {
  struct Case {
    std::function<void()> thrower;
    QString text;
  } cases[] = {
      {[] { throw std::runtime_error("port exploded"); }, QStringLiteral("port exploded")},
      {[] { throw 42; }, QString()},
  };
  for (const Case& c : cases) {
    boxes.clear();
    // The thrower runs from the event loop rather than from the test body, so the exception leaves
    // a Qt handler the same way a real one would.
    QTimer::singleShot(0, form.get(), c.thrower);
    bool later = false;
    QTimer::singleShot(5, form.get(), [&] { later = true; });
    ASSERT_TRUE(RunUntil([&] { return later; }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Kilnwise"));
  }
}

TEST_F(WindowTest, ExceptionDuringStartUpShowsABoxAndReturnsZero) {
  boxes.clear();
  // The factory throws before any window exists. RunMainWindow still shows one critical box with
  // an empty text for a non-standard exception, and returns 0.
  const int rc = RunMainWindow([]() -> std::unique_ptr<TForm1> { throw 7; });
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QString());
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
}

// A window whose construction fails leaves nothing pointing at it: the error box has no owner,
// and the next window is the main window again.
TEST_F(WindowTest, ExceptionInsideTheConstructorForgetsTheWindow) {
  // The fixture's window is destroyed first, so it cannot be taken for the window built below.
  form.reset();
  boxes.clear();
  TForm1* built = nullptr;
  TForm1* seenDuringConstruction = nullptr;
  // The hook runs while TForm1 is being built, so MainForm is read before the throw unwinds the
  // constructor.
  setup.afterConstruction = [&] {
    seenDuringConstruction = KilnwiseApplication::MainForm();
    throw std::runtime_error("construction failed");
  };
  const int rc = RunMainWindow([&] {
    auto w = std::make_unique<TForm1>(setup);
    // built is set only after make_unique returns, so a null value proves the throw came from
    // inside the constructor.
    built = w.get();
    return w;
  });
  // The hook is cleared here, or the second form at the end would throw in the same way.
  setup.afterConstruction = nullptr;
  EXPECT_EQ(rc, 0);
  EXPECT_NE(seenDuringConstruction, nullptr);  // it was the main window while being built
  EXPECT_EQ(built, nullptr);
  EXPECT_EQ(KilnwiseApplication::MainForm(), nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("construction failed"));
  EXPECT_EQ(boxes[0].caption, QStringLiteral("Kilnwise"));
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);

  // A second construction registers itself as MainForm and logs the start-up prompt as its only
  // line.
  form = std::make_unique<TForm1>(setup);
  EXPECT_EQ(KilnwiseApplication::MainForm(), form.get());
  EXPECT_EQ(LogTexts(), (QStringList{QStringLiteral(" Выберите порт соединения!")}));
}
