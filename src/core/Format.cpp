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
  // QString::number is locale-independent; 'g' with the shortest round-trip precision.
  return QString::number(value, 'g', QLocale::FloatingPointShortest);
}
