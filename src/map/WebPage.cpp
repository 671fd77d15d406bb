#include "map/WebPage.h"

#include <cmath>

#include "core/Format.h"

QString jsQuoted(const QString& text, QChar quote) {
  QString out;
  out.reserve(text.size() + 8);
  for (QChar c : text) {
    if (c == QLatin1Char('\\'))
      out += QLatin1String("\\\\");
    else if (c == quote)
      out += QLatin1Char('\\') + QString(quote);
    else if (c == QLatin1Char('\n'))
      out += QLatin1String("\\n");
    else if (c == QLatin1Char('\r'))
      out += QLatin1String("\\r");
    // Other control characters and the two Unicode line ends would end or
    // bend the literal in older engines: written as escapes.
    else if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029 || c.unicode() == 0x7f)
      out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    else
      out += c;
  }
  return out;
}

QString jsNumber(const QString& text) {
  bool ok = false;
  double value = text.trimmed().toDouble(&ok);
  // A page must never see inf or nan: they are not numbers in a call text.
  return numberText(ok && std::isfinite(value) ? value : 0.0);
}
