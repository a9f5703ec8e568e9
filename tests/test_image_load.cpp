// Loading a firmware file: bytes exactly as stored, the target preselected from the name,
// and every bad input leaving the earlier image in place.
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/FirmwareView.h"
#include "image/Firmware.h"
#include "support/HexImage.h"
#include "support/SessionOf.h"
#include "support/WindowFixture.h"

namespace {
// Creates or truncates the file, writes the bytes and returns the path, so a test can hand the
// result straight to Load. If the file cannot be opened it returns an empty string, which Load
// receives like a cancelled dialog. The write's own result is not checked.
QString Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(bytes);
  return path;
}
}  // namespace

// The base name is everything after the last '/', and only its first character picks the target,
// in either case: 'c' or 'C' gives Console, 'f' or 'F' gives Furnace, anything else None. So
// "/home/furn/a.hex" gives None because the directory is ignored. "C:\furn\a.hex" gives Console
// because the whole string is the base name, and a trailing '/' leaves an empty base and None.
TEST(FirmwareName, PreselectionFromTheFirstCharacterOfTheBaseName) {
  // One case: the path given, the base name expected back, and the target expected from the same
  // path.
  struct Case {
    const char* path;
    const char* base;
    SuggestedTarget target;
  } cases[] = {
      {"/tmp/Cons_A.hex", "Cons_A.hex", SuggestedTarget::Console},
      {"/tmp/furnace.hex", "furnace.hex", SuggestedTarget::Furnace},
      {"/tmp/FURN.HEX", "FURN.HEX", SuggestedTarget::Furnace},
      {"/tmp/x.hex", "x.hex", SuggestedTarget::None},
      {"/home/furn/a.hex", "a.hex", SuggestedTarget::None},
      {"/fw/cons/", "", SuggestedTarget::None},
      // Only '/' separates: ':' and '\' belong to the name. (Windows' separators: the Windows
      // build's tests, tests/win/test_win_names.cpp.)
      {"C:\\furn\\a.hex", "C:\\furn\\a.hex", SuggestedTarget::Console},
      {"D:cons.hex", "D:cons.hex", SuggestedTarget::None},
      {"/a\\b:furn.hex", "a\\b:furn.hex", SuggestedTarget::None},
      {"/fw/cons_rev:furn.hex", "cons_rev:furn.hex", SuggestedTarget::Console},
      {"/fw/furn_2026-12-17T11:35.hex", "furn_2026-12-17T11:35.hex", SuggestedTarget::Furnace},
      {"/tmp/печь.hex", "печь.hex", SuggestedTarget::None},
  };
  // SCOPED_TRACE tags every failure with the path of the case that produced it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FirmwareBaseName(c.path), c.base);
    EXPECT_EQ(SuggestTarget(c.path), c.target);
  }
}

// The expected text shows the mapping. "\r\n" and a lone '\r' each become one '\n'; 0x00 and 0x1B
// become '.'; 0xFF becomes 'ÿ', its Latin-1 character; '\t' and printable bytes pass through. A
// 10000-character line comes back with two '\n' inserted and all 10000 characters kept, hence
// 10002.
TEST(FirmwareView, ShowsBinaryAndLongLinesWithoutTouchingTheBytes) {
  const uint8_t bytes[] = {':', '0', '\r', '\n', 'A', '\r', 'B', 0x00, 0x1B, 0xFF, '\t', 'z'};
  EXPECT_EQ(FirmwareViewText(bytes, sizeof bytes), QString::fromUtf8(":0\nA\nB..ÿ\tz"));
  const QByteArray longLine(10000, 'x');
  const QString view = FirmwareViewText(reinterpret_cast<const uint8_t*>(longLine.data()), 10000);
  EXPECT_EQ(view.count(QChar('\n')), 2);
  EXPECT_EQ(view.size(), 10002);
}

class ImageLoadTest : public WindowFixture {
 protected:
  // Names are taken as UTF-8, so names with control or non-ASCII characters reach the file system
  // as written.
  QString Path(const char* name) { return dir.filePath(QString::fromUtf8(name)); }
};

// A furnace file loads in Russian, then a console file loads in English. The second load replaces
// the first, so the size is 512 and the console choice is checked, with both choices disabled once
// a sound file has set the target.
TEST_F(ImageLoadTest, SuccessInBothLanguages) {
  // The data record is 19 bytes and the end record 13, giving the logged 32. The record declares 3
  // data bytes at 0030, so they cover 0030-0032.
  const QByteArray bytes = ":0300300002337A1E\r\n:00000001FF\r\n";
  Load(Write(Path("furn_12.hex"), bytes));
  form->English1Click();
  Load(Write(Path("cons_7.hex"), HexImageOfSize(512)));
  // mid(1) skips the line the log holds before any load. For the 512-byte image, 178 data bytes
  // starting at 0000 end at 00B1.
  EXPECT_EQ(LogTexts().mid(1),
            (QStringList{" Файл 'furn_12.hex' содержит 32 байт", " Файл проверен: 2 записи, 3 байта данных, 0030-0032",
                         " File 'cons_7.hex' content 512 bytes", " File checked: 13 records, 178 data bytes, 0000-00B1"}));
  // ImageSize counts the file's bytes, 512, not its 178 data bytes.
  EXPECT_EQ(SessionOf(form->runner()).ImageSize(), 512u);
  EXPECT_EQ(form->StaticText1->text(), QStringLiteral("0"));
  EXPECT_FALSE(form->RadioButton1->isEnabled());
  EXPECT_FALSE(form->RadioButton2->isEnabled());
  EXPECT_TRUE(form->RadioButton1->isChecked());
  EXPECT_FALSE(form->RadioButton2->isChecked());
}

// Because 37 and 256 share no factor, 3000 bytes of (i*37)&0xFF cover every byte value. Then come
// CR LF, a lone CR, 0x1A, LF and the literal's terminating NUL, since six bytes are appended from
// a five-character string. All 3006 must arrive unchanged, so no text-mode translation may happen.
TEST_F(ImageLoadTest, BytesAreExactlyTheFileAndASecondLoadReplacesTheFirst) {
  QByteArray binary;
  for (int i = 0; i < 3000; ++i) binary.append(static_cast<char>((i * 37) & 0xFF));
  binary.append("\r\n\r\x1A\n", 6);
  // A 10-byte image loads first, so the second load has to replace an existing one rather than
  // fill an empty slot.
  Load(Write(Path("first.bin"), QByteArray(10, 'Q')));
  Load(Write(Path("second.bin"), binary));
  // ASSERT stops the test when the sizes differ, so the memcmp below never reads past the shorter
  // buffer.
  ASSERT_EQ(SessionOf(form->runner()).ImageSize(), static_cast<uint32_t>(binary.size()));
  EXPECT_EQ(std::memcmp(SessionOf(form->runner()).image()->data(), binary.constData(), binary.size()), 0);
  EXPECT_FALSE(form->TxD->toPlainText().isEmpty());
}

// good.hex is 18 + 12 = 30 bytes. Each bad path must leave that size and the very same image
// object, compared by its address in before.
TEST_F(ImageLoadTest, BadInputKeepsTheEarlierImage) {
  Load(Write(Path("good.hex"), QByteArray(":0300300002337A1E\n:00000001FF\n")));
  const auto* before = SessionOf(form->runner()).image().get();
  const QString dirPath = Path("adir");
  ASSERT_EQ(::mkdir(dirPath.toLocal8Bit().constData(), 0700), 0);
  const QString fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);

  // A missing file, a directory, a FIFO and /dev/null all give the same log line. The FIFO has no
  // writer, so the loop only finishes if the load never blocks on opening it.
  for (const QString& path : {Path("missing.hex"), dirPath, fifo, QStringLiteral("/dev/null")}) {
    SCOPED_TRACE(path.toStdString());
    Load(path);
    EXPECT_EQ(LogTexts().last(), QStringLiteral(" Не возможно прочитать файл"));
    EXPECT_EQ(SessionOf(form->runner()).ImageSize(), 30u);
    EXPECT_EQ(SessionOf(form->runner()).image().get(), before);
  }
}

// A file without read permission is refused the same way. Root reads it regardless, so the loads
// run in a child that has given root up; a readable file beside it loads there first, so the
// refusal comes from the file's mode and not from a directory the child cannot reach.
TEST_F(ImageLoadTest, UnreadableFileKeepsTheEarlierImage) {
  // Write's paths are converted to local 8-bit for the POSIX calls. The directory gets 0755 so an
  // unprivileged child can reach both files, the readable one 0644 and the other mode 0.
  const QByteArray readable = Write(Path("readable.hex"), "public").toLocal8Bit();
  const QByteArray noRead = Write(Path("noread.hex"), "secret").toLocal8Bit();
  ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
  ASSERT_EQ(::chmod(readable.constData(), 0644), 0);
  ASSERT_EQ(::chmod(noRead.constData(), 0), 0);

  // The child works on its own copy of the window and ends with _exit, so gtest's reporting and
  // the destructors do not run a second time. Its exit code carries the result to the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Supplementary groups and the group are dropped while still root, because after setuid to a
    // non-root user setgid would be refused. A process not running as root skips this step and
    // relies on the access check below.
    const gid_t nobody = 65534;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
      ::_exit(10);
    // If access still grants reading, a refusal could not be told apart from success, so the child
    // stops with 11.
    if (::access(noRead.constData(), R_OK) == 0) ::_exit(11);
    Load(QString::fromLocal8Bit(readable));
    // "public" is 6 bytes. Seeing that load logged shows the child can open files in this
    // directory.
    if (!LogTexts().contains(QStringLiteral(" Файл 'readable.hex' содержит 6 байт"))) ::_exit(12);
    const auto* before = SessionOf(form->runner()).image().get();
    int code = 0;
    Load(QString::fromLocal8Bit(noRead));
    // The two faults are ORed, so exit code 3 means both the log line and the kept image were
    // wrong.
    if (LogTexts().last() != QStringLiteral(" Не возможно прочитать файл")) code |= 1;
    if (SessionOf(form->runner()).ImageSize() != 6u || SessionOf(form->runner()).image().get() != before) code |= 2;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WIFEXITED fails the test when the child died from a signal instead of calling _exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: root not given up, 11: the file is readable all the same, 12: the readable file "
         "did not load; 1: the refusal was not logged, 2: the earlier image did not stay";
}

// A name that carries control characters cannot split or colour the log line.
TEST_F(ImageLoadTest, ControlCharactersInTheNameAreShownEscaped) {
  Load(Write(Path("furn\r\x1b[2J\u009b.hex"), QByteArray(4, 'A')));
  EXPECT_TRUE(LogTexts().contains(QStringLiteral(" Файл 'furn\\r\\x1b[2J\\u009b.hex' содержит 4 байт")))
      << LogTexts().join('|').toStdString();
}

// An empty path stands for a cancelled dialog. The log keeps only its starting line, and no image
// exists at all, not even an empty one.
TEST_F(ImageLoadTest, CancelledDialogChangesNothing) {
  Load(QString());
  EXPECT_EQ(LogLines().size(), 1);
  EXPECT_EQ(SessionOf(form->runner()).image(), nullptr);
}

// A zero-byte file is still logged and still preselects the furnace from its name. With a size of
// 0, the programming button answers that a HEX file must be loaded.
TEST_F(ImageLoadTest, EmptyFileLoadsButDoesNotCount) {
  Load(Write(Path("furn_empty.hex"), QByteArray()));
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" Файл 'furn_empty.hex' содержит 0 байт"));
  EXPECT_EQ(SessionOf(form->runner()).ImageSize(), 0u);
  EXPECT_TRUE(form->RadioButton2->isChecked());
  EXPECT_FALSE(form->RadioButton2->isEnabled());
  // A USB controller announces itself and is ready: programming is offered, and says why it
  // cannot start.
  kwsim::FakeHidDevice& device = hidBackend.Add();
  // RunUntil spins the event loop until the window reports the HID link open. The two queued
  // status bytes must then enable Button1.
  ASSERT_TRUE(RunUntil([&] { return form->HidLinkOpen(); }));
  device.QueueStatus('1');
  device.QueueStatus(':');
  ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); })) << LogTexts().join('|').toStdString();
  form->Button1->click();
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" Необходимо загрузить HEX файл"));
}

// A file above the limit is refused before a byte is read, so that the window never spends long
// on reading one: 4 GiB - 1 (the largest a 32-bit size holds) and one byte over the limit.
TEST_F(ImageLoadTest, FileAboveTheLimitIsRefusedBeforeAnyRead) {
  // resize extends the file without writing data, making a sparse file, so only reading it would
  // take time. EXPECT is used because ASSERT cannot be used in a lambda that returns a path.
  auto sparse = [this](const char* name, qint64 size) {
    const QString path = Path(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_TRUE(f.resize(size));
    return path;
  };
  const QString big = sparse("furn_big.hex", (qint64(1) << 32) - 1);
  const QString over = sparse("furn_over.hex", qint64(kFirmwareFileLimit) + 1);
  // A file of exactly kFirmwareFileLimit bytes is accepted (None in the table below), so the limit
  // is inclusive and only one byte more is refused.
  const QString limit = sparse("furn_limit.hex", kFirmwareFileLimit);
  // The 3-byte "abc" image is the one every refusal must leave in place.
  Load(Write(Path("small.hex"), "abc"));
  for (const QString& path : {big, over}) {
    SCOPED_TRACE(path.toStdString());
    QElapsedTimer timer;
    timer.start();
    Load(path);
    // The 500 ms bound is what shows that the size is checked before any read.
    EXPECT_LT(timer.elapsed(), 500);
    EXPECT_EQ(LogTexts().last(), QStringLiteral(" Файл слишком велик (больше 2 МБ): прошивки такого размера не бывает"));
    EXPECT_EQ(SessionOf(form->runner()).ImageSize(), 3u);
  }
  form->English1Click();
  Load(big);
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" File too large (over 2 MB): no firmware is that large"));

  // What the image layer tells the front ends.
  const QString dirPath = Path("adir");
  ASSERT_EQ(::mkdir(dirPath.toLocal8Bit().constData(), 0700), 0);
  struct Case {
    QString path;
    FileOpenFailure failure;
  };
  // Missing covers a nonexistent file, a path through a missing directory and an empty path.
  // NotRegular covers both a directory and /dev/null.
  const Case cases[] = {
      {big, FileOpenFailure::TooLarge},          {over, FileOpenFailure::TooLarge},
      {limit, FileOpenFailure::None},            {Path("missing.hex"), FileOpenFailure::Missing},
      {Path("adir/x/y.hex"), FileOpenFailure::Missing}, {QString(), FileOpenFailure::Missing},
      {dirPath, FileOpenFailure::NotRegular},    {QStringLiteral("/dev/null"), FileOpenFailure::NotRegular},
      {Path("small.hex"), FileOpenFailure::None},
  };
  for (const Case& c : cases) {
    FirmwareFile file;
    // Open returns true exactly when Failure() reports None.
    EXPECT_EQ(file.Open(c.path.toStdString()), c.failure == FileOpenFailure::None) << c.path.toStdString();
    EXPECT_EQ(file.Failure(), c.failure) << c.path.toStdString();
  }
}

// A second descriptor holds a whole-file flock and an fcntl write lock while Load runs. The load
// must still read all 32 bytes; closing the descriptor afterwards releases both locks.
TEST_F(ImageLoadTest, FileHeldAndLockedByAnotherProgramStillLoads) {
  const QString path = Write(Path("cons_locked.hex"), ":0300300002337A1E\r\n:00000001FF\r\n");
  const int other = ::open(path.toLocal8Bit().constData(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  // Zero-initialised, l_start and l_len are 0, and a length of 0 locks from the start to the end
  // of the file.
  struct flock range{};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(other, F_SETLK, &range), 0);
  Load(path);
  ::close(other);
  EXPECT_EQ(LogTexts().mid(1), (QStringList{" Файл 'cons_locked.hex' содержит 32 байт",
                                            " Файл проверен: 2 записи, 3 байта данных, 0030-0032"}));
  EXPECT_EQ(SessionOf(form->runner()).ImageSize(), 32u);
}

TEST_F(ImageLoadTest, ShortReadIsReportedAndKeepsTheNewSize) {
  // A sysfs attribute claims a page-sized file but delivers a few bytes.
  const QString path = QStringLiteral("/sys/devices/system/cpu/online");
  struct stat st{};
  // If the attribute is missing, or its stat size is 16 bytes or less, no short read can be shown,
  // so the test is skipped.
  if (::stat(path.toLocal8Bit().constData(), &st) != 0 || st.st_size <= 16) GTEST_SKIP() << "no such attribute";
  Load(Write(Path("furn.hex"), ":0300300002337A1E\n:00000001FF\n"));
  const QString viewBefore = form->TxD->toPlainText();
  Load(path);
  // What was read, padded with zeros, is no firmware: the choice of the target goes back to the user.
  EXPECT_EQ(LogTexts().mid(LogTexts().size() - 2),
            (QStringList{" Файл прочитан не верно", " Файл повреждён: строка 1, запись не начинается с двоеточия"}));
  EXPECT_EQ(SessionOf(form->runner()).ImageSize(), static_cast<uint32_t>(st.st_size));
  EXPECT_EQ(form->TxD->toPlainText(), viewBefore);
  EXPECT_FALSE(form->RadioButton2->isChecked());
  EXPECT_TRUE(form->RadioButton1->isEnabled());
  EXPECT_TRUE(form->RadioButton2->isEnabled());
}

// A damaged file is logged with its fault, preselects nothing (and clears an earlier choice),
// and leaves the target to the user, who must say yes before a target counts.
TEST_F(ImageLoadTest, DamagedFileLeavesTheTargetToTheUser) {
  QByteArray bad = HexImage(40);
  bad[16 * 45 + 42] = bad[16 * 45 + 42] == '0' ? '1' : '0';  // line 17's checksum
  const QByteArray own = HexImage(40).mid(16 * 45 + 41, 2), found = bad.mid(16 * 45 + 41, 2);
  struct Case {
    const char* name;
    QByteArray bytes;
    QString line;
  } cases[] = {
      {"furn_bad.hex", bad,
       QStringLiteral(" Файл повреждён: строка 17, контрольная сумма: ожидалась %1, найдена %2")
           .arg(QString::fromLatin1(own), QString::fromLatin1(found))},
      {"furn.bin", QByteArray("\x7F" "ELF\x02\x01\x01\x00", 8),
       QStringLiteral(" Файл повреждён: строка 1, запись не начинается с двоеточия")},
      // Nothing but the end: the controller would be erased and left without a program.
      {"furn_nodata.hex", QByteArray(":00000001FF\r\n"), QStringLiteral(" Файл повреждён: строка 1, нет данных")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a sound console file, so RadioButton1 is checked and the damaged file
    // must be seen to clear it.
    Load(Write(Path("cons_good.hex"), HexImage(3)));
    ASSERT_TRUE(form->RadioButton1->isChecked());
    Load(Write(Path(c.name), c.bytes));
    EXPECT_EQ(LogTexts().mid(LogTexts().size() - 2),
              (QStringList{QStringLiteral(" Файл '%1' содержит %2 байт").arg(QString::fromLatin1(c.name)).arg(c.bytes.size()),
                           c.line}));
    // A damaged file still becomes the image, byte for byte.
    EXPECT_EQ(SessionOf(form->runner()).ImageSize(), static_cast<uint32_t>(c.bytes.size()));
    EXPECT_EQ(std::memcmp(SessionOf(form->runner()).image()->data(), c.bytes.constData(), c.bytes.size()), 0);
    EXPECT_FALSE(form->RadioButton1->isChecked());
    EXPECT_FALSE(form->RadioButton2->isChecked());
    EXPECT_TRUE(form->RadioButton1->isEnabled());
    EXPECT_TRUE(form->RadioButton2->isEnabled());
  }

  // No undoes the choice; yes lets it stand, and the buttons stay free.
  boxes.clear();
  // answers go to the confirmation boxes in order. The first choice gets No and is undone, so
  // neither target is checked. The second, asked in English after the switch, gets Yes and stands,
  // and RadioButton2 stays enabled.
  answers = {QMessageBox::No, QMessageBox::Yes};
  form->RadioButton2->setChecked(true);
  EXPECT_FALSE(form->RadioButton2->isChecked());
  EXPECT_FALSE(form->RadioButton1->isChecked());
  form->English1Click();
  form->RadioButton1->setChecked(true);
  EXPECT_TRUE(form->RadioButton1->isChecked());
  EXPECT_TRUE(form->RadioButton2->isEnabled());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, QStringLiteral("Файл повреждён"));
  EXPECT_EQ(boxes[0].text, QStringLiteral("Загруженный файл прошивки повреждён (см. сообщения).\n\n"
                                          "Всё равно стереть программу контроллера и прошить его этим файлом?"));
  EXPECT_EQ(boxes[1].caption, QStringLiteral("File damaged"));
  EXPECT_EQ(boxes[1].text, QStringLiteral("The loaded firmware file is damaged (see the messages).\n\n"
                                          "Erase the controller anyway and program it with this file?"));
  // Every box is a Yes/No warning whose default and Esc both answer No, so only an explicit Yes
  // lets a choice stand.
  for (const MessageBoxRequest& b : boxes) {
    EXPECT_EQ(b.icon, QMessageBox::Warning);
    EXPECT_EQ(b.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(b.defaultButton, QMessageBox::No);
    EXPECT_EQ(b.escapeButton, QMessageBox::No);  // Esc answers No
  }

  // A sound file afterwards asks nothing.
  Load(Write(Path("furn_good.hex"), HexImage(3)));
  EXPECT_TRUE(form->RadioButton2->isChecked());
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" File checked: 4 records, 48 data bytes, 0000-002F"));
}

// A sound file just under the limit: everything the window does with it on its own thread.
TEST_F(ImageLoadTest, FileNearTheLimitLoadsWithoutStallingTheWindow) {
  // The time is printed as a figure, not checked. The test requires only that the whole image
  // loads and the furnace is preselected; ASSERT_LE keeps the image within the limit.
  const QByteArray image = HexImage(static_cast<int>(kFirmwareFileLimit / 46));
  ASSERT_LE(image.size(), qint64(kFirmwareFileLimit));
  const QString path = Write(Path("furn_large.hex"), image);
  QElapsedTimer timer;
  timer.start();
  Load(path);
  const qint64 ms = timer.elapsed();
  std::printf("[ figure ] a sound file of %lld bytes loaded and checked in %lld ms\n",
              static_cast<long long>(image.size()), static_cast<long long>(ms));
  EXPECT_EQ(SessionOf(form->runner()).ImageSize(), static_cast<uint32_t>(image.size()));
  EXPECT_TRUE(form->RadioButton2->isChecked());
}
