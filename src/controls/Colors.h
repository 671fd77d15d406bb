#pragma once
// Colours from 24-bit hexadecimal values and the application's named colours.

#include <QColor>
#include <QString>

#include <optional>

// Red from bits 16-23, green 8-15, blue 0-7, each / 255.
QColor colorWithHex(quint32 hex, double alpha = 1.0);
// Drops one leading "#", reads the rest as hexadecimal (0 when there is no text
// or no hexadecimal digit) and gives the opaque colour of its low 24 bits.
QColor colorFromHexadecimalValue(const std::optional<QString>& text);

QColor kBlueColor();  // 6528F7: filled part of the speed bar, flat buttons
QColor kGrayColor();  // B2B2B2: empty part of the speed bar
QColor kBgColor();    // F8FAFB: content area and map panels
