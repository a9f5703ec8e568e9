// A small INI updater: sets one key of one section and keeps every other line of the file.
#pragma once

#include "text/ProgramInfo.h"

#include <QByteArray>
#include <QString>

// "<dir>/console_parameters.ini".
QString VersionRecordPathBeside(const QString& directory);

// The file's new content with section/key set to value; everything else stays byte for byte,
// line endings included. Section and key names match without regard to case.
QByteArray UpdateIniText(const QByteArray& original, const QString& section, const QString& key,
                         const QString& value);

// Sets section/key to value in the INI file at path, creating the file when missing. The new
// content is written to a temporary file and renamed over the old one; when the folder refuses
// the temporary file, the existing file is written over in place. False on any failure.
bool WriteProfileString(const QString& path, const QString& section, const QString& key,
                        const QString& value);
