#pragma once
// The map screen: it hosts the map page and owns everything that moves the
// phone over time — teleport, the march along a planned path, the map
// joystick — plus the history and favourite lists. Main thread only.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "controls/Controls.h"
#include "map/GPSRecord.h"
#include "map/MapModels.h"
#include "map/MapPageBridge.h"
#include "core/MapPoint.h"
#include "map/MapService.h"
#include "map/PlaceRecords.h"
#include "net/WebServiceManager.h"
#include "map/WebPage.h"
#include "core/NotificationCenter.h"
#include "movement/GamepadManager.h"
#include "movement/Gpx.h"
#include "movement/LocationDispatch.h"
#include "movement/MapHelper.h"
#include "movement/RoutePlayer.h"

class GpxControls;

class MapView : public QWidget, public WebServiceDelegate, public MapPageHandler {
  Q_OBJECT
 public:
  // ---- the page bridge ------------------------------------------------------
  // The 21 message names the page posts to (map/MapPageBridge.cpp).
  static const QStringList& messageNames();
  // The map page's address: the resource maphtml/index.html with the
  // language, culture and last location in its query.
  static QUrl pageAddress();
  // One message from the page, handed on through the page bridge's table.
  void userContentController(const QString& name, const QVariant& body);
  // MapPageHandler: what the page's messages ask for.
  void pageClickedPoint(const MapPoint& point, bool firstMarker) override;
  void undoMarker(int marker) override;
  void confirmMarker(int marker) override;
  void copyGps(const QString& text) override;
  void selectAddress(int index) override;
  void showRecords(PlaceRecords::List list) override;
  void deleteRecords(const QStringList& guids) override;
  void viewRecords(const QString& guid) override;
  void runJS(const QString& call);
  void showMarkAddress(int n) override;
  void reShowAllMarks();
  // A road route from the map service, as its [latitude, longitude] pairs;
  // pairs that are no position are left out.
  void addLines(const QVariantList& pairs, int requestTag);
  void jsShowLinesType(int type) { runJS(QStringLiteral("showLinesType(%1)").arg(type)); }
  void callbackRoute() override;
  void searchWithKey(const QString& words) override;
  void getRouteAPI();
  // The address search's results: what the last answer held (none when it
  // held nothing). showSearchResults puts `results` in their place and lists
  // them on the page, as an answer does.
  const std::vector<AddressResponseModel>& searchResults() const { return searchResults_; }
  void showSearchResults(std::vector<AddressResponseModel> results);
  void showSearchResultToWeb();
  void gameSet(const QString& lat, const QString& lng) override { setLocation(lat, lng); }
  // The record list the page shows now (0-3, as GPSRecordManager numbers them).
  qint64 currentGPSRecordType() const { return static_cast<qint64>(records_.shown()); }

  // WebServiceDelegate: each answer is handled under the tag of its own request.
  void requestDidStartLoad(const QString&) override {}
  void requestDidFinishLoad(WebServiceManager* client, const QNetworkRequest& request,
                            const WebResponse& response, const QJsonValue& responseObj) override;
  void requestFailLoad(WebServiceManager* client, const QNetworkRequest& request,
                       const std::optional<WebResponse>& response, const WebError& error) override;

  // The page is the map page's seam; the view does not own it.
  explicit MapView(WebPage* page, QWidget* parent = nullptr);
  ~MapView() override;

  // ---- teleport, speed, ways ------------------------------------------------
  void addRoutePoint(const MapPoint& point);
  void setSpeed();
  void sliderValueChange(QSlider* slider);
  void walkClick() { chooseWay(2); }
  void driveClick() { chooseWay(1); }
  void straightClick() { chooseWay(3); }
  void comboBoxSelectionDidChange(int index);
  void stepperValueChanged(int value);
  void routeClick();
  void playClick();
  void stopClick();
  void topCloseClick();
  void clearAll() override;
  void callbackMapMove(const QString& headingAndSpeed) override;
  void openTimer();
  void closeTimer();
  void openPointTimer();
  void closePointTimer();
  void handleRouteTimer();
  void handlePointTimer();
  void renewDistance();
  void showTopView();
  void showRouteProgressView();
  void showFavoritHistory(bool show);
  void showLocChanged();
  void showNeedSetLoc();
  void showLastPoint() override;
  void closeView();

  // ---- location dispatch ----------------------------------------------------
  // Sends a position through the dispatch; a failure shows a warning that
  // says why, once until a position goes out again. True when it went out.
  // `done` runs on the main thread once the phone took the position (or not).
  bool setLocation(const QString& lat, const QString& lng, std::function<void(bool)> done = {});
  LocationDispatch& dispatch() { return dispatch_; }
  // The last position sent from this screen (its texts as they went), or
  // the map joystick's working position; none until one was sent. The
  // dispatch keeps it (LocationDispatch::lastPoint).
  const std::optional<MapPoint>& lastPoint() const { return dispatch_.lastPoint(); }

  // ---- history and favourites -----------------------------------------------
  void favoritePoint(int n, bool toFavorite) override;
  void favoriteAction();
  void checkRouteFavorite();
  void setRouteFavorite(bool favorite);
  void saveHistoryRoute();
  void showGPSRecord(const QVariantList& records);
  void viewRecord(const QString& gps, const QString& address);
  // Adds a map point to the path and draws its marker; the address look-up
  // for `needLoadAddress` comes with the page's search side.
  void pointClick(const MapPoint& point, bool needLoadAddress);
  PlaceRecords& records() { return records_; }
  GPSRecordManager& historyPManager() { return records_.historyPoints(); }
  GPSRecordManager& historyRManager() { return records_.historyRoutes(); }
  GPSRecordManager& favoritePManager() { return records_.favoritePoints(); }
  GPSRecordManager& favoriteRManager() { return records_.favoriteRoutes(); }

  // ---- the march ----------------------------------------------------------------
  // The planned ways through the markers (the map service's routes, the
  // straight line), the way and loop mode chosen (ways().way(),
  // ways().loopType()), and the player that marches along the chosen way:
  // its path, laps, speed, covered distance and timer.
  PlannedWays& ways() { return ways_; }
  const PlannedWays& ways() const { return ways_; }
  RoutePlayer& player() { return player_; }
  const RoutePlayer& player() const { return player_; }
  // One lap of the chosen way in the chosen loop mode, km.
  double distance() const { return distance_; }
  // The time the laps take at the current speed, s (renewDistance).
  double totalDuration() const { return totalDuration_; }
  double currentSpeed() const { return player_.speed(); }
  bool isPlaying() const { return player_.isPlaying(); }

  // ---- fields ---------------------------------------------------------------
  // The markers on the page, in order (marker n is points()[n - 1]).
  const QList<MapPoint>& points() const { return points_; }
  // Puts markers in place as they are, without drawing them on the page, and
  // measures the distance through them (for tests and benchmarks that start
  // from a path).
  void setPoints(QList<MapPoint> points);
  // The distance through the markers, km: measured as markers are added,
  // again when they are all drawn anew, 0 after clearAll().
  double marksDistance() const { return marksDistance_; }
  double wSpeed = 1.38;
  double minSpeed = 1.0;
  double maxSpeed = 33.33;
  double pointAngle = 0;
  double pointSpeed = 0;

  // ---- GPX tracks (MapViewGpx.cpp) ---------------------------------------------
  // An imported track becomes the march's way 4: drawn simplified on the page,
  // marched at the slider's speed or, when chosen and every point has a time,
  // at its recorded pace (one lap after another, "A-B,A-B" only). A file that
  // cannot be used is told with its name and line and changes nothing.
  bool importGpxFile(const QString& path);
  // The same with the file read and prepared already (gpx::prepareImport).
  bool importGpxFile(const QString& path, gpx::Import prepared);
  // Writes GPX 1.1: `which` 0 the current route (the imported track, else the
  // placed points), 1 the history routes, 3 the favourite routes. False, and
  // told, when there is nothing to write or the file cannot be written.
  bool exportGpx(const QString& path, int which);
  GpxControls* gpxControls() const { return gpxControls_; }
  gpx::Track importedTrack;  // no points: none imported
  QString trackName;
  Path trackLines, trackLoopLines;
  double trackDistance = 0, trackLoopDistance = 0;  // km
  std::optional<gpx::RecordedPace> trackPace;
  bool useRecordedPace = false;  // the choice on the screen
  int trackSecond = 0;           // seconds into the lap, for the recorded pace

  // ---- game controller and arrow keys ----------------------------------------
  void beginGame() override;
  void endGame() override;
  void gamepadInputUpdated(const Gamepad& state);
  void handleGameTimer();
  static float getGameValue(float value, int zoom, int deadSize);
  bool gameTimerRunning() const { return gameTimer_ != nullptr; }
  const std::optional<Gamepad>& gamepad() const { return gamepad_; }

  // ---- the screen's elements (read by tests and the window) -------------------
  QWidget* bottomView() const { return bottomView_; }
  QWidget* topView() const { return topView_; }
  QWidget* routeProgressView() const { return routeProgressView_; }
  SpeedSlider* speedSlider() const { return speedSlider_; }
  QLabel* speedLabel() const { return speedLabel_; }
  QLabel* speedCaption() const { return speedCaption_; }
  QLabel* drivingLabel() const { return drivingLabel_; }
  QLabel* walkingLabel() const { return walkingLabel_; }
  QLabel* straightLabel() const { return straightLabel_; }
  QComboBox* loopComboBox() const { return loopComboBox_; }
  QLabel* loopLabel() const { return loopLabel_; }
  QSpinBox* stepper() const { return stepper_; }
  QLineEdit* timesTextField() const { return timesTextField_; }
  QLabel* routeDistanceLabel() const { return routeDistanceLabel_; }
  QLabel* routeTimeLabel() const { return routeTimeLabel_; }
  QLabel* cTimesLabel() const { return cTimesLabel_; }
  QLabel* locationImageView() const { return locationImageView_; }
  HoverButton* playButton() const { return playButton_; }
  // The progress panel's way to end the march, and its figures (covered,
  // total, time left).
  FlatButton* stopButton() const { return stopButton_; }
  QLabel* progressLabel() const { return progressLabel_; }
  HoverButton* favoriteButton() const { return favoriteButton_; }
  FlatButton* walkButton() const { return walkButton_; }
  FlatButton* driveButton() const { return driveButton_; }
  FlatButton* straightButton() const { return straightButton_; }
  FlatButton* marchButton() const { return marchButton_; }
  TitleBarButton* closeButton() const { return closeButton_; }
  LineView* legendLine() const { return legendLine_; }
  QLabel* nameLabel() const { return nameLabel_; }
  QLabel* marchLabel() const { return marchLabel_; }
  bool routeTimerRunning() const { return player_.isPlaying(); }
  bool pointTimerRunning() const { return pointTimer_ != nullptr; }
  // Progress marker position in the panel's lower-left coordinates (x, y).
  QPointF progressMarkerOrigin() const { return markerOrigin_; }
  QString playButtonImageName() const { return playImageName_; }
  QString favoriteImageName() const { return favoriteImageName_; }

  // `value` with `digits` decimals as the interface language writes numbers.
  static QString languageNumber(double value, int digits);

  // Tells the page how far our panels cover it from the bottom and our
  // controls from the top (the GPX bar calls it when it changes).
  void updateCoveredBottom();

  // Puts the page's own widget into the map area, under the panels.
  void setWebView(QWidget* webView);

  static constexpr int kTopWidth = 320;
  static constexpr int kPanelHeight = 86;
  static constexpr int kBottomWidth = 420;  // at least; wider when the way titles need it
  static constexpr int kBottomHeight = 150;
  // The map page's own panels at the top (see maphtml/map.css): the search
  // toolbar from the left (left 50, 300 wide plus padding) and the record
  // lists from the right (right 10, 280 wide plus padding). The phone's name
  // and the GPX buttons sit in the band between them.
  static constexpr int kPageToolbarRight = 50 + 312 + 8;
  static constexpr int kPageRecordsWidth = 10 + 292 + 8;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void initView();
  void forgetTrack();
  // How far the next march tick goes: the slider's speed, or the recorded pace.
  double marchStep();
  // The march follows an imported track's recorded times.
  bool pacedByRecording() const;
  // The progress panel's figures with `covered` metres of the current lap done.
  void showMarchProgress(double covered);
  // The page's word on route planning: `arrived` of the four routes, -1 ended.
  void showRoutePlanning(int arrived);
  // Tells the page how many controllers there are, when that changed.
  void showControllerState();
  // The three way buttons and their figures: none for an imported track.
  void showRoadWays(bool shown);
  int shownControllers_ = -1;
  bool recordsListed_ = false;  // the page has asked for a record list
  GpxControls* gpxControls_ = nullptr;
  void chooseWay(int way);
  double wayLapLength(int way) const;
  // The player's reports, shown on the screen and sent.
  void marchPosition(double lat, double lng, double covered);
  void marchLapStarted(int lap, int laps);
  PlannedWays ways_;
  RoutePlayer player_;
  double distance_ = 0;
  double totalDuration_ = 0;
  void placeMarker(double x);
  void placeNameLabel();
  // Moves the keyboard's focus to the map screen when it is in `panel`,
  // which is about to be hidden.
  void keepFocusOffThePage(QWidget* panel);
  FlatButton* makeFlatButton(QWidget* parent, const QString& title);
  void setPlayImage(const QString& name);
  // The current path's location texts joined ("%.5f,%.5f; " each) and addresses.
  std::pair<QString, QStringList> currentPathText() const;
  void drawMarker(const MapPoint& point, int number, bool pop);
  void showAlert(const QString& key);
  // The service of the provider the settings name now.
  MapService& mapService();
  // Route request `tag` (0-3) of the current chain.
  void routeRequest(int tag);
  void sendRecordList();
  std::unique_ptr<MapService> mapService_;
  bool routePlanning_ = false;  // a chain of the four route requests runs
  std::vector<AddressResponseModel> searchResults_;

  QList<MapPoint> points_;
  double marksDistance_ = 0;
  QPointer<WebPage> page_;
  LocationDispatch dispatch_;
  bool sendFailing_ = false;  // the last position did not go out
  PlaceRecords records_;
  QTimer* pointTimer_ = nullptr;
  QTimer* gameTimer_ = nullptr;
  std::optional<Gamepad> gamepad_;
  std::vector<Observation> gameObservations_;
  std::optional<GamepadManager::PumpHold> gamePump_;  // controllers read while in game mode

  QWidget* webArea_ = nullptr;
  QWidget* bottomView_ = nullptr;
  QWidget* topView_ = nullptr;
  QWidget* routeProgressView_ = nullptr;
  SpeedSlider* speedSlider_ = nullptr;
  QLabel *speedLabel_ = nullptr, *drivingLabel_ = nullptr, *walkingLabel_ = nullptr,
         *straightLabel_ = nullptr, *loopLabel_ = nullptr, *timesLabel_ = nullptr,
         *routeDistanceLabel_ = nullptr, *routeTimeLabel_ = nullptr, *cTimesLabel_ = nullptr,
         *locationImageView_ = nullptr, *marchLabel_ = nullptr, *nameLabel_ = nullptr,
         *speedCaption_ = nullptr;
  int bottomWidth_ = kBottomWidth;
  int coveredBottom_ = 0;
  int coveredTop_ = 0;
  QComboBox* loopComboBox_ = nullptr;
  QSpinBox* stepper_ = nullptr;
  QLineEdit* timesTextField_ = nullptr;
  HoverButton* playButton_ = nullptr;
  FlatButton* stopButton_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  HoverButton* favoriteButton_ = nullptr;
  FlatButton *walkButton_ = nullptr, *driveButton_ = nullptr, *straightButton_ = nullptr,
             *marchButton_ = nullptr;
  TitleBarButton* closeButton_ = nullptr;
  LineView* legendLine_ = nullptr;
  QPointF markerOrigin_{2, 44};
  QString playImageName_ = QStringLiteral("play1");
  QString favoriteImageName_ = QStringLiteral("win_favorite");
};
