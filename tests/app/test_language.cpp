// Language switching, the About box and hints.
#include <QAccessible>
#include <QAction>
#include <QEnterEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <functional>

#include "support/WindowFixture.h"
#include "text/Version.h"

namespace {

// Every caption and hint the language handlers own, read back from the window.
struct Snapshot {
  QStringList values;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(TForm1& f) {
  return {{f.File1->title(), f.Open1->text(), f.Exit1->text(), f.Action1->title(),
           f.Programm1->text(), f.Reset1->text(), f.Help1->title(), f.About1->text(),
           f.Button1->text(), TForm1::HintOf(f.Button1), f.Button2->text(),
           TForm1::HintOf(f.Button2), f.RadioGroup1->title(), f.RadioButton1->text(),
           TForm1::HintOf(f.RadioButton1), f.RadioButton2->text(), TForm1::HintOf(f.RadioButton2),
           f.Label1->text(), TForm1::HintOf(f.TxD), TForm1::HintOf(f.Messages),
           TForm1::HintOf(f.bbBR), f.ComboBox1->currentText(), TForm1::HintOf(f.ComboBox1)}};
}

const QStringList kEnglishTexts = {
    "File", "Open...", "Exit", "Action", "Programming", "Reset", "Help", "About programm",
    "Programming", "Programming device", "Loading", "Load program", "Controller programming",
    "console", "Console programming", "furnace", "Furnace programming", "Messages:",
    "Programmable file", "Message window", "Reset controller", "COM-port set",
    "Communication port setting"};

}  // namespace

class LanguageTest : public WindowFixture {};

TEST_F(LanguageTest, SwitchingBackAndForth) {
  const Snapshot russianAtStart = Take(*form);

  form->Russian1Click();  // already Russian: nothing at all
  EXPECT_EQ(Take(*form), russianAtStart);
  EXPECT_EQ(form->Programm1->text(), QStringLiteral("Прошить"));

  form->English1Click();
  EXPECT_EQ(Take(*form).values, kEnglishTexts);
  EXPECT_EQ(form->Language(), 1u);
  EXPECT_FALSE(form->Russian1->isChecked());
  EXPECT_TRUE(form->English1->isChecked());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Kilnwise"));
  EXPECT_EQ(form->Language1->title(), QStringLiteral("Language"));
  EXPECT_EQ(form->Russian1->text(), QStringLiteral("Русский"));

  form->Russian1Click();
  Snapshot back = Take(*form);
  // The one difference from the start: Programm1 now shows the table's caption.
  EXPECT_EQ(back.values[4], QStringLiteral("Прошивка"));
  back.values[4] = QStringLiteral("Прошить");
  EXPECT_EQ(back, russianAtStart);
  EXPECT_TRUE(form->Russian1->isChecked());
  EXPECT_FALSE(form->English1->isChecked());
}

TEST_F(LanguageTest, MenuClicksKeepExactlyOneCheckMark) {
  form->Russian1->trigger();  // the checked one clicked again
  EXPECT_TRUE(form->Russian1->isChecked());
  EXPECT_FALSE(form->English1->isChecked());
  form->English1->trigger();
  form->English1->trigger();
  EXPECT_TRUE(form->English1->isChecked());
  EXPECT_FALSE(form->Russian1->isChecked());
  EXPECT_EQ(form->Language(), 1u);
}

TEST_F(LanguageTest, DisabledPortChoiceKeepsItsTextAndHint) {
  // A USB controller takes the link: the port box is disabled with what it showed.
  form->ComboBox1->setEditText(QStringLiteral("ttyUSB0"));
  hidBackend.Add();
  ASSERT_TRUE(RunUntil([&] { return form->HidLinkOpen(); }));
  ASSERT_FALSE(form->ComboBox1->isEnabled());
  form->English1Click();
  EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("ttyUSB0"));
  EXPECT_EQ(TForm1::HintOf(form->ComboBox1), QStringLiteral("Выбор порта соединения"));
}

// While enabled, a switch replaces whatever the text field shows.
TEST_F(LanguageTest, EnabledPortChoiceShowsThePromptAfterASwitch) {
  form->ComboBox1->setEditText(QStringLiteral("half typed"));
  form->English1Click();
  EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("COM-port set"));
  form->Russian1Click();
  EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("Выбор порта"));
}

// Lines already in the log stay as written; new ones come in the language chosen now.
TEST_F(LanguageTest, LogLinesKeepTheirLanguage) {
  const QString missing = dir.filePath(QStringLiteral("missing.hex"));
  form->English1Click();
  Load(missing);
  form->Russian1Click();
  Load(missing);
  EXPECT_EQ(LogTexts(), (QStringList{" Выберите порт соединения!", " File unreadable",
                                     " Не возможно прочитать файл"}));
}

TEST_F(LanguageTest, AboutBoxInBothLanguages) {
  const QString contact = QStringLiteral("\n\n" KILNWISE_CONTACT_WEB "\t\te-mail: " KILNWISE_CONTACT_EMAIL);
  const QString version = QString::fromUtf8(kw::kVersion);
  struct Case {
    uint8_t language;
    QString caption;
    QString first;
  } cases[] = {
      {0, "О программе",
       "Программа 'Kilnwise' позволяет программировать контроллеры печи и пульта.\nВерсия: " + version + "."},
      {1, "About programm", "'Kilnwise' allows programming of furnace and console controllers.\nVersion: " + version + "."},
  };
  for (const Case& c : cases) {
    boxes.clear();
    if (c.language) form->English1Click(); else form->Russian1Click();
    form->About1Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, c.caption);
    EXPECT_EQ(boxes[0].text, c.first + contact);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
  }
}

TEST_F(LanguageTest, HintOfTheControlUnderThePointerGoesToTheStatusBar) {
  form->show();
  QCoreApplication::processEvents();
  auto enter = [&](QWidget* w) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(w, &e);
    return form->StatusPanel0->text();
  };
  EXPECT_EQ(enter(form->Button2), QStringLiteral("Загрузить прошивку"));
  EXPECT_EQ(enter(form->StaticText1), QString());
  EXPECT_EQ(enter(form->Messages->viewport()), QStringLiteral("Окно сообщений"));
  for (QWidget* hintless : {static_cast<QWidget*>(form->Label1), static_cast<QWidget*>(form->CGauge),
                            static_cast<QWidget*>(form->RadioGroup1)}) {
    enter(form->bbBR);
    EXPECT_EQ(enter(hintless), QString());
  }
  form->English1Click();
  EXPECT_EQ(enter(form->bbBR), QStringLiteral("Reset controller"));

  // Qt enters only what the pointer newly enters: back on the bare client area, or out of the
  // window, only Leave events arrive, and they must empty the panel.
  auto leave = [&](QWidget* w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
    return form->StatusPanel0->text();
  };
  enter(form->Messages);
  EXPECT_EQ(enter(form->Messages->viewport()), QStringLiteral("Message window"));
  EXPECT_EQ(leave(form->Messages->viewport()), QStringLiteral("Message window"));  // its frame
  EXPECT_EQ(leave(form->Messages), QString());                                       // bare area
  enter(form->Button2);
  EXPECT_EQ(leave(form->Button2), QString());
  enter(form->Button2);
  EXPECT_EQ(leave(form.get()), QString());  // out of the window
}

// Qt's own texts (dialog buttons, the file dialog) follow the window's language, Russian at start.
TEST_F(LanguageTest, QtTextsFollowTheLanguage) {
  auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
  auto lookIn = [] { return QCoreApplication::translate("QFileDialog", "Look in:"); };
  EXPECT_EQ(cancel(), QStringLiteral("Отмена"));
  EXPECT_NE(lookIn(), QStringLiteral("Look in:"));
  form->English1Click();
  EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
  EXPECT_EQ(lookIn(), QStringLiteral("Look in:"));
  form->English1Click();  // no change, nothing to switch
  EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
  form->Russian1Click();
  EXPECT_EQ(cancel(), QStringLiteral("Отмена"));
}

// What a screen reader finds, walking the window's accessibility tree: every control has a name,
// in the window's language, switched with it; the counter, the bar, the log and the firmware view
// say what they hold.
TEST_F(LanguageTest, EveryControlHasAnAccessibleNameInBothLanguages) {
  struct Expected {
    const QWidget* widget;
    QString ru, en;
  };
  const Expected named[] = {
      {form->StaticText1, "Передано байт: -1", "Bytes sent: -1"},
      {form->CGauge, "Ход программирования", "Progress"},
      {form->Messages, "Окно сообщений", "Message window"},
      {form->TxD, "Файл прошивки", "Programmable file"},
      {form->bbBR, "Сброс контроллера", "Reset controller"},
      {form->Button1, "Прошивка", "Programming"},
  };
  const QList<QAccessible::Role> controls = {
      QAccessible::PushButton, QAccessible::RadioButton, QAccessible::ComboBox, QAccessible::EditableText,
      QAccessible::ProgressBar, QAccessible::Grouping,   QAccessible::MenuItem,  QAccessible::PopupMenu};
  form->show();
  for (const bool english : {false, true, false}) {
    SCOPED_TRACE(english ? "en" : "ru");
    if (english) form->English1Click(); else form->Russian1Click();
    for (const Expected& e : named) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(e.widget));
      ASSERT_NE(a, nullptr) << e.widget->objectName().toStdString();
      EXPECT_EQ(a->text(QAccessible::Name), english ? e.en : e.ru) << e.widget->objectName().toStdString();
    }
    // The whole tree, as a screen reader walks it (the menus included).
    int seen = 0;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* a, int depth) {
      if (!a || depth > 12) return;
      if (controls.contains(a->role()) && !a->state().invisible) {
        ++seen;
        EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty())
            << "role " << a->role() << " of " << (a->object() ? a->object()->objectName().toStdString() : "?");
      }
      for (int i = 0; i < a->childCount(); ++i) walk(a->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(form.get()), 0);
    EXPECT_GE(seen, 12);
  }
}

