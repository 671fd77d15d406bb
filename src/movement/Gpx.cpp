/*
 * Reads GPX documents into lists of points with a streaming XML reader and writes tracks back as
 * GPX 1.1. It also derives a track's outline with fewer points and the pace at which it was
 * recorded. read walks the tokens once, keeping the open track or route and the open point. A
 * point is appended when its own end tag arrives, and a track or route that holds points is kept
 * when its end tag arrives. readFile checks the size before handing the bytes to read. simplified
 * repeats a Douglas-Peucker pass with a doubling tolerance, and RecordedPace pairs each point's
 * elapsed seconds with the cumulative distance along a Path.
 */
#include "movement/Gpx.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

#include "movement/LocationDispatch.h"

namespace gpx {

namespace {

// Outside text quoted in a message: short, on one line.
QString shown(QStringView text) {
  // A value of 50 characters shows as its first 40 followed by "…". Line breaks become spaces so
  // the message stays on one line.
  QString s = text.left(40).toString();
  s.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  return text.size() > 40 ? s + QStringLiteral("…") : s;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
  // Counts the year from March, so the leap day falls at its end: January and February belong to
  // the previous year. For example, 1970-01-01 gives y = 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 4·146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  // Eras are 400-year cycles of 146097 days. Subtracting 399 makes the division round down for
  // negative years, so yoe stays within 0..399.
  const qint64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day within the March-based year: March 1 gives 0 and January 1 gives 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<qint64>(doe) - 719468;
}

// The form nearly every device writes, "2024-05-01T07:00:00Z" with or without
// a fraction, read directly: the general parser below costs more than the rest
// of a point together.
std::optional<qint64> utcTimeOf(QStringView t) {
  // Returns −1 when any of the n characters is not a digit; each caller rejects negative results.
  auto digits = [&](qsizetype at, int n) -> int {
    int v = 0;
    for (int i = 0; i < n; ++i) {
      const QChar c = t[at + i];
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
      v = v * 10 + (c.unicode() - '0');
    }
    return v;
  };
  // A length of at least 20 guarantees that every fixed position read below exists. Anything not
  // in this exact layout falls back to the general parser.
  if (t.size() < 20 || t.back() != QLatin1Char('Z') || t[4] != QLatin1Char('-') || t[7] != QLatin1Char('-') ||
      t[10] != QLatin1Char('T') || t[13] != QLatin1Char(':') || t[16] != QLatin1Char(':'))
    return std::nullopt;
  const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59)
    return std::nullopt;
  int ms = 0;
  // Fraction digits are weighted 100, 10 and 1 ms, after which the scale reaches 0, so digits past
  // the third add nothing. For example, ".5Z" gives 500 and ".123456Z" gives 123. Requiring a
  // length of at least 22 rejects a bare ".Z".
  if (t.size() > 20) {  // ".f", ".ff", ".fff" or more digits, then Z
    if (t[19] != QLatin1Char('.') || t.size() < 22) return std::nullopt;
    int scale = 100;
    for (qsizetype i = 20; i < t.size() - 1; ++i) {
      const int d = digits(i, 1);
      if (d < 0) return std::nullopt;
      ms += d * scale;
      scale /= 10;
    }
  }
  const qint64 days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Milliseconds since 1970-01-01T00:00:00Z; for example, "1970-01-01T00:00:01.5Z" gives 0 days
  // and 1500.
  return ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL + ms;
}

std::optional<qint64> timeOf(const QString& text) {
  // The fast path handles only the UTC "Z" form. Other ISO forms, such as those with an offset, go
  // through QDateTime.
  if (auto fast = utcTimeOf(QStringView(text).trimmed())) return fast;
  QDateTime when = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
  if (!when.isValid()) return std::nullopt;
  // GPX times are UTC; one written without a zone is read as UTC too, never
  // in the zone of the machine that happens to read it.
  if (when.timeSpec() == Qt::LocalTime) when.setTimeSpec(Qt::UTC);
  return when.toMSecsSinceEpoch();
}

// XML 1.0 cannot carry most control characters; names come from stored lists
// and the map service, so they are left out rather than written raw.
QString xmlText(const QString& text) {
  // Removes every character below U+0020 except tab, line feed and carriage return; everything
  // else is copied unchanged.
  QString out;
  out.reserve(text.size());
  for (QChar c : text)
    if (c.unicode() >= 0x20 || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
      out.append(c);
  return out;
}

}  // namespace

// Requires at least two points. Equal consecutive times pass; only a time earlier than the
// previous one fails.
bool Track::hasTimes() const {
  if (points.size() < 2) return false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!points[i].timeMs) return false;
    if (i > 0 && *points[i].timeMs < *points[i - 1].timeMs) return false;
  }
  return true;
}

// The line appears only when the failure has one (line > 0).
QString ReadResult::message(const QString& fileName) const {
  if (line > 0) return QStringLiteral("%1, line %2: %3").arg(fileName).arg(line).arg(error);
  return QStringLiteral("%1: %2").arg(fileName, error);
}

ReadResult read(const QByteArray& bytes) {
  ReadResult result;
  QXmlStreamReader xml(bytes);
  // With namespace processing on, each element's URI can be compared with the root's, which is how
  // other vocabularies are recognised.
  xml.setNamespaceProcessing(true);
  // Belt and braces: a DTD is refused below before anything could refer to
  // one of its entities, and this bounds what an expansion could produce.
  xml.setEntityExpansionLimit(1024);

  // Discards everything read so far: a failure returns only the reason and the reader's current
  // line.
  auto fail = [&](const QString& why) {
    ReadResult failed;
    failed.error = why;
    failed.line = xml.lineNumber();
    return failed;
  };

  // current is the open trk or rte, and point is the open point. pointElement is the point's
  // element name, so only that end tag closes it. total counts points across the whole file,
  // waypoints included.
  std::vector<Track> ways;  // tracks and routes, in the file's order
  Track waypoints;
  waypoints.kind = Track::Kind::Waypoints;
  QString fileName;  // the file's own name (metadata), for waypoints
  std::optional<Track> current;
  std::optional<Point> point;
  QString pointElement;
  QString gpxNamespace;
  bool sawRoot = false;
  qsizetype total = 0;

  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::DTD)
      return fail(QStringLiteral("the file declares a document type (DTD); GPX files have none, and "
                                 "its entities are not expanded"));
    if (token == QXmlStreamReader::EntityReference)
      return fail(QStringLiteral("the file refers to an entity (&%1;) that GPX does not define")
                      .arg(shown(xml.name())));
    if (token == QXmlStreamReader::EndElement) {
      // End tags from other namespaces cannot close anything here, because their start tags were
      // skipped whole.
      if (xml.namespaceUri() != gpxNamespace) continue;
      const QStringView name = xml.name();
      // Points are counted against kMaxPoints as they close. A point belongs to the open track or
      // route, or otherwise to the waypoints.
      if (point && name == pointElement) {
        if (++total > kMaxPoints)
          return fail(QStringLiteral("the file holds more than %1 points").arg(kMaxPoints));
        (current ? current->points : waypoints.points).push_back(*point);
        point.reset();
      } else if (current && (name == QLatin1String("trk") || name == QLatin1String("rte"))) {
        // A track or route without points is dropped, and its name with it.
        if (!current->points.empty()) ways.push_back(std::move(*current));
        current.reset();
      }
      continue;
    }
    if (token != QXmlStreamReader::StartElement) continue;

    const QStringView name = xml.name();
    // The first start element must be gpx. Its namespace becomes the one every later element is
    // compared with, so GPX 1.0 and 1.1, whose URIs differ, are both read.
    if (!sawRoot) {
      if (name != QLatin1String("gpx"))
        return fail(QStringLiteral("this is not a GPX file (its first element is <%1>)").arg(shown(name)));
      sawRoot = true;
      gpxNamespace = xml.namespaceUri().toString();
      continue;
    }
    // Extensions and anything of another vocabulary are skipped whole.
    if (xml.namespaceUri() != gpxNamespace || name == QLatin1String("extensions")) {
      xml.skipCurrentElement();
      continue;
    }
    // Inside a point only ele and time are read. readElementText consumes each of them through its
    // end tag, so those end tags never reach the point handling above. An unreadable time clears
    // any time read earlier for the point.
    if (point) {
      if (name == QLatin1String("ele")) {
        bool ok = false;
        const double ele = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toDouble(&ok);
        if (ok && std::isfinite(ele)) point->ele = ele;
      } else if (name == QLatin1String("time")) {
        point->timeMs = timeOf(xml.readElementText(QXmlStreamReader::SkipChildElements));
      } else {
        xml.skipCurrentElement();
      }
      continue;
    }
    if (name == QLatin1String("trk") || name == QLatin1String("rte")) {
      // Nesting is refused rather than flattened, because current can hold only one open way.
      if (current) return fail(QStringLiteral("<%1> inside another track or route").arg(name));
      current = Track{};
      current->kind = name == QLatin1String("trk") ? Track::Kind::Track : Track::Kind::Route;
      continue;
    }
    // Segments are passed through, so their trkpt children join one track in file order.
    if (name == QLatin1String("trkseg") && current && current->kind == Track::Kind::Track) continue;
    // Order matters: inside a trk or rte, name is the way's name; only outside one does it name
    // the file.
    if (name == QLatin1String("name") && current) {
      current->name = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
      continue;
    }
    if (name == QLatin1String("name")) {  // GPX 1.0 names the file here
      fileName = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
      continue;
    }
    if (name == QLatin1String("metadata")) {  // GPX 1.1: only its own <name>, not its author's
      // Consumes the metadata element up to its end tag. Only direct children named name in the
      // GPX namespace are read; nested elements, such as an author's name, are skipped whole.
      while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("name") && xml.namespaceUri() == gpxNamespace)
          fileName = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        else
          xml.skipCurrentElement();
      }
      continue;
    }
    // A point counts only inside a container of its own kind, and wpt only outside any track or
    // route. Anything else is skipped whole.
    const bool isPoint = (name == QLatin1String("trkpt") && current && current->kind == Track::Kind::Track) ||
                         (name == QLatin1String("rtept") && current && current->kind == Track::Kind::Route) ||
                         (name == QLatin1String("wpt") && !current);
    if (!isPoint) {
      xml.skipCurrentElement();
      continue;
    }
    const QXmlStreamAttributes attributes = xml.attributes();
    if (!attributes.hasAttribute(QLatin1String("lat")) || !attributes.hasAttribute(QLatin1String("lon")))
      return fail(QStringLiteral("<%1> without lat and lon").arg(name));
    const QString lat = attributes.value(QLatin1String("lat")).trimmed().toString();
    const QString lon = attributes.value(QLatin1String("lon")).trimmed().toString();
    // One bad position refuses the whole file, not just that point.
    if (!validCoordinates(lat, lon))
      return fail(QStringLiteral("lat=\"%1\" lon=\"%2\" is not a position (latitude -90 to 90, longitude "
                                 "-180 to 180)")
                      .arg(shown(lat), shown(lon)));
    // Elevation and time stay empty until child elements fill them.
    point = Point{lat.toDouble(), lon.toDouble(), std::nullopt, std::nullopt};
    pointElement = name.toString();
  }
  // Empty input ends before any element, so it is reported as not being GPX rather than as a
  // truncated file.
  if (xml.hasError() && !sawRoot && xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
    return fail(QStringLiteral("this is not a GPX file (it holds no element)"));
  if (xml.hasError()) {
    // A file cut short ends in "Premature end of document": say it plainly.
    if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
      return fail(QStringLiteral("the file ends in the middle (it may be cut short)"));
    return fail(xml.errorString());
  }
  if (!sawRoot) return fail(QStringLiteral("this is not a GPX file (it holds no element)"));
  // Waypoints are kept only when no track or route survived, and they take the file's own name.
  if (ways.empty() && !waypoints.points.empty()) {
    waypoints.name = fileName;
    ways.push_back(std::move(waypoints));
  }
  // This failure carries no line, because it is not tied to one place in the file.
  if (ways.empty()) {
    result.error = QStringLiteral("the file holds no usable points (no track, route or waypoint with "
                                  "coordinates)");
    return result;
  }
  result.tracks = std::move(ways);
  return result;
}

ReadResult readFile(const QString& path) {
  ReadResult result;
  const QFileInfo info(path);
  // The size is checked before opening when the file can be examined; a missing file is left for
  // open to report.
  if (info.exists() && info.size() > kMaxFileBytes) {
    result.error = QStringLiteral("the file is larger than %1 MB").arg(kMaxFileBytes / (1024 * 1024));
    return result;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    result.error = QStringLiteral("the file cannot be opened (%1)").arg(file.errorString());
    return result;
  }
  // Read at most one byte past the bound, for a file that grows meanwhile.
  const QByteArray bytes = file.read(kMaxFileBytes + 1);
  // Catches a file that grew after the size check: only kMaxFileBytes + 1 bytes were read, so
  // exceeding the bound means it is too large.
  if (bytes.size() > kMaxFileBytes) {
    result.error = QStringLiteral("the file is larger than %1 MB").arg(kMaxFileBytes / (1024 * 1024));
    return result;
  }
  return read(bytes);
}

// Every track is written as a trk with one trkseg, whatever its kind, so routes and waypoints come
// back as tracks. Names pass through xmlText, and times are written in UTC with milliseconds.
QByteArray write(const std::vector<Track>& tracks) {
  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  xml.setAutoFormattingIndent(1);
  xml.writeStartDocument();
  xml.writeDefaultNamespace(QStringLiteral("http://www.topografix.com/GPX/1/1"));
  xml.writeStartElement(QStringLiteral("gpx"));
  xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
  xml.writeAttribute(QStringLiteral("creator"), QStringLiteral("Trovela"));
  for (const Track& track : tracks) {
    xml.writeStartElement(QStringLiteral("trk"));
    if (!track.name.isEmpty()) xml.writeTextElement(QStringLiteral("name"), xmlText(track.name));
    xml.writeStartElement(QStringLiteral("trkseg"));
    for (const Point& p : track.points) {
      xml.writeStartElement(QStringLiteral("trkpt"));
      xml.writeAttribute(QStringLiteral("lat"), coordinateText(p.lat));
      xml.writeAttribute(QStringLiteral("lon"), coordinateText(p.lng));
      if (p.ele) xml.writeTextElement(QStringLiteral("ele"), coordinateText(*p.ele));
      if (p.timeMs)
        xml.writeTextElement(QStringLiteral("time"),
                             QDateTime::fromMSecsSinceEpoch(*p.timeMs, Qt::UTC).toString(Qt::ISODateWithMs));
      // Closes, in order, trkpt, then trkseg and trk after the loop, then gpx below.
      xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  return out;
}

// For example, gps "48.1,11.5; x; 48.2,11.6" gives two points: "x" does not split into two parts
// and is skipped.
std::vector<Track> tracksFromRecords(const QVariantList& records) {
  std::vector<Track> tracks;
  for (const QVariant& r : records) {
    const QVariantMap record = r.toMap();
    Track track;
    track.kind = Track::Kind::Route;
    track.name = record.value(QStringLiteral("name")).toString();
    for (const QString& part : record.value(QStringLiteral("gps")).toString().split(QLatin1Char(';'))) {
      const QStringList ll = part.split(QLatin1Char(','));
      if (ll.size() != 2) continue;
      const QString lat = ll[0].trimmed(), lng = ll[1].trimmed();
      if (!validCoordinates(lat, lng)) continue;
      track.points.push_back(Point{lat.toDouble(), lng.toDouble(), std::nullopt, std::nullopt});
    }
    // A record left with fewer than two points cannot form a way and is dropped.
    if (track.points.size() >= 2) tracks.push_back(std::move(track));
  }
  return tracks;
}

// One GeoPoint per track point, in order. RecordedPace::of expects the resulting Path to hold
// exactly one entry fewer than the points.
Path pathOf(const Track& track) {
  std::vector<GeoPoint> points;
  points.reserve(track.points.size());
  for (const Point& p : track.points) points.push_back(GeoPoint{p.lat, p.lng});
  return MapHelper::shared().getLinesFromPoints(points);
}

namespace {

// Squared distance, in degrees, of p from the segment a-b.
double offset2(const Point& p, const Point& a, const Point& b) {
  // Projects p onto the segment in plain degree space, clamping t to 0..1 so the nearest point
  // stays between a and b. When a and b coincide, len2 is 0 and the distance is measured to a.
  const double dx = b.lng - a.lng, dy = b.lat - a.lat;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.lng - a.lng) * dx + (p.lat - a.lat) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double x = a.lng + t * dx - p.lng, y = a.lat + t * dy - p.lat;
  return x * x + y * y;
}

// Douglas-Peucker on an explicit stack (a recursion could be 100 000 deep);
// marks what it keeps, returns how many.
std::size_t keepShape(const std::vector<Point>& pts, double tolerance, std::vector<char>& keep) {
  const std::size_t n = pts.size();
  keep.assign(n, 0);
  keep[0] = keep[n - 1] = 1;
  std::size_t kept = 2;
  const double tol2 = tolerance * tolerance;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n - 1}};
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    stack.pop_back();
    double worst = -1;
    std::size_t at = a;
    for (std::size_t i = a + 1; i < b; ++i) {
      const double d = offset2(pts[i], pts[a], pts[b]);
      if (d > worst) {
        worst = d;
        at = i;
      }
    }
    // Both sides are squared, so no square root is needed.
    if (worst > tol2) {
      keep[at] = 1;
      ++kept;
      stack.push_back({a, at});
      stack.push_back({at, b});
    }
  }
  return kept;
}

}  // namespace

std::vector<GeoPoint> simplified(const Track& track, std::size_t maxPoints) {
  const std::vector<Point>& pts = track.points;
  std::vector<GeoPoint> out;
  // Raising the limit to at least 2 ensures the two end points always fit.
  maxPoints = std::max<std::size_t>(maxPoints, 2);
  if (pts.size() <= maxPoints) {
    for (const Point& p : pts) out.push_back(GeoPoint{p.lat, p.lng});
    return out;
  }
  std::vector<char> keep;
  // About 10 cm first; each round doubles it until the shape fits.
  double tolerance = 1e-6;
  while (keepShape(pts, tolerance, keep) > maxPoints) tolerance *= 2;
  for (std::size_t i = 0; i < pts.size(); ++i)
    if (keep[i]) out.push_back(GeoPoint{pts[i].lat, pts[i].lng});
  return out;
}

std::optional<RecordedPace> RecordedPace::of(const Track& track, const Path& path) {
  // The path must have one entry per segment, that is, one fewer than the points; otherwise
  // distances could not be paired with times.
  if (!track.hasTimes() || path.size() + 1 != track.points.size()) return std::nullopt;
  RecordedPace pace;
  const qint64 start = *track.points.front().timeMs;
  double metres = 0;
  for (std::size_t i = 0; i < track.points.size(); ++i) {
    // metres_[i] is the distance from the first point to point i, the sum of the path entries
    // before it.
    if (i > 0) metres += path[i - 1].distance;
    pace.seconds_.push_back(static_cast<double>(*track.points[i].timeMs - start) / 1000.0);
    pace.metres_.push_back(metres);
  }
  if (pace.duration() <= 0) return std::nullopt;  // all at one moment: no pace to follow
  return pace;
}

double RecordedPace::coveredAt(double seconds) const {
  if (seconds <= 0) return 0;
  if (seconds >= duration()) return length();
  // Here 0 < seconds < duration. seconds_[0] is 0 and the last value equals duration, so i lies
  // between 1 and size − 1. Because s0 ≤ seconds < s1, equal recorded times never divide by zero.
  // For example, times 0, 10, 20 with metres 0, 30, 50 give 40 m at 15 s.
  const auto next = std::upper_bound(seconds_.begin(), seconds_.end(), seconds);
  const std::size_t i = static_cast<std::size_t>(next - seconds_.begin());
  const double s0 = seconds_[i - 1], s1 = seconds_[i];
  return metres_[i - 1] + (metres_[i] - metres_[i - 1]) * (seconds - s0) / (s1 - s0);
}

double RecordedPace::stepAt(double seconds, double covered) const {
  // Past the end, the step covers the remaining length plus 1 m so it overshoots the last point.
  // max(0, …) keeps a step from ever going backwards.
  if (seconds >= duration()) return std::max(0.0, length() - covered) + 1.0;
  return std::max(0.0, coveredAt(seconds) - covered);
}

}  // namespace gpx
