/*
 * Talks to a Nominatim-compatible service for searches and look-ups and to OSRM-compatible
 * services for routes, and reshapes their JSON into the resourceSets shape the map screen reads.
 * Each MapService call builds a URL and hands it to OsmRequest::start. That call either replays a
 * cached answer or books the next one-second slot for that host and port. The request then sends,
 * reshapes the reply through searchAnswer, reverseAnswer or routeAnswer, reports to the owner and
 * deletes itself. The answer cache and the slot table are process-wide statics shared by every
 * request and cleared together by resetSession.
 */
#include "map/OsmService.h"

#include <QCoreApplication>

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QTimer>
#include <QUrlQuery>

#include "core/BuildConfig.h"
#include "core/Format.h"
#include "core/Settings.h"

namespace mapservice {

namespace {
// A configured base works with or without a trailing slash; "search", "reverse" and "route/v1/…"
// are appended straight after it.
QString withSlash(QString base) {
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  return base;
}
// An empty culture asks for English answers; any other text is passed through unchanged.
QString language(const QString& culture) {
  return culture.isEmpty() ? QStringLiteral("en") : culture;
}
}  // namespace

QUrl searchUrl(const QString& words, const QString& culture) {
  QUrl url(withSlash(Settings::nominatimUrl()) + QStringLiteral("search"));
  QUrlQuery q;
  q.addQueryItem(QStringLiteral("q"), words);
  q.addQueryItem(QStringLiteral("format"), QStringLiteral("jsonv2"));
  q.addQueryItem(QStringLiteral("addressdetails"), QStringLiteral("1"));
  q.addQueryItem(QStringLiteral("limit"), QStringLiteral("10"));
  q.addQueryItem(QStringLiteral("accept-language"), language(culture));
  url.setQuery(q);
  return url;
}

QUrl reverseUrl(double lat, double lng, const QString& culture) {
  QUrl url(withSlash(Settings::nominatimUrl()) + QStringLiteral("reverse"));
  QUrlQuery q;
  // Coordinates go out through the "%.5f" format, so positions that agree at that precision give
  // the same URL and so the same cache key.
  q.addQueryItem(QStringLiteral("lat"), cformat("%.5f", lat));
  q.addQueryItem(QStringLiteral("lon"), cformat("%.5f", lng));
  q.addQueryItem(QStringLiteral("format"), QStringLiteral("jsonv2"));
  q.addQueryItem(QStringLiteral("addressdetails"), QStringLiteral("1"));
  q.addQueryItem(QStringLiteral("accept-language"), language(culture));
  url.setQuery(q);
  return url;
}

QUrl routeUrl(const QList<MapPoint>& points, bool walking, bool closed) {
  QStringList coordinates;
  // OSRM takes longitude first.
  auto add = [&](const MapPoint& p) { coordinates << cformat("%f,%f", p.lng(), p.lat()); };
  for (const MapPoint& p : points) add(p);
  // A closed route repeats the first point at the end: points A, B give "A;B;A". With no points
  // nothing is added, and the path ends after the profile segment.
  if (closed && !points.isEmpty()) add(points.first());
  // Walking and driving each have their own base setting, and the profile segment ("foot" or
  // "driving") follows the same choice.
  const QString base = withSlash((walking ? Settings::osrmWalkingUrl() : Settings::osrmDrivingUrl()));
  QUrl url(base +
           QStringLiteral("route/v1/%1/").arg(walking ? QStringLiteral("foot") : QStringLiteral("driving")) +
           coordinates.join(QLatin1Char(';')));
  // routeAnswer reads the full GeoJSON geometry into routePath; turn-by-turn steps are not asked
  // for.
  url.setQuery(QStringLiteral("overview=full&geometries=geojson&steps=false"));
  return url;
}

namespace {

// Wraps a list as resourceSets[0] with estimatedTotal equal to its size. This is the one shape
// every answer here takes, an empty list included.
QJsonObject resources(const QJsonArray& list) {
  return QJsonObject{
      {QStringLiteral("resourceSets"), QJsonArray{QJsonObject{{QStringLiteral("estimatedTotal"), list.size()},
                                                              {QStringLiteral("resources"), list}}}}};
}

// One Nominatim place as one resource of the map screen's shape.
QJsonObject place(const QJsonObject& p) {
  // The address object is only filled because both URLs ask for addressdetails=1; when it is
  // absent, every address member below comes out empty.
  const QJsonObject a = p.value(QStringLiteral("address")).toObject();
  // Returns the value of the first key present, in the order given, even if that value is empty;
  // when no key is present it returns an empty string.
  auto first = [&](std::initializer_list<const char*> keys) {
    for (const char* k : keys)
      if (a.contains(QLatin1String(k))) return a.value(QLatin1String(k)).toString();
    return QString();
  };
  QString line = first({"road", "pedestrian", "footway", "path", "square"});
  const QString number = a.value(QStringLiteral("house_number")).toString();
  // The house number follows the street: road "Elm Road" and number "12" give "Elm Road 12", and a
  // number with no street stands alone.
  if (!number.isEmpty()) line = line.isEmpty() ? number : line + QLatin1Char(' ') + number;
  const QString display = p.value(QStringLiteral("display_name")).toString();
  QString name = p.value(QStringLiteral("name")).toString();
  // A place with no name of its own is named by its full display name.
  if (name.isEmpty()) name = display;
  // lat and lon are read as strings and converted; text that is not a number becomes 0.
  const double lat = p.value(QStringLiteral("lat")).toString().toDouble();
  const double lon = p.value(QStringLiteral("lon")).toString().toDouble();
  // The point is latitude first; routeAnswer swaps OSRM's pairs to the same order.
  return QJsonObject{
      {QStringLiteral("name"), name},
      {QStringLiteral("point"), QJsonObject{{QStringLiteral("type"), QStringLiteral("Point")},
                                            {QStringLiteral("coordinates"), QJsonArray{lat, lon}}}},
      {QStringLiteral("address"),
       QJsonObject{{QStringLiteral("formattedAddress"), display},
                   {QStringLiteral("addressLine"), line},
                   {QStringLiteral("locality"),
                    first({"city", "town", "village", "hamlet", "municipality", "suburb"})},
                   {QStringLiteral("adminDistrict"), first({"state", "region", "province", "county"})},
                   {QStringLiteral("countryRegion"), a.value(QStringLiteral("country")).toString()},
                   {QStringLiteral("countryRegionIso2"),
                    a.value(QStringLiteral("country_code")).toString().toUpper()},
                   {QStringLiteral("postalCode"), a.value(QStringLiteral("postcode")).toString()}}}};
}

}  // namespace

QJsonObject searchAnswer(const QJsonValue& nominatim) {
  QJsonArray list;
  // An answer that is not an array gives an empty resource list.
  for (const QJsonValue& p : nominatim.toArray()) list.append(place(p.toObject()));
  return resources(list);
}

QJsonObject reverseAnswer(const QJsonValue& nominatim) {
  const QJsonObject p = nominatim.toObject();
  // An answer with an error member, or without display_name, gives an empty resource list, so the
  // owner still hears a success with no place.
  if (p.contains(QStringLiteral("error")) || !p.contains(QStringLiteral("display_name")))
    return resources({});
  return resources(QJsonArray{place(p)});
}

QJsonObject routeAnswer(const QJsonValue& osrm, bool walking) {
  const QJsonObject answer = osrm.toObject();
  const QJsonArray routes = answer.value(QStringLiteral("routes")).toArray();
  // Anything but code "Ok" with at least one route gives no resources; otherwise only the first
  // route is used.
  if (answer.value(QStringLiteral("code")).toString() != QLatin1String("Ok") || routes.isEmpty())
    return resources({});
  const QJsonObject route = routes.first().toObject();
  QJsonArray line;
  for (const QJsonValue& c :
       route.value(QStringLiteral("geometry")).toObject().value(QStringLiteral("coordinates")).toArray()) {
    const QJsonArray lngLat = c.toArray();
    // OSRM's [lng, lat] pairs are swapped to [lat, lng] to match place().
    line.append(QJsonArray{lngLat.at(1), lngLat.at(0)});
  }
  // OSRM gives metres and seconds. Distance is divided by 1000 to match the Kilometer unit, so
  // 2500 becomes 2.5, and duration passes through unchanged.
  return resources(QJsonArray{QJsonObject{
      {QStringLiteral("distanceUnit"), QStringLiteral("Kilometer")},
      {QStringLiteral("durationUnit"), QStringLiteral("Second")},
      {QStringLiteral("travelMode"), walking ? QStringLiteral("Walking") : QStringLiteral("Driving")},
      {QStringLiteral("travelDistance"), route.value(QStringLiteral("distance")).toDouble() / 1000.0},
      {QStringLiteral("travelDuration"), route.value(QStringLiteral("duration")).toDouble()},
      {QStringLiteral("routePath"),
       QJsonObject{
           {QStringLiteral("line"), QJsonObject{{QStringLiteral("type"), QStringLiteral("LineString")},
                                                {QStringLiteral("coordinates"), line}}}}}}});
}

// Names the program and its build version, and adds "; +" and the site only when a site URL is
// set.
QByteArray userAgent() {
  const QString site = Settings::siteUrl();
  return QStringLiteral("Trovela/%1 (desktop location simulator%2)")
      .arg(QLatin1String(buildconfig::kVersion), site.isEmpty() ? QString() : QStringLiteral("; +") + site)
      .toUtf8();
}

}  // namespace mapservice

// ---------------------------------------------------------------- requests

namespace {
// Session state, main thread only.
QHash<QString, QJsonValue>& cache() {
  // Keyed by the fully encoded URL, so only identical queries hit. It holds the raw service JSON,
  // which is reshaped again on each delivery.
  static QHash<QString, QJsonValue> c;
  return c;
}
// When the next request to a service (by host and port) may leave, in ms since the epoch.
QHash<QString, qint64>& nextSlot() {
  // Keyed by host and port. QUrl::port() gives -1 when the URL names no port, so such a service
  // keys as "host:-1".
  static QHash<QString, qint64> s;
  return s;
}
constexpr qint64 kSpacingMs = 1000;
}  // namespace

void OsmRequest::resetSession() {
  cache().clear();
  nextSlot().clear();
}

void OsmRequest::start(WebServiceDelegate* owner, QObject* ownerLifetime, int tag, Kind kind, const QUrl& url,
                       bool walking) {
  // From here the request owns itself: every path ends in deleteLater, whether it delivers, fails
  // or finds its owner gone.
  auto* request = new OsmRequest(owner, ownerLifetime, tag, kind, url, walking);
  // A request still waiting for its slot when the program ends goes with the
  // application object.
  request->setParent(QCoreApplication::instance());
  const QString key = url.toString(QUrl::FullyEncoded);
  // Routes are never answered from the cache, and requestDidFinishLoad never stores them.
  if (kind != Kind::Route && cache().contains(key)) {
    // Answered before in this session: no second visit to the service.
    const QJsonValue raw = cache().value(key);
    // Even a cached answer arrives from the event loop, after start has returned, as a network
    // answer would. The timer is tied to the request, so it goes if the request does.
    QTimer::singleShot(0, request, [request, raw] { request->deliver(raw); });
    return;
  }
  // One request per second to each service: take the next free slot in line.
  const QString service = url.host() + QLatin1Char(':') + QString::number(url.port());
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // Slots are booked in the order start is called. With none booked, a request at time t leaves at
  // once and books t+1000; another at t+200 waits 800 ms and books t+2000.
  const qint64 slot = std::max(now, nextSlot().value(service, 0));
  nextSlot()[service] = slot + kSpacingMs;
  // A precise timer: a coarse one may fire up to 5 % early.
  QTimer::singleShot(static_cast<int>(slot - now), Qt::PreciseTimer, request, [request] { request->send(); });
}

OsmRequest::OsmRequest(WebServiceDelegate* owner, QObject* ownerLifetime, int tag, Kind kind, const QUrl& url,
                       bool walking)
    : owner_(owner), ownerLifetime_(ownerLifetime), kind_(kind), url_(url), walking_(walking) {
  // The client's target carries the caller's tag, which is how the owner tells answers apart. As a
  // child of the request, it is deleted with it.
  client_ = new WebServiceManager(this, this);
  client_->setTarget(tag);
  client_->setParent(this);
}

void OsmRequest::send() {
  if (!ownerLifetime_) {  // nobody is waiting for the answer any more
    deleteLater();
    return;
  }
  // Never sooner than a second after the previous request to the service left.
  static QHash<QString, qint64> lastSent;
  const QString service = url_.host() + QLatin1Char(':') + QString::number(url_.port());
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const qint64 earliest = lastSent.value(service, 0) + kSpacingMs;
  // If this send comes sooner than one second after the last departure to this service, it is put
  // off for the difference and checked again then.
  if (now < earliest) {
    QTimer::singleShot(static_cast<int>(earliest - now), Qt::PreciseTimer, this, [this] { send(); });
    return;
  }
  // Stamped when the request actually leaves, not when its slot was booked, so the spacing holds
  // between real departures.
  lastSent[service] = now;
  client_->sendGet(url_, {{"User-Agent", mapservice::userAgent()}});
}

void OsmRequest::deliver(const QJsonValue& raw) {
  QJsonObject shaped;
  switch (kind_) {
    // Each kind reshapes its own raw JSON, and a cached answer goes through here just as a fresh
    // one does.
    case Kind::Search: shaped = mapservice::searchAnswer(raw); break;
    case Kind::Reverse: shaped = mapservice::reverseAnswer(raw); break;
    case Kind::Route: shaped = mapservice::routeAnswer(raw, walking_); break;
  }
  if (ownerLifetime_)
    owner_->requestDidFinishLoad(client_, QNetworkRequest(url_), WebResponse{200, url_}, shaped);
  deleteLater();
}

void OsmRequest::requestDidFinishLoad(WebServiceManager*, const QNetworkRequest&, const WebResponse& response,
                                      const QJsonValue& responseObj) {
  // Only 2xx search and look-up replies are cached, so an error reply is fetched again next time;
  // the reply is delivered whatever its status.
  if (kind_ != Kind::Route && response.httpStatus >= 200 && response.httpStatus < 300)
    cache().insert(url_.toString(QUrl::FullyEncoded), responseObj);
  deliver(responseObj);
}

void OsmRequest::requestFailLoad(WebServiceManager* client, const QNetworkRequest& request,
                                 const std::optional<WebResponse>& response, const WebError& error) {
  // Failures reach the owner with the client's own arguments and are never cached.
  if (ownerLifetime_) owner_->requestFailLoad(client, request, response, error);
  deleteLater();
}

// ---------------------------------------------------------------- the map screen's service

void OsmService::search(int tag, const QString& words, const QString& culture) {
  OsmRequest::start(owner_, ownerLifetime_, tag, OsmRequest::Kind::Search,
                    mapservice::searchUrl(words, culture));
}

void OsmService::lookUp(int tag, double lat, double lng, const QString& culture) {
  OsmRequest::start(owner_, ownerLifetime_, tag, OsmRequest::Kind::Reverse,
                    mapservice::reverseUrl(lat, lng, culture));
}

void OsmService::route(int tag, const QList<MapPoint>& points, bool walking, bool closed) {
  // Only routes pass walking on; searches and look-ups take start's default of false, which their
  // kinds never read.
  OsmRequest::start(owner_, ownerLifetime_, tag, OsmRequest::Kind::Route,
                    mapservice::routeUrl(points, walking, closed), walking);
}
