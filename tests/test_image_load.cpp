// Loading a firmware file: bytes exactly as stored, the target preselected from the name,
// and every bad input leaving the earlier image in place.
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/Firmware.h"
#include "support/WindowFixture.h"

namespace {
QString Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(bytes);
  return path;
}
}  // namespace

TEST(FirmwareName, PreselectionFromTheFirstCharacterOfTheBaseName) {
  struct Case {
    const char* path;
    const char* base;
    SuggestedTarget target;
  } cases[] = {
      {"/tmp/Cons_A.hex", "Cons_A.hex", SuggestedTarget::Console},
      {"/tmp/furnace.hex", "furnace.hex", SuggestedTarget::Furnace},
      {"/tmp/FURN.HEX", "FURN.HEX", SuggestedTarget::Furnace},
      {"/tmp/x.hex", "x.hex", SuggestedTarget::None},
      {"C:\\furn\\a.hex", "a.hex", SuggestedTarget::None},
      {"/home/furn/a.hex", "a.hex", SuggestedTarget::None},
      {"/fw/cons/", "", SuggestedTarget::None},
      {"D:cons.hex", "cons.hex", SuggestedTarget::Console},
      {"/a\\b:furn.hex", "furn.hex", SuggestedTarget::Furnace},
      {"/tmp/печь.hex", "печь.hex", SuggestedTarget::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FirmwareBaseName(QString::fromUtf8(c.path)), QString::fromUtf8(c.base));
    EXPECT_EQ(SuggestTarget(QString::fromUtf8(c.path)), c.target);
  }
}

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
  QString Path(const char* name) { return dir.filePath(QString::fromUtf8(name)); }
};

TEST_F(ImageLoadTest, SuccessInBothLanguages) {
  const QByteArray bytes = ":0300300002337A1E\r\n:00000001FF\r\n";
  Load(Write(Path("furn_12.hex"), bytes));
  form->English1Click();
  Load(Write(Path("cons_7.hex"), QByteArray(512, 'A')));
  EXPECT_EQ(LogTexts().mid(1),
            (QStringList{" Файл 'furn_12.hex' содержит 32 байт", " File 'cons_7.hex' content 512 bytes"}));
  EXPECT_EQ(ImageSize, 512u);
  EXPECT_EQ(form->StaticText1->text(), QStringLiteral("0"));
  EXPECT_FALSE(form->RadioButton1->isEnabled());
  EXPECT_FALSE(form->RadioButton2->isEnabled());
  EXPECT_TRUE(form->RadioButton1->isChecked());
  EXPECT_FALSE(form->RadioButton2->isChecked());
}

TEST_F(ImageLoadTest, BytesAreExactlyTheFileAndASecondLoadReplacesTheFirst) {
  QByteArray binary;
  for (int i = 0; i < 3000; ++i) binary.append(static_cast<char>((i * 37) & 0xFF));
  binary.append("\r\n\r\x1A\n", 6);
  Load(Write(Path("first.bin"), QByteArray(10, 'Q')));
  Load(Write(Path("second.bin"), binary));
  ASSERT_EQ(ImageSize, static_cast<uint32_t>(binary.size()));
  EXPECT_EQ(std::memcmp(form->ImageBytes(), binary.constData(), binary.size()), 0);
  EXPECT_EQ(form->ImageBytes()[binary.size()], 0);
  EXPECT_FALSE(form->TxD->toPlainText().isEmpty());
}

TEST_F(ImageLoadTest, BadInputKeepsTheEarlierImage) {
  Load(Write(Path("good.hex"), QByteArray(":00000001FF\n")));
  const uint8_t* before = form->ImageBytes();
  const QString dirPath = Path("adir");
  ASSERT_EQ(::mkdir(dirPath.toLocal8Bit().constData(), 0700), 0);
  const QString fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const QString noRead = Write(Path("noread.hex"), "secret");
  ::chmod(noRead.toLocal8Bit().constData(), 0);

  QStringList bad = {Path("missing.hex"), dirPath, fifo, QStringLiteral("/dev/null")};
  if (::geteuid() != 0) bad << noRead;  // root reads it regardless
  for (const QString& path : bad) {
    SCOPED_TRACE(path.toStdString());
    Load(path);
    EXPECT_EQ(LogTexts().last(), QStringLiteral(" Не возможно прочитать файл"));
    EXPECT_EQ(ImageSize, 12u);
    EXPECT_EQ(form->ImageBytes(), before);
  }
}

// A name that carries control characters cannot split or colour the log line.
TEST_F(ImageLoadTest, ControlCharactersInTheNameAreShownEscaped) {
  Load(Write(Path("furn\r\x1b[2J\u009b.hex"), QByteArray(4, 'A')));
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" Файл 'furn\\r\\x1b[2J\\u009b.hex' содержит 4 байт"));
}

TEST_F(ImageLoadTest, CancelledDialogChangesNothing) {
  Load(QString());
  EXPECT_EQ(LogLines().size(), 1);
  EXPECT_EQ(form->ImageBytes(), nullptr);
}

TEST_F(ImageLoadTest, EmptyFileLoadsButDoesNotCount) {
  Load(Write(Path("furn_empty.hex"), QByteArray()));
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" Файл 'furn_empty.hex' содержит 0 байт"));
  EXPECT_EQ(ImageSize, 0u);
  EXPECT_TRUE(form->RadioButton2->isChecked());
  EXPECT_FALSE(form->RadioButton2->isEnabled());
  form->Button1Click();
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" Необходимо загрузить HEX файл"));
}

TEST_F(ImageLoadTest, FileOf4GiBIsRefusedBeforeAnyAllocation) {
  const QString big = Path("furn_big.hex");
  QFile f(big);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_TRUE(f.resize(qint64(1) << 32));  // sparse
  f.close();
  Load(Write(Path("small.hex"), "abc"));
  Load(big);
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" Файл слишком велик (4 ГБ и больше)"));
  EXPECT_EQ(ImageSize, 3u);
  form->English1Click();
  Load(big);
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" File too large (4 GB or more)"));

  // What the image layer tells the front ends.
  const QString dirPath = Path("adir");
  ASSERT_EQ(::mkdir(dirPath.toLocal8Bit().constData(), 0700), 0);
  struct Case {
    QString path;
    FileOpenFailure failure;
  };
  const Case cases[] = {
      {big, FileOpenFailure::TooLarge},          {Path("missing.hex"), FileOpenFailure::Missing},
      {Path("adir/x/y.hex"), FileOpenFailure::Missing}, {QString(), FileOpenFailure::Missing},
      {dirPath, FileOpenFailure::NotRegular},    {QStringLiteral("/dev/null"), FileOpenFailure::NotRegular},
      {Path("small.hex"), FileOpenFailure::None},
  };
  for (const Case& c : cases) {
    FirmwareFile file;
    EXPECT_EQ(file.Open(c.path), c.failure == FileOpenFailure::None) << c.path.toStdString();
    EXPECT_EQ(file.Failure(), c.failure) << c.path.toStdString();
  }
}

TEST_F(ImageLoadTest, FileHeldAndLockedByAnotherProgramStillLoads) {
  const QString path = Write(Path("cons_locked.hex"), ":00000001FF\r\n");
  const int other = ::open(path.toLocal8Bit().constData(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  struct flock range{};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(other, F_SETLK, &range), 0);
  Load(path);
  ::close(other);
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" Файл 'cons_locked.hex' содержит 13 байт"));
  EXPECT_EQ(ImageSize, 13u);
}

TEST_F(ImageLoadTest, ShortReadIsReportedAndKeepsTheNewSize) {
  // A sysfs attribute claims a page-sized file but delivers a few bytes.
  const QString path = QStringLiteral("/sys/devices/system/cpu/online");
  struct stat st{};
  if (::stat(path.toLocal8Bit().constData(), &st) != 0 || st.st_size <= 16) GTEST_SKIP() << "no such attribute";
  Load(Write(Path("x.hex"), "abc"));
  const QString viewBefore = form->TxD->toPlainText();
  Load(path);
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" Файл прочитан не верно"));
  EXPECT_EQ(ImageSize, static_cast<uint32_t>(st.st_size));
  EXPECT_EQ(form->TxD->toPlainText(), viewBefore);
  EXPECT_FALSE(form->RadioButton1->isEnabled());  // as the earlier load left them
}
