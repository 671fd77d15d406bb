#include "map/WebPage.h"

#include "core/Format.h"

QString jsQuoted(const QString& text, QChar quote) {
  QString out;
  out.reserve(text.size() + 8);
  for (QChar c : text) {
    if (c == QLatin1Char('\\')) out += QLatin1String("\\\\");
    else if (c == quote) out += QLatin1Char('\\') + QString(quote);
    else if (c == QLatin1Char('\n')) out += QLatin1String("\\n");
    else if (c == QLatin1Char('\r')) out += QLatin1String("\\r");
    else out += c;
  }
  return out;
}

QString jsNumber(const QString& text) {
  bool ok = false;
  double value = text.trimmed().toDouble(&ok);
  return numberText(ok ? value : 0.0);
}
