/*
 * Turns stored message text into LF line breaks without trailing ones, e.g. "A\r\nB\r" becomes
 * "A\nB".
 */
#include "ui/storage/ui_text.h"

namespace quorvane::ui {

QString MessageText(std::string_view text) {
  QString s = Q(text);
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  while (s.endsWith(QLatin1Char('\n'))) s.chop(1);
  return s;
}

}  // namespace quorvane::ui
