// The window as a person sees it on an X desktop: run by tests/x11/on_xvfb.sh on a private Xvfb
// server with a window manager, on the xcb platform. Captions are read back from the X server
// (xprop, xdotool), the position with xwininfo, and the pointer is moved with xdotool.
//
// With KW_SCREENSHOT_DIR set, the caption test also saves the screen around the About box, the
// file dialog and the closing question in both languages (scripts/screenshot.sh --dialogs).
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <stdexcept>

#include "app/Application.h"
#include "support/SessionOf.h"
#include "support/WindowFixture.h"

namespace {

QString RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  QString out = QString::fromUtf8(p.readAllStandardOutput());
  if (out.endsWith(QChar('\n'))) out.chop(1);
  return out;
}

QString Id(WId id) { return QString::number(id); }

// A text property as xprop prints it (NAME = "value"); "<none>" when the window has none.
QString XTextProperty(WId id, const QString& name) {
  const QString out = RunTool(QStringLiteral("xprop"), {QStringLiteral("-id"), Id(id),
                                                   QStringLiteral("-notype"), name});
  const qsizetype open = out.indexOf(QStringLiteral(" = \""));
  if (open < 0 || !out.endsWith(QChar('"'))) return QStringLiteral("<none>");
  QString value = out.mid(open + 4);
  value.chop(1);
  value.replace(QStringLiteral("\\\""), QStringLiteral("\"")).replace(QStringLiteral("\\\\"),
                                                                       QStringLiteral("\\"));
  return value;
}

// A list of numbers as xprop prints it (NAME = 1, 2, 3); empty when the window has none.
QList<int> XNumbers(const QStringList& xpropArgs) {
  const QString out = RunTool(QStringLiteral("xprop"), xpropArgs);
  const qsizetype eq = out.indexOf(QStringLiteral(" = "));
  QList<int> values;
  if (eq < 0) return values;
  for (const QString& v : out.mid(eq + 3).split(QChar(','))) {
    bool ok = false;
    const int n = v.trimmed().toInt(&ok);
    if (ok) values << n;
  }
  return values;
}

bool WindowManagerRuns() {
  return RunTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
      .contains(QStringLiteral("window id"));
}

// Left, right, top and bottom of the window manager's frame; zeros without one.
QList<int> FrameExtents(WId id) {
  const QList<int> e = XNumbers({QStringLiteral("-id"), Id(id), QStringLiteral("_NET_FRAME_EXTENTS")});
  return e.size() == 4 ? e : QList<int>{0, 0, 0, 0};
}

// One number of xwininfo's report ("Absolute upper-left X:  262").
int XwininfoField(const QStringList& args, const QString& field) {
  const QString out = RunTool(QStringLiteral("xwininfo"), args);
  const QRegularExpression re(QRegularExpression::escape(field) + QStringLiteral(":\\s*(-?\\d+)"));
  const auto m = re.match(out);
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The caption as the X server holds it. All three readings must agree for a window.
struct XCaption {
  QString netWmName, wmName, xdotool;
};
XCaption CaptionOf(const QWidget* w) {
  const WId id = w->winId();
  return {XTextProperty(id, QStringLiteral("_NET_WM_NAME")), XTextProperty(id, QStringLiteral("WM_NAME")),
          RunTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), Id(id)})};
}

// Waits until the window is mapped, exposed and, with a window manager, framed; then lets it
// paint.
bool WaitUntilOnScreen(QWidget* w) {
  const bool wm = WindowManagerRuns();
  const bool up = RunUntil(
      [&] {
        return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed() &&
               (!wm || FrameExtents(w->winId()) != QList<int>{0, 0, 0, 0});
      },
      10000);
  RunUntil([] { return false; }, 150);
  return up;
}

// Opens a modal window with `open`, which returns only when it closes. Once the window is on
// screen, `look` examines it; a window still open after that is rejected. Returns whether a
// modal window came up at all (a 20 s guard rejects one that never gets on screen).
bool WithModal(const std::function<void()>& open, const std::function<void(QWidget*)>& look) {
  bool seen = false;
  QElapsedTimer since;
  since.start();
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    poll.stop();
    if (WaitUntilOnScreen(w)) {
      seen = true;
      look(w);
    }
    if (w->isVisible()) {
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject(); else w->close();
    }
  });
  poll.start();
  open();
  poll.stop();
  return seen;
}

QStringList ButtonTexts(const QWidget* w) {
  QStringList texts;
  for (const QPushButton* b : w->findChildren<QPushButton*>()) {
    if (b->isVisible()) texts << b->text().remove(QChar('&'));
  }
  texts.sort();
  return texts;
}

// The screen around the main window and a window above it, for the screenshot set.
void SaveScreenshot(const QWidget* main, const QWidget* over, const QString& name) {
  const QString dir = qEnvironmentVariable("KW_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = main->frameGeometry().united(over->frameGeometry()).adjusted(-12, -12, 12, 12)
                         .intersected(screen->geometry());
  const QString file = QDir(dir).filePath(name);
  if (!screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(file, "PNG")) {
    ADD_FAILURE() << "cannot write " << file.toStdString();
  } else {
    std::printf("screenshot: %s\n", qPrintable(file));
  }
}

}  // namespace

class DesktopTest : public WindowFixture {
 protected:
  // The real boxes and the real file dialog: nothing answers them but the test's hands.
  void Customize(TForm1Setup& s) override {
    s.messageBox = nullptr;
    s.openDialog = nullptr;
  }
  void SetUp() override {
    WindowFixture::SetUp();
    KilnwiseApplication::Instance()->SetErrorBoxHook(nullptr);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "run through tests/x11/on_xvfb.sh";
    form->show();
    ASSERT_TRUE(WaitUntilOnScreen(form.get()));
  }
  void TearDown() override {
    WindowFixture::TearDown();
  }

  void ExpectCaption(const QWidget* w, const QString& expected, const char* what) {
    const XCaption c = CaptionOf(w);
    EXPECT_EQ(c.netWmName, expected) << what << ": _NET_WM_NAME";
    EXPECT_EQ(c.wmName, expected) << what << ": WM_NAME";
    EXPECT_EQ(c.xdotool, expected) << what << ": xdotool getwindowname";
    // A window manager that changes a title says so in _NET_WM_VISIBLE_NAME.
    const QString visible = XTextProperty(w->winId(), QStringLiteral("_NET_WM_VISIBLE_NAME"));
    if (visible != QStringLiteral("<none>")) {
      EXPECT_EQ(visible, expected) << what << ": as shown";
    }
    std::printf("  %-28s %s\n", what, qPrintable(c.netWmName));
  }
};

// Every window the program opens, in both languages (and back), with its caption as the X
// server has it. Qt would append an application display name to every caption that does not end
// with it.
TEST_F(DesktopTest, CaptionsOfEveryWindowInBothLanguages) {
  struct Language {
    uint8_t index;
    const char* tag;
    QString about, quit, open;
    QStringList boxButtons, dialogButtons;
    QString computer;
  } languages[] = {
      {0, "ru", "О программе", "Выход", "Открыть", {"OK", "Отмена"}, {"Открыть", "Отмена"}, "Компьютер"},
      {1, "en", "About programm", "Quit", "Open", {"Cancel", "OK"}, {"Cancel", "Open"}, "Computer"},
      {0, "ru", "О программе", "Выход", "Открыть", {"OK", "Отмена"}, {"Открыть", "Отмена"}, "Компьютер"},
  };
  QTemporaryDir files;
  ASSERT_TRUE(files.isValid());
  for (const char* name : {"cons_7.hex", "furn_12.hex", "other.hex", "notes.txt"}) {
    QFile f(QDir(files.path()).filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(":00000001FF\n");
  }

  for (const Language& l : languages) {
    SCOPED_TRACE(l.tag);
    std::printf("captions, %s:\n", l.tag);
    if (l.index == 1) form->English1Click(); else form->Russian1Click();
    QCoreApplication::processEvents();
    ExpectCaption(form.get(), QStringLiteral("Kilnwise"), "main window");

    EXPECT_TRUE(WithModal([&] { form->About1Click(); }, [&](QWidget* box) {
      ExpectCaption(box, l.about, "About box");
      EXPECT_EQ(ButtonTexts(box), QStringList{QStringLiteral("OK")});
      // Each line of the text stays whole: the label needs no more height at its width
      // than it would with all the room in the world.
      const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->heightForWidth(label->width()), label->heightForWidth(4000));
      EXPECT_GE(label->height(), label->heightForWidth(4000));
      SaveScreenshot(form.get(), box, QStringLiteral("kilnwise-about-%1.png").arg(QString::fromLatin1(l.tag)));
    })) << "About box";

    form->OpenDialog1->setDirectory(files.path());
    // Loading is offered until the first held transfer below; the dialog is the same after it.
    EXPECT_TRUE(WithModal([&] { if (form->Button2->isEnabled()) form->Button2Click(); else form->OpenDialog1->exec(); }, [&](QWidget* dialog) {
      EXPECT_EQ(dialog, form->OpenDialog1);
      ExpectCaption(dialog, l.open, "file dialog");
      EXPECT_EQ(ButtonTexts(dialog), l.dialogButtons);
      const auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
      ASSERT_NE(places, nullptr);
      EXPECT_EQ(places->model()->index(0, 0).data().toString(), l.computer);
      const auto* filters = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      ASSERT_NE(filters, nullptr);
      QStringList names;
      for (int i = 0; i < filters->count(); ++i) names << filters->itemText(i);
      EXPECT_EQ(names, (QStringList{QStringLiteral("INTEL HEX"), QStringLiteral("All files")}));
      EXPECT_EQ(filters->currentText(), QStringLiteral("INTEL HEX"));
      // The hidden patterns still choose the files listed.
      auto listed = [&] {
        const auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        QStringList shown;
        if (!view || !view->model()) return shown;
        for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r) {
          shown << view->model()->index(r, 0, view->rootIndex()).data().toString();
        }
        shown.sort();
        return shown;
      };
      const QStringList hex{QStringLiteral("cons_7.hex"), QStringLiteral("furn_12.hex")};
      EXPECT_TRUE(RunUntil([&] { return listed() == hex; }, 5000)) << listed().join(QChar(' ')).toStdString();
      SaveScreenshot(form.get(), dialog, QStringLiteral("kilnwise-open-%1.png").arg(QString::fromLatin1(l.tag)));
      form->OpenDialog1->selectNameFilter(QStringLiteral("All files (*)"));
      const QStringList all{QStringLiteral("cons_7.hex"), QStringLiteral("furn_12.hex"),
                            QStringLiteral("notes.txt"), QStringLiteral("other.hex")};
      EXPECT_TRUE(RunUntil([&] { return listed() == all; }, 5000)) << listed().join(QChar(' ')).toStdString();
      form->OpenDialog1->selectNameFilter(QStringLiteral("INTEL HEX (cons*.hex furn*.hex)"));
    })) << "file dialog";
    HoldTransfer();
    EXPECT_TRUE(WithModal([&] { form->close(); }, [&](QWidget* box) {
      ExpectCaption(box, l.quit, "closing question");
      EXPECT_EQ(ButtonTexts(box), l.boxButtons);
      SaveScreenshot(form.get(), box, QStringLiteral("kilnwise-quit-%1.png").arg(QString::fromLatin1(l.tag)));
      QAbstractButton* cancel = static_cast<QMessageBox*>(box)->button(QMessageBox::Cancel);
      ASSERT_NE(cancel, nullptr) << "no Cancel button";
      cancel->click();
    })) << "closing question";
    EXPECT_TRUE(form->isVisible());  // Cancel keeps the window
    ReleaseTransfer();



    EXPECT_TRUE(WithModal([&] { ShowException(QStringLiteral("port exploded")); }, [&](QWidget* box) {
      ExpectCaption(box, QStringLiteral("Kilnwise"), "error box");
      EXPECT_EQ(box->parentWidget(), form.get());
    })) << "error box";
  }

  // After a transfer, the progress stays in the main window's caption and the application's
  // title (the error box's caption), and no other window takes it up.
  form->English1Click();
  const QString done = QStringLiteral("Kilnwise: 100%");
  HoldTransfer();
  heldDevice->QueueStatus('/');  // the entry is acknowledged: the image goes out whole
  ASSERT_TRUE(RunUntil([&] { return !SessionOf(form->runner()).Programming(); }));

  QCoreApplication::processEvents();
  std::printf("captions after a transfer, en:\n");
  ExpectCaption(form.get(), done, "main window");
  EXPECT_TRUE(WithModal([&] { form->About1Click(); },
                        [&](QWidget* box) { ExpectCaption(box, QStringLiteral("About programm"), "About box"); }));
  // The file dialog (loading is not offered again until the controller restarts).
  EXPECT_TRUE(WithModal([&] { form->OpenDialog1->exec(); },
                        [&](QWidget* dialog) { ExpectCaption(dialog, QStringLiteral("Open"), "file dialog"); }));
  HoldTransfer();
  EXPECT_TRUE(WithModal([&] { form->close(); },
                        [&](QWidget* box) { ExpectCaption(box, QStringLiteral("Quit"), "closing question"); }));
  ReleaseTransfer();
  EXPECT_TRUE(WithModal([&] { ShowException(QString()); },
                        [&](QWidget* box) { ExpectCaption(box, done, "error box"); }));
}

// A window that fails while it is being built: the error box stands alone, with the title.
TEST_F(DesktopTest, ErrorBoxOfAFailedStartHasNoOwner) {
  form.reset();
  setup.afterConstruction = [] { throw std::runtime_error("no window today"); };
  EXPECT_TRUE(WithModal([this] { RunMainWindow([this] { return std::make_unique<TForm1>(setup); }); },
                        [&](QWidget* box) {
                          ExpectCaption(box, QStringLiteral("Kilnwise"), "error box, no window");
                          EXPECT_EQ(box->parentWidget(), nullptr);
                          EXPECT_EQ(static_cast<QMessageBox*>(box)->text(), QStringLiteral("no window today"));
                        }));
  setup.afterConstruction = nullptr;
  EXPECT_EQ(KilnwiseApplication::MainForm(), nullptr);
}

// The window, frame and all, in the middle of the screen. The frame is known only once the
// window manager has mapped the window, so it may hang off the centre by half its own size.
TEST_F(DesktopTest, MainWindowOpensCentred) {
  const QStringList root{QStringLiteral("-root")};
  const int screenW = XwininfoField(root, QStringLiteral("Width"));
  const int screenH = XwininfoField(root, QStringLiteral("Height"));
  const QStringList self{QStringLiteral("-id"), Id(form->winId())};
  const int x = XwininfoField(self, QStringLiteral("Absolute upper-left X"));
  const int y = XwininfoField(self, QStringLiteral("Absolute upper-left Y"));
  const int w = XwininfoField(self, QStringLiteral("Width"));
  const int h = XwininfoField(self, QStringLiteral("Height"));
  const QList<int> e = FrameExtents(form->winId());  // left, right, top, bottom
  const double frameCentreX = (x - e[0]) + (w + e[0] + e[1]) / 2.0;
  const double frameCentreY = (y - e[2]) + (h + e[2] + e[3]) / 2.0;
  std::printf("screen %dx%d, window %dx%d at (%d, %d), frame %d %d %d %d, centre off by (%.1f, %.1f)\n",
              screenW, screenH, w, h, x, y, e[0], e[1], e[2], e[3], frameCentreX - screenW / 2.0,
              frameCentreY - screenH / 2.0);
  EXPECT_GT(screenW, 0);
  EXPECT_NEAR(frameCentreX, screenW / 2.0, (e[0] + e[1]) / 2.0 + 1);
  EXPECT_NEAR(frameCentreY, screenH / 2.0, (e[2] + e[3]) / 2.0 + 1);
}

// The status bar follows a real pointer: the hint of the control under it, nothing over a place
// without a hint, nothing once it has left the window.
TEST_F(DesktopTest, HintFollowsThePointer) {
  auto centre = [](const QWidget* w) { return w->mapToGlobal(w->rect().center()); };
  auto inClient = [&](int x, int y) { return form->centralWidget()->mapToGlobal(QPoint(x, y)); };
  const QPoint outside = form->frameGeometry().topLeft() - QPoint(20, 20);
  struct Step {
    const char* where;
    QPoint at;
    QString hint;
  } steps[] = {
      {"Load button", centre(form->Button2), "Загрузить прошивку"},
      {"bare client area", inClient(230, 12), ""},
      {"message log", centre(form->Messages), "Окно сообщений"},
      {"bare area under the file view", inClient(250, 205), ""},
      {"reset button", centre(form->bbBR), "Сброс контроллера"},
      {"counter (no hint)", centre(form->StaticText1), ""},
      {"file view", centre(form->TxD), "Файл прошивки"},
      {"group frame (no hint)", form->RadioGroup1->mapToGlobal(QPoint(170, 40)), ""},
      {"console button", centre(form->RadioButton1), "Программирование пульта"},
      {"Load button", centre(form->Button2), "Загрузить прошивку"},
      {"out of the window", outside, ""},
      {"port box", centre(form->ComboBox1), "Выбор порта соединения"},
      {"out of the window", outside, ""},
  };
  ASSERT_GE(outside.x(), 0);
  ASSERT_GE(outside.y(), 0);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.where);
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                    QString::number(s.at.x()), QString::number(s.at.y())});
    EXPECT_TRUE(RunUntil([&] { return form->StatusPanel0->text() == s.hint; }, 3000))
        << "shows \"" << form->StatusPanel0->text().toStdString() << "\"";
  }
}

// Both radio buttons lie inside the target group's frame, as the eye sees it: the frame's lines
// are found in the group's own picture (the buttons are the window's children, not in it).
TEST_F(DesktopTest, TargetGroupFrameEnclosesBothButtons) {
  const QImage group = form->RadioGroup1->grab().toImage();
  ASSERT_FALSE(group.isNull());
  const QRgb background = group.pixel(group.width() - 20, 0);
  auto differs = [&](int x, int y) { return group.pixel(x, y) != background; };
  const int column = group.width() - 20;  // right of the caption
  int top = 0;
  while (top < group.height() && !differs(column, top)) ++top;
  int bottom = group.height() - 1;
  while (bottom > 0 && !differs(column, bottom)) --bottom;
  const int row = group.height() - 8;
  int left = 0;
  while (left < group.width() && !differs(left, row)) ++left;
  const QRect frame(QPoint(left, top), QPoint(group.width() - 1, bottom));
  const QRect b1 = form->RadioButton1->geometry().translated(-form->RadioGroup1->pos());
  const QRect b2 = form->RadioButton2->geometry().translated(-form->RadioGroup1->pos());
  std::printf("frame (%d, %d)-(%d, %d), buttons from y %d to %d\n", frame.left(), frame.top(),
              frame.right(), frame.bottom(), b1.top(), b2.bottom());
  EXPECT_LT(frame.top(), b1.top());
  EXPECT_GT(frame.bottom(), b2.bottom());
  EXPECT_LT(frame.left(), b1.left());
}
