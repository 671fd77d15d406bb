/*
 * Reads coordinates from plain texts, from "lat,lng" strings and from page or answer values. Each
 * form is turned into two texts and passed through fromTexts, so one check decides every input. A
 * point keeps the trimmed texts beside their parsed numbers.
 */
#include "core/MapPoint.h"

#include <cmath>

#include "core/Format.h"

namespace {

// A coordinate text: the whole text a number (C locale), finite, within `limit`.
std::optional<double> coordinate(const QString& text, double limit) {
  // Empty text, text over 64 characters, or text with blanks around it is refused. fromTexts trims
  // first, so blanks pass there but not in validTexts.
  if (text.isEmpty() || text.size() > 64 || text.trimmed() != text) return std::nullopt;
  bool ok = false;
  // "48,85" fails as a whole rather than being read in part.
  const double value = text.toDouble(&ok);  // C locale, the whole text or nothing
  // The bounds are inclusive: "90" passes as a latitude, "90.0001" does not.
  if (!ok || !std::isfinite(value) || value < -limit || value > limit) return std::nullopt;
  return value;
}

// A page's or an answer's coordinate value as text: texts stay as they are,
// numbers get their shortest plain decimal; anything else has none.
std::optional<QString> coordinateValue(const QVariant& value) {
  // Texts are kept as given. Numbers go through numberText: a double 48.8566 gives "48.8566", an
  // int 2 gives "2". Booleans, lists and invalid values give none.
  switch (value.typeId()) {
    case QMetaType::QString: return value.toString();
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
      const double number = value.toDouble();
      if (!std::isfinite(number)) return std::nullopt;
      return numberText(number);
    }
    default: return std::nullopt;
  }
}

}  // namespace

MapPoint::MapPoint(QString latText, QString lngText, double lat, double lng, QString address)
    : latText_(std::move(latText)),
      lngText_(std::move(lngText)),
      lat_(lat),
      lng_(lng),
      address_(std::move(address)) {}

bool MapPoint::validTexts(const QString& lat, const QString& lng) {
  // Unlike fromTexts, the texts are checked without trimming.
  return coordinate(lat, 90.0) && coordinate(lng, 180.0);
}

std::optional<MapPoint> MapPoint::fromTexts(const QString& lat, const QString& lng, const QString& address) {
  // The trimmed texts are what the point keeps, so " 48.85660" is stored as "48.85660".
  QString latText = lat.trimmed(), lngText = lng.trimmed();
  const auto latValue = coordinate(latText, 90.0);
  const auto lngValue = coordinate(lngText, 180.0);
  if (!latValue || !lngValue) return std::nullopt;
  return MapPoint(std::move(latText), std::move(lngText), *latValue, *lngValue, address);
}

std::optional<MapPoint> MapPoint::fromGps(const QString& gps, const QString& address) {
  // Exactly one comma is required. "48.85660, 2.35220" splits into two parts, and fromTexts drops
  // the blank. "1,2,3" gives none.
  const QStringList parts = gps.split(QLatin1Char(','));
  if (parts.size() != 2) return std::nullopt;
  return fromTexts(parts[0], parts[1], address);
}

std::optional<MapPoint> MapPoint::fromValues(const QVariant& lat, const QVariant& lng,
                                             const QString& address) {
  const auto latText = coordinateValue(lat);
  const auto lngText = coordinateValue(lng);
  if (!latText || !lngText) return std::nullopt;
  return fromTexts(*latText, *lngText, address);
}

std::optional<MapPoint> MapPoint::fromPage(const QVariantMap& body, const QString& address) {
  // A missing key gives an invalid QVariant, and so no point.
  return fromValues(body.value(QStringLiteral("lat")), body.value(QStringLiteral("lng")), address);
}

MapPoint MapPoint::computed(double lat, double lng) {
  // Nothing is checked here, and the address is left empty.
  return MapPoint(numberText(lat), numberText(lng), lat, lng, {});
}

QString MapPoint::pageText() const {
  // The numbers are re-formatted, so a latText of "48.85660" appears here as "48.8566".
  return numberText(lat_) + QLatin1Char(',') + numberText(lng_);
}
