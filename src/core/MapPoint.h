#pragma once
// One point of the map screen: a marker the user placed, a search result, a
// place from a stored list, the last position sent to the phone. It keeps the
// latitude and longitude texts exactly as they came (from the page, a stored
// list, the map service), so "48.85660" goes on to the phone as "48.85660",
// never re-formatted; beside them their numbers, and the point's address.
//
// Every coordinate the program takes in is read here, by one rule: a plain
// decimal number with nothing around it, finite, latitude -90..90, longitude
// -180..180. Stored lists, page messages and map-service answers are text
// anyone can change, so what is no position is refused here (none) and never
// reaches the map or a phone.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class MapPoint {
 public:
  // The rule above, for two texts as they stand (no blanks around them).
  static bool validTexts(const QString& lat, const QString& lng);

  // Two coordinate texts, kept as they are; blanks around them are dropped.
  static std::optional<MapPoint> fromTexts(const QString& lat, const QString& lng,
                                           const QString& address = QString());
  // A stored location "lat,lng" ("%.5f,%.5f"; a route's later parts have a
  // blank before them).
  static std::optional<MapPoint> fromGps(const QString& gps, const QString& address = QString());
  // A latitude and a longitude as a page or an answer gives them: each a text
  // (kept) or a number (its shortest plain decimal text). Anything else
  // (nothing, a list, true) is no coordinate.
  static std::optional<MapPoint> fromValues(const QVariant& lat, const QVariant& lng,
                                            const QString& address = QString());
  // The page's click message: "lat" and "lng" as fromValues reads them; its
  // other members ("markIndex") are not kept.
  static std::optional<MapPoint> fromPage(const QVariantMap& body, const QString& address);
  // A position this program computed (the map joystick's next step). Taken as
  // it is: the dispatch still checks it before it goes to a phone.
  static MapPoint computed(double lat, double lng);

  MapPoint() = default;

  const QString& latText() const { return latText_; }
  const QString& lngText() const { return lngText_; }
  double lat() const { return lat_; }
  double lng() const { return lng_; }
  const QString& address() const { return address_; }
  // The page's form: "lat,lng", each the shortest plain decimal of its number.
  QString pageText() const;
  // The stored last location: "lat,lng", the texts as they are.
  QString storedText() const { return latText_ + QLatin1Char(',') + lngText_; }
  void setAddress(const QString& address) { address_ = address; }

  bool operator==(const MapPoint&) const = default;

 private:
  MapPoint(QString latText, QString lngText, double lat, double lng, QString address);

  QString latText_ = QStringLiteral("0");
  QString lngText_ = QStringLiteral("0");
  double lat_ = 0;
  double lng_ = 0;
  QString address_;
};
