#include "mapscreen/PlacesController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

#include "core/Console.h"
#include "core/Format.h"
#include "core/Localizer.h"
#include "core/Logger.h"
#include "core/MBInfoModel.h"
#include "mapscreen/MapView.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/SteeringController.h"
#include "movement/MapHelper.h"

namespace {
// The way and loop mode a route request asks for.
PlannedWays::Way routeWay(int tag) {
  return MapService::isWalkingRoute(tag) ? PlannedWays::Way::Walking : PlannedWays::Way::Driving;
}
PlannedWays::LoopMode routeLoopMode(int tag) {
  return MapService::isLoopRoute(tag) ? PlannedWays::LoopMode::Loop : PlannedWays::LoopMode::Repeat;
}
}  // namespace

PlacesController::PlacesController(MapView& view) : view_(view) {}

PlacesController::~PlacesController() = default;

// ---------------------------------------------------------------- the steering's messages

void PlacesController::showLastPoint() {
  view_.steering().showLastPoint();
}

void PlacesController::callbackMapMove(const QString& headingAndSpeed) {
  view_.steering().callbackMapMove(headingAndSpeed);
}

void PlacesController::beginGame() {
  view_.steering().beginGame();
}

void PlacesController::endGame() {
  view_.steering().endGame();
}

void PlacesController::gameSet(const QString& lat, const QString& lng) {
  // The page's texts go on as they are; what is no position is refused and
  // told as the dispatch refuses it.
  if (MapPoint::validTexts(lat, lng))
    view_.setLocation(*MapPoint::fromTexts(lat, lng));
  else
    view_.tellNotSent(LocationDispatch::refused(lat, lng));
}

// ---------------------------------------------------------------- markers and lists

void PlacesController::addRoutePoint(const MapPoint& point) {
  // Only a position that really went out is recorded and called a change:
  // the phone's worker says so later, on the main thread.
  view_.setLocation(point, [this, point](bool sent) {
    if (!sent) return;
    records_.addHistoryPoint(gpsFromDic(point), point.address());
    // The page gets plain numbers here, not the texts as they were sent.
    view_.runJS(QStringLiteral("addRoutPoint(%1)").arg(point.pageText()));
    postSuccess(QStringLiteral("message_modified"), localized(QStringLiteral("message_modified_detail")), 3);
    // The list of visited places, when the page shows it, shows the new one.
    if (recordsListed_ && records_.shown() == PlaceRecords::List::HistoryPoints) sendRecordList();
  });
}

std::pair<QString, QStringList> PlacesController::currentPathText() const {
  QString text;
  QStringList addresses;
  for (const MapPoint& p : points_) {
    text = text + gpsFromDic(p) + QStringLiteral("; ");
    addresses.append(p.address());
  }
  return {text, addresses};
}

void PlacesController::favoritePoint(int n, bool toFavorite) {
  if (n < 1 || n > points_.size()) return;
  const MapPoint& p = points_.at(n - 1);
  if (records_.setFavoritePoint(gpsFromDic(p), p.address(), toFavorite))
    view_.showAlert(QStringLiteral("message_favorite"));
}

void PlacesController::favoriteAction() {
  if (points_.size() < 2) return;
  const auto [text, addresses] = currentPathText();
  if (records_.toggleFavoriteRoute(text, addresses)) view_.showAlert(QStringLiteral("message_favorite_r"));
  checkRouteFavorite();
}

void PlacesController::checkRouteFavorite() {
  const QString text = currentPathText().first;
  view_.setRouteFavorite(records_.isFavoriteRoute(text));
}

void PlacesController::saveHistoryRoute() {
  if (points_.isEmpty()) return;
  const auto [text, addresses] = currentPathText();
  records_.addHistoryRoute(text, addresses);
}

void PlacesController::showGPSRecord(const QVariantList& records) {
  view_.runJS(QStringLiteral("clear_records()"));
  // A long list goes in pages of entries, each page one call with one text
  // (a JSON array of [guid, name, gps, time]): one call per entry made a
  // list of thousands take minutes to show.
  constexpr qsizetype kPage = 500;
  for (qsizetype start = 0; start < records.size(); start += kPage) {
    QJsonArray page;
    for (qsizetype i = start; i < std::min(records.size(), start + kPage); ++i) {
      const QVariantMap m = records.at(i).toMap();
      page.append(
          QJsonArray{m.value(QStringLiteral("guid")).toString(), m.value(QStringLiteral("name")).toString(),
                     m.value(QStringLiteral("gps")).toString(), m.value(QStringLiteral("time")).toString()});
    }
    view_.runJS(QStringLiteral("add_model_items(\"%1\")")
                    .arg(jsQuoted(QString::fromUtf8(QJsonDocument(page).toJson(QJsonDocument::Compact)))));
  }
}

void PlacesController::viewRecord(const QString& gps, const QString& address) {
  // Stored lists are files anyone can edit: a point that is no position is
  // refused here, with the reason, and never reaches the map or a phone.
  const auto point = MapPoint::fromGps(gps, address);
  if (!point) {
    postWarning(QStringLiteral("location_not_sent"), localized(QStringLiteral("location_invalid")), 4);
    return;
  }
  pointClick(*point, false);
}

void PlacesController::pointClick(const MapPoint& point, bool needLoadAddress) {
  if (!points_.isEmpty()) marksDistance_ += pointsDistance(points_.last(), point);
  points_.append(point);
  const int n = static_cast<int>(points_.size());
  if (needLoadAddress)
    mapService().lookUp(MapService::kLookUpBase + n, point.lat(), point.lng(),
                        localized(QStringLiteral("culture")));
  drawMarker(point, n, true);
}

void PlacesController::pageClickedPoint(const MapPoint& point, bool firstMarker) {
  if (firstMarker) points_.clear();
  pointClick(point, true);
}

void PlacesController::undoMarker(int n) {
  if (n < 1 || n > points_.size()) return;
  points_.removeAt(n - 1);
  reShowAllMarks();
}

void PlacesController::confirmMarker(int n) {
  if (n >= 1 && n <= points_.size()) addRoutePoint(points_.at(n - 1));
}

void PlacesController::showMarkAddress(int n) {
  if (n < 1 || n > points_.size()) return;
  view_.runJS(QStringLiteral("addMarkerAddress(%1,\"%2\")")
                  .arg(QString::number(n), jsQuoted(points_.at(n - 1).address())));
}

void PlacesController::setPoints(QList<MapPoint> points) {
  points_ = std::move(points);
  marksDistance_ = 0;
  for (qsizetype i = 1; i < points_.size(); ++i)
    marksDistance_ += pointsDistance(points_.at(i - 1), points_.at(i));
}

void PlacesController::reShowAllMarks() {
  marksDistance_ = 0;
  view_.runJS(QStringLiteral("clearAll()"));
  for (qsizetype i = 0; i < points_.size(); ++i) {
    if (i > 0) marksDistance_ += pointsDistance(points_.at(i - 1), points_.at(i));
    drawMarker(points_.at(i), static_cast<int>(i + 1), false);
  }
}

void PlacesController::addLines(const QVariantList& answerPairs, int requestTag) {
  // A route comes from a map service: points that are no position are left
  // out of the march and of the page.
  QList<MapPoint> points;
  for (const QVariant& pair : answerPairs) {
    const QVariantList ll = pair.toList();
    if (auto point = MapPoint::fromValues(ll.value(0), ll.value(1))) points.append(std::move(*point));
  }
  const Path path = MapHelper::shared().getLinesFromPoints(points);
  const bool walking = MapService::isWalkingRoute(requestTag);
  const int loop = MapService::isLoopRoute(requestTag) ? 1 : 0;
  if (MapService::isRouteTag(requestTag))
    view_.march().ways().setRoadPath(routeWay(requestTag), routeLoopMode(requestTag), path);
  QString route;
  for (const MapPoint& p : points) {
    // Each coordinate narrowed to single precision, as the page always got it.
    const float lat = static_cast<float>(p.lat());
    const float lng = static_cast<float>(p.lng());
    route += cformat("%f,%f;", static_cast<double>(lat), static_cast<double>(lng));
  }
  view_.runJS(
      QStringLiteral("addLines(\"%1\",%2,%3)")
          .arg(route, walking ? QStringLiteral("true") : QStringLiteral("false"), QString::number(loop)));
}

void PlacesController::copyGps(const QString& text) {
  consoleLog(lcMovement(), text);
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->clear();
    clipboard->setText(text);
  }
  postSuccess(QStringLiteral("copied_gps"), std::nullopt, 2);
}

void PlacesController::showRecords(PlaceRecords::List list) {
  recordsListed_ = true;
  records_.show(list);
  sendRecordList();
}

void PlacesController::deleteRecords(const QStringList& guids) {
  records_.shownList().deleteWithGuids(guids);
  sendRecordList();
}

void PlacesController::sendRecordList() {
  showGPSRecord(records_.shownList().getAll());
}

void PlacesController::viewRecords(const QString& guid) {
  clearAll();
  const auto record = records_.shownList().getRecord(guid);
  if (!record) return;
  if (record->gps().contains(QLatin1Char(';'))) {
    int k = 0;
    for (const QString& part : record->gps().split(QLatin1Char(';'))) {
      if (part.size() < 4) continue;
      viewRecord(part, record->address().value(k));
      ++k;
    }
    callbackRoute();
  } else {
    viewRecord(record->gps(), record->name());
  }
  view_.runJS(QStringLiteral("autoZoom()"));
}

void PlacesController::selectAddress(int index) {
  if (index < 0 || index >= static_cast<int>(searchResults_.size())) return;
  const AddressResponseModel& result = searchResults_[static_cast<size_t>(index)];
  const auto point = MapPoint::fromValues(result.points.size() > 0 ? result.points[0] : 0.0,
                                          result.points.size() > 1 ? result.points[1] : 0.0,
                                          result.address.formattedAddress);
  if (!point) {
    Logger::shared().log(QStringLiteral("A marker that is not a valid position was left out."));
    return;
  }
  // As a click: behind the markers there are, measured from the last one
  // (no address look-up: the result names its place).
  pointClick(*point, false);
}

MapService& PlacesController::mapService() {
  // The provider is read at each request, as the setting may change while the
  // screen is open; a replaced service's requests still answer, by their tags.
  if (!mapService_ || mapService_->name() != mapservice::provider())
    mapService_ = mapservice::create(this, this);
  return *mapService_;
}

void PlacesController::searchWithKey(const QString& words) {
  mapService().search(MapService::kSearch, words, localized(QStringLiteral("culture")));
}

void PlacesController::routeRequest(int tag) {
  // The marker list as it is now: markers added while the chain runs are seen
  // by its later requests.
  mapService().route(tag, points_, MapService::isWalkingRoute(tag), MapService::isLoopRoute(tag));
}

void PlacesController::callbackRoute() {
  // A route needs a start and an end: say so instead of asking for nothing.
  if (points_.size() < 2) {
    view_.showAlert(QStringLiteral("route_needs_two_points"));
    return;
  }
  if (marksDistance_ > 200.0) {
    view_.showAlert(QStringLiteral("message_faraway"));
    return;
  }
  reShowAllMarks();
  getRouteAPI();
}

void PlacesController::getRouteAPI() {
  routePlanning_ = true;
  showRoutePlanning(0);
  routeRequest(MapService::kRouteDriving);
}

void PlacesController::showRoutePlanning(int arrived) {
  // The four answers come a second or so apart: the page shows how many are in.
  view_.runJS(QStringLiteral("routePlanning(%1,4)").arg(arrived));
}

void PlacesController::showSearchResults(std::vector<AddressResponseModel> results) {
  searchResults_ = std::move(results);
  if (!searchResults_.empty()) showSearchResultToWeb();
  // The page says when nothing was found.
  view_.runJS(QStringLiteral("searchFinished(%1)").arg(searchResults_.size()));
}

void PlacesController::showSearchResultToWeb() {
  for (size_t i = 0; i < searchResults_.size(); ++i)
    // One substitution: an address may itself contain "%1".
    view_.runJS(QStringLiteral("add_search_result('%1','%2')")
                    .arg(searchResults_[i].getAddressString(), QString::number(i)));
}

void PlacesController::requestDidFinishLoad(WebServiceManager* client, const QNetworkRequest&,
                                            const WebResponse&, const QJsonValue& responseObj) {
  const int tag = client->target();
  const QList<QJsonObject> resources = usableResources(responseObj);
  if (MapService::isRouteTag(tag)) {
    if (!routePlanning_) return;
    if (resources.isEmpty()) {
      // No route in the answer: the chain ends here, and the user learns why.
      routePlanning_ = false;
      showRoutePlanning(-1);
      view_.showAlert(QStringLiteral("route_service_failed"));
      return;
    }
    const RouteResponseModel route = RouteResponseModel::fromJson(resources.first());
    addLines(route.points, tag);
    showRoutePlanning(tag + 1);
    view_.march().ways().setLength(routeWay(tag), routeLoopMode(tag), route.travelDistance);
    switch (tag) {
      case MapService::kRouteDriving: routeRequest(MapService::kRouteWalking); break;
      case MapService::kRouteWalking: routeRequest(MapService::kRouteDrivingLoop); break;
      case MapService::kRouteDrivingLoop: routeRequest(MapService::kRouteWalkingLoop); break;
      default: view_.march().setSpeed(); break;
    }
  } else if (tag == MapService::kSearch) {
    std::vector<AddressResponseModel> results;
    for (const QJsonObject& r : resources) results.push_back(AddressResponseModel::fromJson(r));
    showSearchResults(std::move(results));
  } else if (tag > MapService::kLookUpBase) {
    if (resources.isEmpty()) return;
    const int n = tag - MapService::kLookUpBase;
    const QJsonValue formatted = resources.first()
                                     .value(QStringLiteral("address"))
                                     .toObject()
                                     .value(QStringLiteral("formattedAddress"));
    // An answer without a formatted address leaves the placeholder.
    if (n <= points_.size() && formatted.isString()) points_[n - 1].setAddress(formatted.toString());
    showMarkAddress(n);
  }
}

void PlacesController::requestFailLoad(WebServiceManager* client, const QNetworkRequest&,
                                       const std::optional<WebResponse>&, const WebError& error) {
  Logger::shared().log(error.failure.detail);
  // A route request that failed ends the chain; planning must not end in silence.
  const int tag = client ? client->target() : -1;
  if (MapService::isRouteTag(tag) && routePlanning_) {
    routePlanning_ = false;
    showRoutePlanning(-1);
    view_.showAlert(QStringLiteral("route_service_failed"));
  }
  // A search that failed says so on the page.
  if (tag == MapService::kSearch) view_.runJS(QStringLiteral("searchFinished(-1)"));
}

void PlacesController::drawMarker(const MapPoint& point, int number, bool pop) {
  // Every marker was read as a position (MapPoint): a stored "2e29448" never gets here.
  // The marker's place is the location text the lists store ("%.5f,%.5f").
  const QString place = gpsFromDic(point);
  const bool favorite = records_.isFavoritePoint(place);
  const double backToFirst = points_.isEmpty() ? 0 : pointsDistance(points_.last(), points_.first());
  PlannedWays& ways = view_.march().ways();
  ways.setLength(PlannedWays::Way::Straight, PlannedWays::LoopMode::Repeat, marksDistance_);
  ways.setLength(PlannedWays::Way::Straight, PlannedWays::LoopMode::Loop, marksDistance_ + backToFirst);
  view_.runJS(QStringLiteral("addMarker(") + place +
              cformat(",%d,%s,%f,\"", number, pop ? "true" : "false",
                      std::isfinite(marksDistance_) ? marksDistance_ : 0.0) +
              jsQuoted(point.address()) +
              QStringLiteral("\",%1)").arg(favorite ? QStringLiteral("true") : QStringLiteral("false")));
}

void PlacesController::showFavoritHistory(bool show) {
  view_.runJS(show ? QStringLiteral("showFavoritHistory(true)")
                   : QStringLiteral("showFavoritHistory(false)"));
}

void PlacesController::clearAll() {
  view_.march().reset();
  view_.setRouteFavorite(false);
  points_.clear();
  view_.hideMarchPanels();
  marksDistance_ = 0;
  showFavoritHistory(true);
}
