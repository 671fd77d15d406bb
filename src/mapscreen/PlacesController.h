#pragma once
// The places of the map screen: the markers the person placed and their
// addresses, the history and favourite lists, the address search and the
// road routes asked of the map service. It takes the map page's messages
// (handing the steering ones to the steering and "clear all" to the march
// too) and the map service's answers. Main thread only.

#include <QObject>
#include <QVariantList>

#include <memory>
#include <optional>
#include <vector>

#include "core/MapPoint.h"
#include "map/MapModels.h"
#include "map/MapPageBridge.h"
#include "map/MapService.h"
#include "map/PlaceRecords.h"
#include "net/WebServiceManager.h"

class MapView;

class PlacesController : public QObject, public WebServiceDelegate, public MapPageHandler {
  Q_OBJECT
 public:
  explicit PlacesController(MapView& view);
  ~PlacesController() override;

  // ---- MapPageHandler: what the page's messages ask for ----------------------
  void pageClickedPoint(const MapPoint& point, bool firstMarker) override;
  void undoMarker(int marker) override;
  void favoritePoint(int marker, bool toFavorite) override;
  void confirmMarker(int marker) override;
  void callbackRoute() override;
  void copyGps(const QString& text) override;
  void searchWithKey(const QString& words) override;
  void selectAddress(int index) override;
  void showRecords(PlaceRecords::List list) override;
  void clearAll() override;
  void deleteRecords(const QStringList& guids) override;
  void viewRecords(const QString& guid) override;
  void showMarkAddress(int marker) override;
  void showLastPoint() override;
  void callbackMapMove(const QString& headingAndSpeed) override;
  void gameSet(const QString& lat, const QString& lng) override;
  void endGame() override;
  void beginGame() override;

  // ---- WebServiceDelegate: each answer under the tag of its own request ------
  void requestDidStartLoad(const QString&) override {}
  void requestDidFinishLoad(WebServiceManager* client, const QNetworkRequest& request,
                            const WebResponse& response, const QJsonValue& responseObj) override;
  void requestFailLoad(WebServiceManager* client, const QNetworkRequest& request,
                       const std::optional<WebResponse>& response, const WebError& error) override;

  // ---- markers ------------------------------------------------------------------
  // The markers on the page, in order (marker n is points()[n - 1]).
  const QList<MapPoint>& points() const { return points_; }
  // Puts markers in place as they are, without drawing them on the page, and
  // measures the distance through them (for tests and benchmarks that start
  // from a path).
  void setPoints(QList<MapPoint> points);
  // The distance through the markers, km: measured as markers are added,
  // again when they are all drawn anew, 0 after clearAll().
  double marksDistance() const { return marksDistance_; }
  // Adds a map point to the path and draws its marker; the address look-up
  // for `needLoadAddress` asks the map service.
  void pointClick(const MapPoint& point, bool needLoadAddress);
  // Teleports to `point`; a position that went out is recorded and told.
  void addRoutePoint(const MapPoint& point);
  void reShowAllMarks();

  // ---- routes ---------------------------------------------------------------------
  // A road route from the map service, as its [latitude, longitude] pairs;
  // pairs that are no position are left out.
  void addLines(const QVariantList& pairs, int requestTag);
  void getRouteAPI();

  // ---- address search -------------------------------------------------------------
  // The address search's results: what the last answer held (none when it
  // held nothing). showSearchResults puts `results` in their place and lists
  // them on the page, as an answer does.
  const std::vector<AddressResponseModel>& searchResults() const { return searchResults_; }
  void showSearchResults(std::vector<AddressResponseModel> results);

  // ---- history and favourites -----------------------------------------------------
  void favoriteAction();
  void checkRouteFavorite();
  void saveHistoryRoute();
  void showGPSRecord(const QVariantList& records);
  void viewRecord(const QString& gps, const QString& address);
  // The page's record lists shown or hidden (while a march panel is up).
  void showFavoritHistory(bool show);
  PlaceRecords& records() { return records_; }
  // The record list the page shows now (0-3, as GPSRecordManager numbers them).
  qint64 currentGPSRecordType() const { return static_cast<qint64>(records_.shown()); }
  // The current path's location texts joined ("%.5f,%.5f; " each) and addresses.
  std::pair<QString, QStringList> currentPathText() const;

 private:
  void showSearchResultToWeb();
  void drawMarker(const MapPoint& point, int number, bool pop);
  // The service of the provider the settings name now.
  MapService& mapService();
  // Route request `tag` (0-3) of the current chain.
  void routeRequest(int tag);
  // The page's word on route planning: `arrived` of the four routes, -1 ended.
  void showRoutePlanning(int arrived);
  void sendRecordList();

  MapView& view_;
  QList<MapPoint> points_;
  double marksDistance_ = 0;
  PlaceRecords records_;
  bool recordsListed_ = false;  // the page has asked for a record list
  std::unique_ptr<MapService> mapService_;
  bool routePlanning_ = false;  // a chain of the four route requests runs
  std::vector<AddressResponseModel> searchResults_;
};
