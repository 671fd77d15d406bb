#include "core/Format.h"

#include <QLocale>

#include <cstdarg>

#include "core/Platform.h"

QString cformat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::vformatC(format, args);
  va_end(args);
  return QString::fromStdString(text);
}

QString numberText(double value) {
  // QString::number is locale-independent. Plain decimal notation with the
  // shortest round-trip digits: coordinates never turn into "1e-05", which
  // neither a page call nor a phone's number reader should have to expect.
  return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

QString boundedText(const QString& text, int limit) {
  if (limit <= 0) return {};
  if (text.size() <= limit) return text;
  qsizetype cut = limit - 1;
  if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
  return text.left(cut) + QChar(0x2026);
}
