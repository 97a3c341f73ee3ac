#pragma once
// Small helpers shared by the windows: texts kept with carriage returns (as
// the program's messages are stored) shown as lines, and UTF-8 both ways.
#include <QString>
#include <string>
#include <string_view>

namespace quorvane::ui {

inline QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string U(const QString& text) { return text.toUtf8().toStdString(); }

// A message text whose lines end with "\r" (or "\r\n"), as a message box
// shows it: line breaks, no trailing one.
QString MessageText(std::string_view text);

}  // namespace quorvane::ui
