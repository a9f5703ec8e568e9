// The version record: one key set, every other byte of the file kept.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/VersionRecord.h"
#include "text/ProgramInfo.h"

namespace {
const QString kSection = QStringLiteral("ZRN KILNWISE");
const QString kKey = QStringLiteral("Version");
// The value as the program writes it (the number itself is pinned in tests/text).
const QString kValue = QString::fromStdString(kw::VersionRecordValue());
const QByteArray kRecord = kValue.toUtf8();

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}
}  // namespace

TEST(VersionRecord, UpdatesKeepEverythingElse) {
  struct Case {
    const char* name;
    QByteArray before;
    QByteArray after;
  } cases[] = {
      {"empty file", "", "[ZRN KILNWISE]\nVersion=" + kRecord + "\n"},
      {"old value, CRLF, other sections and comments",
       "; settings\r\n[Port]\r\nName=COM3\r\n\r\n[ZRN KILNWISE]\r\nVersion=2_30\r\nOther = 5\r\n[Tail]\r\nx=1\r\n",
       "; settings\r\n[Port]\r\nName=COM3\r\n\r\n[ZRN KILNWISE]\r\nVersion=" + kRecord + "\r\nOther = 5\r\n[Tail]\r\nx=1\r\n"},
      {"section without the key, no final newline", "[zrn kilnwise]\nA=1\n\n[B]\nc=2",
       "[zrn kilnwise]\nA=1\nVersion=" + kRecord + "\n\n[B]\nc=2"},
      {"key in another case and spaces", "[ZRN KILNWISE]\n  version = 1_0\n",
       "[ZRN KILNWISE]\nVersion=" + kRecord + "\n"},
      {"section missing, last line unterminated", "[A]\nk=v", "[A]\nk=v\n[ZRN KILNWISE]\nVersion=" + kRecord + "\n"},
      {"same key in another section stays", "[A]\nVersion=9\n[ZRN KILNWISE]\nVersion=" + kRecord + "\n",
       "[A]\nVersion=9\n[ZRN KILNWISE]\nVersion=" + kRecord + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpdateIniText(c.before, kSection, kKey, kValue), c.after);
  }
}

TEST(VersionRecord, WritesBesideTheExecutableOrFailsSilently) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = VersionRecordPathBeside(dir.path());
  EXPECT_TRUE(path.endsWith(QStringLiteral("/console_parameters.ini")));

  // Missing file: created.
  ASSERT_TRUE(WriteProfileString(path, kSection, kKey, kValue));
  EXPECT_EQ(ReadAll(path), "[ZRN KILNWISE]\nVersion=" + kRecord + "\n");

  // An existing file with an old value: only that value changes, and no temporary file is left.
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Other]\r\nkey=1\r\n[ZRN KILNWISE]\r\nVersion=1_00\r\n");
  }
  ASSERT_TRUE(WriteProfileString(path, kSection, kKey, kValue));
  EXPECT_EQ(ReadAll(path), "[Other]\r\nkey=1\r\n[ZRN KILNWISE]\r\nVersion=" + kRecord + "\r\n");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

  // Unwritable places: the path is a directory, or its directory does not exist.
  const QString asDirectory = dir.filePath(QStringLiteral("isdir"));
  ASSERT_TRUE(QDir().mkpath(asDirectory));
  EXPECT_FALSE(WriteProfileString(asDirectory, kSection, kKey, kValue));
  EXPECT_FALSE(WriteProfileString(dir.filePath(QStringLiteral("missing/console_parameters.ini")),
                                  kSection, kKey, kValue));
}

// An installed program: its folder refuses new files (so no temporary file), while the record
// file prepared in it may be writable. Root passes every permission check, so the write runs in
// a child that, under root, takes the rights of "nobody", who then owns folder and file.
TEST(VersionRecord, ReadOnlyFolderWritesAWritableFileInPlace) {
  const QByteArray prepared = "; prepared by the installer\r\n[Port]\r\nName=COM3\r\n"
                              "[ZRN KILNWISE]\r\nVersion=1_00\r\nSerial=  77 \r\n";
  const QByteArray updated = "; prepared by the installer\r\n[Port]\r\nName=COM3\r\n"
                             "[ZRN KILNWISE]\r\nVersion=" + kRecord + "\r\nSerial=  77 \r\n";
  struct Case {
    const char* name;
    bool fileExists;
    mode_t fileMode;
    bool written;
    QByteArray after;
  } cases[] = {
      {"writable file", true, 0644, true, updated},
      {"read-only file", true, 0444, false, prepared},
      {"no file", false, 0, false, QByteArray()},
  };
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  const gid_t gid = nobody ? nobody->pw_gid : 65534;
  const bool root = ::geteuid() == 0;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char dirTemplate[] = "/tmp/kw-record-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const QString path = VersionRecordPathBeside(QString::fromStdString(dir));
    const std::string file = path.toStdString();
    if (c.fileExists) {
      {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(prepared);
      }
      ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
      if (root) {
        ASSERT_EQ(::chown(file.c_str(), uid, gid), 0);
      }
    }
    if (root) {
      ASSERT_EQ(::chown(dir.c_str(), uid, gid), 0);
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    struct stat before {};
    if (c.fileExists) {
      ASSERT_EQ(::stat(file.c_str(), &before), 0);
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (root && (::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(10);
      // The folder must really refuse a new file, or the case proves nothing.
      if (::access(dir.c_str(), W_OK) == 0 || errno != EACCES) ::_exit(11);
      const bool ok = WriteProfileString(path, QStringLiteral("ZRN KILNWISE"),
                                         QStringLiteral("Version"), kValue);
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.written ? 0 : 1) << "10+: the child's set-up failed";

    EXPECT_EQ(ReadAll(path), c.fileExists ? c.after : QByteArray("<unreadable>"));
    // Nothing new in the folder, and the file is the same file with the same rights.
    const QDir folder(QString::fromStdString(dir));
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
              c.fileExists ? 1 : 0);
    if (c.fileExists) {
      struct stat after {};
      ASSERT_EQ(::stat(file.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
    }

    ::chmod(dir.c_str(), 0755);
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
  }
}
