// Reading GPX: expat over the bytes, what the file's elements mean to us,
// and the messages that say where and why a file was refused.
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <variant>

#include <expat.h>

#include "movement/Gpx.h"

namespace {
// Where the parser is, through the functions this expat offers without
// deprecation (the 64-bit forms from expat 2.8; Debian 12 has 2.5).
qint64 currentLine(XML_Parser parser) {
#ifdef TROVELA_EXPAT_64BIT_POSITIONS
  return static_cast<qint64>(XML_GetCurrentLineNumber64(parser));
#else
  return static_cast<qint64>(XML_GetCurrentLineNumber(parser));
#endif
}
qint64 currentByteIndex(XML_Parser parser) {
#ifdef TROVELA_EXPAT_64BIT_POSITIONS
  return static_cast<qint64>(XML_GetCurrentByteIndex64(parser));
#else
  return static_cast<qint64>(XML_GetCurrentByteIndex(parser));
#endif
}
}  // namespace

namespace gpx {

namespace {

// Outside text quoted in a message: short, on one line.
QString shown(QStringView text) {
  QString s = text.left(40).toString();
  s.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  return text.size() > 40 ? s + QStringLiteral("…") : s;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
  y -= m <= 2;
  const qint64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<qint64>(doe) - 719468;
}

// The form nearly every device writes, "2024-05-01T07:00:00Z" with or without
// a fraction, read directly: the general parser below costs more than the rest
// of a point together.
std::optional<qint64> utcTimeOf(std::string_view t) {
  auto digits = [&](std::size_t at, int n) -> int {
    int v = 0;
    for (int i = 0; i < n; ++i) {
      const char c = t[at + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return -1;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  if (t.size() < 20 || t.back() != 'Z' || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
      t[16] != ':')
    return std::nullopt;
  const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59)
    return std::nullopt;
  int ms = 0;
  if (t.size() > 20) {  // ".f", ".ff", ".fff" or more digits, then Z
    if (t[19] != '.' || t.size() < 22) return std::nullopt;
    int scale = 100;
    for (std::size_t i = 20; i < t.size() - 1; ++i) {
      const int d = digits(i, 1);
      if (d < 0) return std::nullopt;
      ms += d * scale;
      scale /= 10;
    }
  }
  const qint64 days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL + ms;
}

// `text` is trimmed already. Only moments of the years 1 to 9999, which the
// writer gives back in the same form.
std::optional<qint64> timeOf(std::string_view text) {
  static const qint64 first = daysFromCivil(1, 1, 1) * 86400000LL,
                      end = daysFromCivil(10000, 1, 1) * 86400000LL;
  auto inRange = [](std::optional<qint64> ms) { return ms && *ms >= first && *ms < end ? ms : std::nullopt; };
  if (auto fast = utcTimeOf(text)) return inRange(fast);
  QDateTime when = QDateTime::fromString(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                                         Qt::ISODateWithMs);
  if (!when.isValid()) return std::nullopt;
  // GPX times are UTC; one written without a zone is read as UTC too, never
  // in the zone of the machine that happens to read it.
  if (when.timeSpec() == Qt::LocalTime) when = QDateTime(when.date(), when.time(), QTimeZone::utc());
  return inRange(when.toMSecsSinceEpoch());
}

// Why reading stopped, and the line of the file where (0 when the problem is
// not at one place).
struct Stop {
  QString why;
  qint64 line = 0;
};

// The user's message for a refused document (or file).
Failure refused(const Stop& stop, const QString& fileName, Failure::Kind kind = Failure::Kind::kBadInput) {
  QString text;
  if (fileName.isEmpty())
    text = stop.line > 0 ? QStringLiteral("line %1: %2").arg(stop.line).arg(stop.why) : stop.why;
  else if (stop.line > 0)
    text = QStringLiteral("%1, line %2: %3").arg(fileName).arg(stop.line).arg(stop.why);
  else
    text = QStringLiteral("%1: %2").arg(fileName, stop.why);
  return Failure{kind, text};
}

// What the expat callbacks build up while a document is read.
class Reader {
 public:
  explicit Reader(const QByteArray& bytes) : bytes_(bytes) {
    // Namespace processing: an element's name arrives as "URI\x01local", or
    // just "local" outside any namespace.
    parser_ = XML_ParserCreateNS("UTF-8", kSeparator);
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Reader::onStart, &Reader::onEnd);
    XML_SetCharacterDataHandler(parser_, &Reader::onText);
    // A DTD is refused where it begins, before any of its declarations could
    // be used; no entity beyond XML's five is ever expanded.
    XML_SetStartDoctypeDeclHandler(parser_, &Reader::onDoctype);
  }
  ~Reader() { XML_ParserFree(parser_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  std::variant<std::vector<Track>, Stop> run();

 private:
  static constexpr char kSeparator = '\x01';

  // What the element now open is to us.
  enum class Collect { None, TrackName, FileName, Elevation, Time };

  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<Reader*>(self)->start(name, attributes);
  }
  static void XMLCALL onEnd(void* self, const XML_Char* name) { static_cast<Reader*>(self)->end(name); }
  static void XMLCALL onText(void* self, const XML_Char* text, int length) {
    auto* r = static_cast<Reader*>(self);
    // Only the text of the collected element itself, not of elements in it.
    if (r->collect_ != Collect::None && r->depth_ == r->collectDepth_)
      r->text_.append(text, static_cast<std::size_t>(length));
  }
  static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Reader*>(self)->fail(
        QStringLiteral("the file declares a document type (DTD); GPX files have "
                       "none, and its entities are not expanded"));
  }

  void fail(const QString& why) {
    if (!error_.isEmpty()) return;
    error_ = why;
    line_ = currentLine(parser_);
    XML_StopParser(parser_, XML_FALSE);
  }

  // Splits "URI\x01local" into its namespace and local name.
  static std::pair<std::string_view, std::string_view> split(const XML_Char* name) {
    const std::string_view whole(name);
    const std::size_t at = whole.find(kSeparator);
    if (at == std::string_view::npos) return {std::string_view(), whole};
    return {whole.substr(0, at), whole.substr(at + 1)};
  }

  static QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  }

  void start(const XML_Char* qualified, const XML_Char** attributes);
  void end(const XML_Char* qualified);
  void readPoint(std::string_view name, const XML_Char** attributes);

  const QByteArray& bytes_;
  XML_Parser parser_;
  QString error_;
  qint64 line_ = 0;

  int depth_ = 0;      // elements open, the current one included
  int skipUntil_ = 0;  // when > 0: inside an element skipped whole, opened at this depth
  Collect collect_ = Collect::None;
  int collectDepth_ = 0;
  std::string text_;
  bool inMetadata_ = false;
  int metadataDepth_ = 0;

  bool sawRoot_ = false;
  std::string gpxNamespace_;
  std::vector<Track> ways_;  // tracks and routes, in the file's order
  Track waypoints_{Track::Kind::Waypoints, {}, {}};
  QString fileName_;  // the file's own name (metadata), for waypoints
  std::optional<Track> current_;
  std::optional<Point> point_;
  int pointDepth_ = 0;
  qsizetype total_ = 0;
};

// Leading and trailing XML white space off.
std::string_view trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number, the whole text or nothing (C locale, as everywhere).
std::optional<double> numberOf(std::string_view s) {
  if (s.empty() || s.size() > 64) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

void Reader::start(const XML_Char* qualified, const XML_Char** attributes) {
  ++depth_;
  if (!error_.isEmpty() || skipUntil_ > 0) return;
  const auto [uri, name] = split(qualified);
  if (!sawRoot_) {
    if (name != "gpx") {
      fail(QStringLiteral("this is not a GPX file (its first element is <%1>)").arg(shown(text(name))));
      return;
    }
    sawRoot_ = true;
    gpxNamespace_ = std::string(uri);
    return;
  }
  // Inside an element whose text is read, further elements are skipped whole;
  // so are extensions and anything of another vocabulary.
  if (collect_ != Collect::None || uri != gpxNamespace_ || name == "extensions") {
    skipUntil_ = depth_;
    return;
  }
  auto collect = [&](Collect what) {
    collect_ = what;
    collectDepth_ = depth_;
    text_.clear();
  };
  if (point_) {
    if (name == "ele")
      collect(Collect::Elevation);
    else if (name == "time")
      collect(Collect::Time);
    else
      skipUntil_ = depth_;
    return;
  }
  if (inMetadata_) {  // GPX 1.1: only its own <name>, not its author's
    if (name == "name" && depth_ == metadataDepth_ + 1)
      collect(Collect::FileName);
    else
      skipUntil_ = depth_;
    return;
  }
  if (name == "trk" || name == "rte") {
    if (current_) {
      fail(QStringLiteral("<%1> inside another track or route").arg(text(name)));
      return;
    }
    current_ = Track{};
    current_->kind = name == "trk" ? Track::Kind::Track : Track::Kind::Route;
    return;
  }
  if (name == "trkseg" && current_ && current_->kind == Track::Kind::Track) return;
  if (name == "name") {  // a track's or route's name, or (GPX 1.0) the file's
    collect(current_ ? Collect::TrackName : Collect::FileName);
    return;
  }
  if (name == "metadata") {
    inMetadata_ = true;
    metadataDepth_ = depth_;
    return;
  }
  const bool isPoint = (name == "trkpt" && current_ && current_->kind == Track::Kind::Track) ||
                       (name == "rtept" && current_ && current_->kind == Track::Kind::Route) ||
                       (name == "wpt" && !current_);
  if (!isPoint) {
    skipUntil_ = depth_;
    return;
  }
  readPoint(name, attributes);
}

void Reader::readPoint(std::string_view name, const XML_Char** attributes) {
  const XML_Char* lat = nullptr;
  const XML_Char* lon = nullptr;
  for (const XML_Char** a = attributes; *a; a += 2) {
    const std::string_view key(a[0]);
    if (key == "lat")
      lat = a[1];
    else if (key == "lon")
      lon = a[1];
  }
  if (!lat || !lon) {
    fail(QStringLiteral("<%1> without lat and lon").arg(text(name)));
    return;
  }
  const std::string_view latText = trimmed(lat), lonText = trimmed(lon);
  const std::optional<double> latitude = numberOf(latText), longitude = numberOf(lonText);
  if (!latitude || !longitude || std::abs(*latitude) > 90.0 || std::abs(*longitude) > 180.0) {
    fail(QStringLiteral("lat=\"%1\" lon=\"%2\" is not a position (latitude -90 to 90, longitude -180 to 180)")
             .arg(shown(text(latText)), shown(text(lonText))));
    return;
  }
  point_ = Point{*latitude, *longitude, std::nullopt, std::nullopt};
  pointDepth_ = depth_;
}

void Reader::end(const XML_Char* qualified) {
  const int closing = depth_--;
  if (!error_.isEmpty()) return;
  if (skipUntil_ > 0) {
    if (closing == skipUntil_) skipUntil_ = 0;
    return;
  }
  if (collect_ != Collect::None && closing == collectDepth_) {
    const std::string_view value = trimmed(text_);
    switch (collect_) {
      case Collect::TrackName: current_->name = text(value); break;
      case Collect::FileName: fileName_ = text(value); break;
      case Collect::Elevation:
        if (const auto ele = numberOf(value)) point_->ele = ele;
        break;
      case Collect::Time: point_->timeMs = timeOf(value); break;
      case Collect::None: break;
    }
    collect_ = Collect::None;
    return;
  }
  if (inMetadata_ && closing == metadataDepth_) {
    inMetadata_ = false;
    return;
  }
  if (point_ && closing == pointDepth_) {
    if (++total_ > kMaxPoints) {
      fail(QStringLiteral("the file holds more than %1 points").arg(kMaxPoints));
      return;
    }
    (current_ ? current_->points : waypoints_.points).push_back(*point_);
    point_.reset();
    return;
  }
  const auto [uri, name] = split(qualified);
  if (current_ && uri == gpxNamespace_ && (name == "trk" || name == "rte")) {
    if (!current_->points.empty()) ways_.push_back(std::move(*current_));
    current_.reset();
  }
}

// The tracks, or why and where reading stopped.
std::variant<std::vector<Track>, Stop> Reader::run() {
  // Fed in pieces of at most 1 GB: expat counts a piece's length in an int.
  const char* data = bytes_.constData();
  qsizetype left = bytes_.size();
  XML_Status status = XML_STATUS_OK;
  do {
    const int piece = static_cast<int>(std::min<qsizetype>(left, 1 << 30));
    left -= piece;
    status = XML_Parse(parser_, data, piece, left == 0 ? XML_TRUE : XML_FALSE);
    data += piece;
  } while (status == XML_STATUS_OK && left > 0);

  if (!error_.isEmpty()) return Stop{error_, line_};
  if (status != XML_STATUS_OK) {
    const XML_Error code = XML_GetErrorCode(parser_);
    const qint64 line = currentLine(parser_);
    const bool atEnd = currentByteIndex(parser_) >= bytes_.size() || code == XML_ERROR_UNCLOSED_TOKEN ||
                       code == XML_ERROR_PARTIAL_CHAR || code == XML_ERROR_UNCLOSED_CDATA_SECTION;
    if (!sawRoot_ && (code == XML_ERROR_NO_ELEMENTS || atEnd))
      return Stop{QStringLiteral("this is not a GPX file (it holds no element)"), line};
    if (code == XML_ERROR_NO_ELEMENTS || atEnd)  // a file cut short: say it plainly
      return Stop{QStringLiteral("the file ends in the middle (it may be cut short)"), line};
    if (code == XML_ERROR_UNDEFINED_ENTITY) {
      // Name the entity the file used: "&name;" where reading stopped.
      const qsizetype at = currentByteIndex(parser_);
      QByteArray entity = at >= 0 ? bytes_.mid(at, 42) : QByteArray();
      if (entity.startsWith('&')) entity = entity.mid(1);
      entity = entity.left(entity.indexOf(';') >= 0 ? entity.indexOf(';') : entity.size());
      return Stop{QStringLiteral("the file refers to an entity (&%1;) that GPX does not define")
                      .arg(shown(QString::fromUtf8(entity))),
                  line};
    }
    return Stop{QString::fromUtf8(XML_ErrorString(code)), line};
  }
  if (ways_.empty() && !waypoints_.points.empty()) {
    waypoints_.name = fileName_;
    ways_.push_back(std::move(waypoints_));
  }
  if (ways_.empty())
    return Stop{
        QStringLiteral("the file holds no usable points (no track, route or waypoint with "
                       "coordinates)")};
  return std::move(ways_);
}

}  // namespace

// expat rather than QXmlStreamReader: a 100 000-point track is read about
// seven times faster, and the reader's rules (DTD refused, no entity but
// XML's own, namespaces) are the same.
ReadResult read(const QByteArray& bytes, const QString& fileName) {
  Reader reader(bytes);
  auto outcome = reader.run();
  if (auto* stop = std::get_if<Stop>(&outcome)) return refused(*stop, fileName);
  return std::get<std::vector<Track>>(std::move(outcome));
}

ReadResult readFile(const QString& path, const QString& fileName) {
  const QString name = fileName.isEmpty() ? path : fileName;
  const QString tooLarge = QStringLiteral("the file is larger than %1 MB").arg(kMaxFileBytes / (1024 * 1024));
  const QFileInfo info(path);
  if (info.exists() && info.size() > kMaxFileBytes) return refused(Stop{tooLarge}, name);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return refused(Stop{QStringLiteral("the file cannot be opened (%1)").arg(file.errorString())}, name,
                   info.exists() ? Failure::Kind::kCannotStart : Failure::Kind::kMissing);
  }
  // Read in pieces up to one byte past the bound, for a file that grows
  // meanwhile (QIODevice::read(n) would set aside all n bytes first).
  QByteArray bytes;
  bytes.reserve(static_cast<qsizetype>(std::min<qint64>(file.size(), kMaxFileBytes) + 1));
  while (bytes.size() <= kMaxFileBytes) {
    const QByteArray piece = file.read(std::min<qint64>(1 << 20, kMaxFileBytes + 1 - bytes.size()));
    if (piece.isEmpty()) break;
    bytes += piece;
  }
  if (bytes.size() > kMaxFileBytes) return refused(Stop{tooLarge}, name);
  return read(bytes, name);
}

}  // namespace gpx
