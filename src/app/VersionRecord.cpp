/*
 * Sets one key of one INI section while keeping every other line of the file, line endings
 * included, and saves the result. SplitLines cuts the bytes into pairs of text and ending.
 * UpdateIniText finds the section and the key without regard to case, then replaces the entry,
 * inserts it after the section's last non-blank line, or appends a new section at the end.
 * WriteProfileString reads any existing file, passes it through UpdateIniText and writes through
 * QSaveFile only when the content changed.
 */
#include "app/VersionRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QSysInfo>

namespace {

// A line's content and its own terminator ("\n", "\r\n", or empty for a last line without one), so
// joining text and ending gives back the input byte for byte.
struct Line {
  QByteArray text;  // without its ending
  QByteArray ending;
};

// Example: "a\r\nb\n" gives {"a","\r\n"} and {"b","\n"}; a trailing newline adds no empty last
// line because the loop stops once start reaches the size, and empty input gives an empty list.
QList<Line> SplitLines(const QByteArray& data) {
  QList<Line> lines;
  qsizetype start = 0;
  while (start < data.size()) {
    const qsizetype nl = data.indexOf('\n', start);
    if (nl < 0) {
      lines.append({data.mid(start), QByteArray()});
      break;
    }
    qsizetype end = nl;
    QByteArray ending("\n");
    // The end > start guard keeps the '\r' test inside this line; at the start of the data it
    // would otherwise index before the first byte.
    if (end > start && data[end - 1] == '\r') {
      --end;
      ending = "\r\n";
    }
    lines.append({data.mid(start, end - start), ending});
    start = nl + 1;
  }
  return lines;
}

bool IsSectionHeader(const QByteArray& trimmed) { return trimmed.startsWith('['); }

// Example: "[ Main ]" gives "Main"; with no ']' everything after '[' is taken, since mid with
// length -1 runs to the end.
QByteArray SectionName(const QByteArray& trimmed) {
  const qsizetype close = trimmed.indexOf(']');
  return trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
}

// Both names are decoded from UTF-8 before comparing, so the case-insensitive match covers
// non-ASCII letters too.
bool SameName(const QByteArray& a, const QString& b) {
  return QString::fromUtf8(a).compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

QString VersionRecordPathBeside(const QString& directory) {
  return QDir(directory).filePath(QString::fromLatin1(kw::kVersionRecordFile));
}

QByteArray UpdateIniText(const QByteArray& original, const QString& section, const QString& key,
                         const QString& value) {
  QList<Line> lines = SplitLines(original);
  // A file without a line end yet gets the system's own.
  QByteArray newline = QSysInfo::kernelType() == QLatin1String("winnt") ? "\r\n" : "\n";
  // The first line that has an ending decides the newline for every added line, so a CRLF file
  // stays CRLF.
  for (const Line& l : lines) {
    if (!l.ending.isEmpty()) {
      newline = l.ending;
      break;
    }
  }
  const QByteArray entry = key.toUtf8() + '=' + value.toUtf8();

  qsizetype sectionAt = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QByteArray t = lines[i].text.trimmed();
    if (IsSectionHeader(t) && SameName(SectionName(t), section)) {
      sectionAt = i;
      break;
    }
  }

  if (sectionAt < 0) {
    // An unterminated last line gets an ending first; otherwise the new header would be glued onto
    // it.
    if (!lines.isEmpty() && lines.last().ending.isEmpty()) lines.last().ending = newline;
    lines.append({'[' + section.toUtf8() + ']', newline});
    lines.append({entry, newline});
  } else {
    // lastContent starts at the header, so an empty section gets the entry right below it; blank
    // lines never move it, so a new key goes before the blank lines that separate sections.
    qsizetype lastContent = sectionAt;
    qsizetype keyAt = -1;
    for (qsizetype i = sectionAt + 1; i < lines.size(); ++i) {
      const QByteArray t = lines[i].text.trimmed();
      if (IsSectionHeader(t)) break;
      if (t.isEmpty()) continue;
      lastContent = i;
      // Comment lines count as content, so a new entry goes after them, but they are never matched
      // as keys.
      if (t.startsWith(';') || t.startsWith('#')) continue;
      const qsizetype eq = t.indexOf('=');
      // eq > 0 skips lines that begin with '='; only the first matching key is replaced, and its
      // whole line becomes "key=value".
      if (eq > 0 && SameName(t.left(eq).trimmed(), key)) {
        keyAt = i;
        break;
      }
    }
    if (keyAt >= 0) {
      lines[keyAt].text = entry;
    } else {
      if (lines[lastContent].ending.isEmpty()) lines[lastContent].ending = newline;
      lines.insert(lastContent + 1, {entry, newline});
    }
  }

  QByteArray out;
  out.reserve(original.size() + entry.size() + 32);
  for (const Line& l : lines) out += l.text + l.ending;
  return out;
}

bool WriteProfileString(const QString& path, const QString& section, const QString& key,
                        const QString& value) {
  QByteArray original;
  const QFileInfo info(path);
  if (info.exists()) {
    if (!info.isFile()) return false;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return false;
    original = in.readAll();
    if (in.error() != QFileDevice::NoError) return false;
  }
  const QByteArray updated = UpdateIniText(original, section, key, value);
  // An existing file whose content would not change is left untouched.
  if (info.exists() && updated == original) return true;
  QSaveFile out(path);
  // A folder that refuses the temporary file (a program folder whose record file was prepared
  // writable) gets the record written over the file in place.
  out.setDirectWriteFallback(true);
  if (!out.open(QIODevice::WriteOnly)) return false;
  // A short write cancels, so the temporary file is dropped and the old file stays as it was.
  if (out.write(updated) != updated.size()) {
    out.cancelWriting();
    return false;
  }
  return out.commit();
}
