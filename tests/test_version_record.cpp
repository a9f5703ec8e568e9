// The version record: one key set, every other byte of the file kept.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/VersionRecord.h"

namespace {
// Section matching ignores case: '[zrn kilnwise]' in the third case takes the key.
const QString kSection = QStringLiteral("ZRN KILNWISE");
const QString kKey = QStringLiteral("Version");
const QString kValue = QStringLiteral("2_33");

// A file that cannot be opened yields a marker text, so the comparison fails instead of matching
// an empty expectation.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}
}  // namespace

// Each case fixes the whole output text: an existing value is replaced in place with its line
// ending kept, a key found in another case or with spaces is rewritten as Version=2_33, a missing
// key goes after the section's last non-blank line, a missing section is appended after a newline
// is added to an unterminated last line, and the same key in another section is left alone.
TEST(VersionRecord, UpdatesKeepEverythingElse) {
  struct Case {
    const char* name;
    QByteArray before;
    QByteArray after;
  } cases[] = {
      {"empty file", "", "[ZRN KILNWISE]\nVersion=2_33\n"},
      {"old value, CRLF, other sections and comments",
       "; settings\r\n[Port]\r\nName=COM3\r\n\r\n[ZRN KILNWISE]\r\nVersion=2_30\r\nOther = 5\r\n[Tail]\r\nx=1\r\n",
       "; settings\r\n[Port]\r\nName=COM3\r\n\r\n[ZRN KILNWISE]\r\nVersion=2_33\r\nOther = 5\r\n[Tail]\r\nx=1\r\n"},
      {"section without the key, no final newline", "[zrn kilnwise]\nA=1\n\n[B]\nc=2",
       "[zrn kilnwise]\nA=1\nVersion=2_33\n\n[B]\nc=2"},
      {"key in another case and spaces", "[ZRN KILNWISE]\n  version = 1_0\n",
       "[ZRN KILNWISE]\nVersion=2_33\n"},
      {"section missing, last line unterminated", "[A]\nk=v", "[A]\nk=v\n[ZRN KILNWISE]\nVersion=2_33\n"},
      {"same key in another section stays", "[A]\nVersion=9\n[ZRN KILNWISE]\nVersion=2_33\n",
       "[A]\nVersion=9\n[ZRN KILNWISE]\nVersion=2_33\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpdateIniText(c.before, kSection, kKey, kValue), c.after);
  }
}

TEST(VersionRecord, WritesBesideTheExecutableOrFailsSilently) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The record lives in the given directory under the fixed name console_parameters.ini.
  const QString path = VersionRecordPathBeside(dir.path());
  EXPECT_TRUE(path.endsWith(QStringLiteral("/console_parameters.ini")));

  // Missing file: created.
  ASSERT_TRUE(WriteProfileString(path, kSection, kKey, kValue));
  EXPECT_EQ(ReadAll(path), QByteArray("[ZRN KILNWISE]\nVersion=2_33\n"));

  // An existing file with an old value: only that value changes, and no temporary file is left.
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Other]\r\nkey=1\r\n[ZRN KILNWISE]\r\nVersion=1_00\r\n");
  }
  ASSERT_TRUE(WriteProfileString(path, kSection, kKey, kValue));
  EXPECT_EQ(ReadAll(path), QByteArray("[Other]\r\nkey=1\r\n[ZRN KILNWISE]\r\nVersion=2_33\r\n"));
  // Hidden files are counted too, so a leftover temporary file beside the record would raise the
  // count above one.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

  // Unwritable places: the path is a directory, or its directory does not exist.
  const QString asDirectory = dir.filePath(QStringLiteral("isdir"));
  ASSERT_TRUE(QDir().mkpath(asDirectory));
  // Both a path that is a directory and a path inside a missing directory report failure through
  // the false return.
  EXPECT_FALSE(WriteProfileString(asDirectory, kSection, kKey, kValue));
  EXPECT_FALSE(WriteProfileString(dir.filePath(QStringLiteral("missing/console_parameters.ini")),
                                  kSection, kKey, kValue));
}
