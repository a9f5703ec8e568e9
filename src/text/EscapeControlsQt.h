// EscapeControls for the Qt strings of the front ends.
#pragma once

#include <QString>

#include "text/EscapeControls.h"

namespace kw {

inline QString EscapeControls(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return QString::fromStdString(EscapeControls(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
}

}  // namespace kw
