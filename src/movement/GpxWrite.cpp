// Writing GPX 1.1, and the stored route records as tracks to write.
#include <QDateTime>
#include <QTimeZone>
#include <QXmlStreamWriter>

#include "core/MapPoint.h"
#include "movement/Gpx.h"
#include "movement/LocationDispatch.h"

namespace gpx {

namespace {

// XML 1.0 cannot carry most control characters; names come from stored lists
// and the map service, so they are left out rather than written raw.
QString xmlText(const QString& text) {
  // Keeps every character from U+0020 up, plus tab, newline and carriage return. All other control
  // characters are dropped.
  QString out;
  out.reserve(text.size());
  for (QChar c : text)
    if (c.unicode() >= 0x20 || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
      out.append(c);
  return out;
}

}  // namespace

// An empty list still gives a complete gpx element with no trk inside.
QByteArray write(const std::vector<Track>& tracks) {
  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  // Each nesting level is indented by one space.
  xml.setAutoFormattingIndent(1);
  xml.writeStartDocument();
  // Written before the gpx element starts, so the namespace is declared on that element.
  xml.writeDefaultNamespace(QStringLiteral("http://www.topografix.com/GPX/1/1"));
  xml.writeStartElement(QStringLiteral("gpx"));
  xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
  xml.writeAttribute(QStringLiteral("creator"), QStringLiteral("Trovela"));
  // Each track becomes one trk holding a single trkseg. An empty name writes no name element.
  for (const Track& track : tracks) {
    xml.writeStartElement(QStringLiteral("trk"));
    if (!track.name.isEmpty()) xml.writeTextElement(QStringLiteral("name"), xmlText(track.name));
    xml.writeStartElement(QStringLiteral("trkseg"));
    for (const Point& p : track.points) {
      xml.writeStartElement(QStringLiteral("trkpt"));
      xml.writeAttribute(QStringLiteral("lat"), coordinateText(p.lat));
      xml.writeAttribute(QStringLiteral("lon"), coordinateText(p.lng));
      // Elevation and time appear only when the point has them. Time is written in UTC as ISO text
      // with milliseconds.
      if (p.ele) xml.writeTextElement(QStringLiteral("ele"), coordinateText(*p.ele));
      if (p.timeMs)
        xml.writeTextElement(
            QStringLiteral("time"),
            QDateTime::fromMSecsSinceEpoch(*p.timeMs, QTimeZone::utc()).toString(Qt::ISODateWithMs));
      xml.writeEndElement();
    }
    xml.writeEndElement();
    // Closes trkseg, then trk.
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  return out;
}

std::vector<Track> tracksFromRecords(const QVariantList& records) {
  std::vector<Track> tracks;
  for (const QVariant& r : records) {
    // Each record gives a route track from its name and its "gps" text, split at ';'. Parts that
    // MapPoint::fromGps rejects are skipped, and points carry no elevation or time.
    const QVariantMap record = r.toMap();
    Track track;
    track.kind = Track::Kind::Route;
    track.name = record.value(QStringLiteral("name")).toString();
    for (const QString& part : record.value(QStringLiteral("gps")).toString().split(QLatin1Char(';'))) {
      if (const auto point = MapPoint::fromGps(part))
        track.points.push_back(Point{point->lat(), point->lng(), std::nullopt, std::nullopt});
    }
    // A record left with fewer than two valid points gives no track at all.
    if (track.points.size() >= 2) tracks.push_back(std::move(track));
  }
  return tracks;
}

}  // namespace gpx
