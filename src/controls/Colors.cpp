/*
 * Turns packed 0xRRGGBB integers and hexadecimal text into QColor values, and names the
 * application's fixed colours. The text reader and the named colours all end in colorWithHex,
 * which splits the integer into its three bytes.
 */
#include "controls/Colors.h"

QColor colorWithHex(quint32 hex, double alpha) {
  return QColor::fromRgbF(static_cast<float>(((hex >> 16) & 0xFF) / 255.0),
                          static_cast<float>(((hex >> 8) & 0xFF) / 255.0),
                          static_cast<float>((hex & 0xFF) / 255.0), static_cast<float>(alpha));
}

QColor colorFromHexadecimalValue(const std::optional<QString>& text) {
  quint64 value = 0;
  if (text) {
    QString digits = *text;
    if (digits.startsWith(QLatin1Char('#'))) digits.remove(0, 1);
    // Like a scanner reading a hexadecimal number: leading hex digits count.
    for (QChar c : digits) {
      int d = c.isDigit() ? c.unicode() - '0'
              : (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))
                  ? c.toLower().unicode() - 'a' + 10
                  : -1;
      if (d < 0) break;
      // Each digit shifts four bits in, so "#1A2" gives 0x1A2: red 0, green 0x01, blue 0xA2. Past
      // sixteen digits the shift drops the high bits of the 64-bit value.
      value = (value << 4) | static_cast<quint64>(d);
    }
  }
  // Only the low 24 bits are kept, so "FF6528F7" gives the same colour as "6528F7".
  return colorWithHex(static_cast<quint32>(value & 0xFFFFFF));
}

QColor kBlueColor() {
  return colorWithHex(0x6528F7);
}
QColor kGrayColor() {
  return colorWithHex(0xB2B2B2);
}
QColor kBgColor() {
  return colorWithHex(0xF8FAFB);
}
