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
#include "net/WebServiceManager.h"
#include "map/WebPage.h"
#include "core/NotificationCenter.h"
#include "movement/GamepadManager.h"
#include "movement/Gpx.h"
#include "movement/LocationDispatch.h"
#include "movement/MapHelper.h"

class GpxControls;

class MapView : public QWidget, public WebServiceDelegate {
  Q_OBJECT
 public:
  // ---- the page bridge ------------------------------------------------------
  // The 21 message names the page posts to, in their order.
  static const QStringList& messageNames();
  // The map page's address: the resource maphtml/index.html with the
  // language, culture and last location in its query.
  static QUrl pageAddress();
  // One message from the page.
  void userContentController(const QString& name, const QVariant& body);
  void runJS(const QString& call);
  void showMarkAddress(int n);
  void reShowAllMarks();
  void addLines(const QVariantList& pairs, int requestTag);
  void jsShowLinesType(int type) { runJS(QStringLiteral("showLinesType(%1)").arg(type)); }
  void callbackRoute();
  void searchWithKey(const QString& words);
  void getRouteAPI();
  void showSearchResultToWeb();
  void gameSet(const QString& lat, const QString& lng) { setLocation(lat, lng); }
  std::vector<AddressResponseModel> searchResult;
  qint64 currentGPSRecordType = 0;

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
  void addRoutePoint(const QVariantMap& point);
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
  void clearAll();
  void callbackMapMove(const QString& headingAndSpeed);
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
  void showLastPoint();
  void closeView();

  // ---- location dispatch ----------------------------------------------------
  // Sends a position through the dispatch; a failure shows a warning that
  // says why, once until a position goes out again. True when it went out.
  // `done` runs on the main thread once the phone took the position (or not).
  bool setLocation(const QString& lat, const QString& lng, std::function<void(bool)> done = {});
  LocationDispatch& dispatch() { return dispatch_; }
  const std::optional<QVariantMap>& lastPoint() const { return dispatch_.lastPoint(); }

  // ---- history and favourites -----------------------------------------------
  void favoritePoint(int n, bool toFavorite);
  void favoriteAction();
  void checkRouteFavorite();
  void setRouteFavorite(bool favorite);
  void saveHistoryRoute();
  void showGPSRecord(const QVariantList& records);
  void viewRecord(const QString& gps, const QString& address);
  // Adds a map point to the path and draws its marker; the address look-up
  // for `needLoadAddress` comes with the page's search side.
  void pointClick(const QVariantMap& point, bool needLoadAddress);
  GPSRecordManager& historyPManager() { return *historyPManager_; }
  GPSRecordManager& historyRManager() { return *historyRManager_; }
  GPSRecordManager& favoritePManager() { return *favoritePManager_; }
  GPSRecordManager& favoriteRManager() { return *favoriteRManager_; }

  // ---- fields ---------------------------------------------------------------
  QVariantList points;
  double marksDistance = 0;
  Path dLines, wLines, dLoopLines, wLoopLines;
  double dDistance = 0, wDistance = 0, dLoopDistance = 0, wLoopDistance = 0;
  double sDistance = 0, sLoopDistance = 0;
  Path lines;
  int wayType = 0;
  int loopType = 0;
  int loopTimes = 1;
  int currentTime = 0;
  double distance = 0;
  double lastDistance = 0;
  double totalDuration = 0;
  double wSpeed = 1.38;
  double minSpeed = 1.0;
  double maxSpeed = 33.33;
  double currentSpeed = 1.0;
  bool isPlaying = false;
  double pointAngle = 0;
  double pointSpeed = 0;

  // ---- GPX tracks (MapViewGpx.cpp) ---------------------------------------------
  // An imported track becomes the march's way 4: drawn simplified on the page,
  // marched at the slider's speed or, when chosen and every point has a time,
  // at its recorded pace (one lap after another, "A-B,A-B" only). A file that
  // cannot be used is told with its name and line and changes nothing.
  bool importGpxFile(const QString& path);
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
  void beginGame();
  void endGame();
  void gamepadInputUpdated(const Gamepad& state);
  void handleGameTimer();
  static float getGameValue(float value, int zoom, int deadSize);
  bool gameTimerRunning() const { return gameTimer_ != nullptr; }
  const std::optional<Gamepad>& gamepad() const { return gamepad_; }

  // ---- the screen's elements (read by tests and the window) -------------------
  QWidget* bottomView() const { return bottomView_; }
  QWidget* topView() const { return topView_; }
  QWidget* routeProgressView() const { return routeProgressView_; }
  MySlider* speedSlider() const { return speedSlider_; }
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
  HoverButton* favoriteButton() const { return favoriteButton_; }
  MyButton* walkButton() const { return walkButton_; }
  MyButton* driveButton() const { return driveButton_; }
  MyButton* straightButton() const { return straightButton_; }
  MyButton* marchButton() const { return marchButton_; }
  WFTitleBarButton* closeButton() const { return closeButton_; }
  LineView* legendLine() const { return legendLine_; }
  QLabel* nameLabel() const { return nameLabel_; }
  QLabel* marchLabel() const { return marchLabel_; }
  bool routeTimerRunning() const { return routeTimer_ != nullptr; }
  bool pointTimerRunning() const { return pointTimer_ != nullptr; }
  // Progress marker position in the panel's lower-left coordinates (x, y).
  QPointF progressMarkerOrigin() const { return markerOrigin_; }
  QString playButtonImageName() const { return playImageName_; }
  QString favoriteImageName() const { return favoriteImageName_; }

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
  GpxControls* gpxControls_ = nullptr;
  void chooseWay(int way);
  double wayLapLength(int way) const;
  void placeMarker(double x);
  void placeNameLabel();
  // Tells the page how far up from the bottom our panels cover it.
  void updateCoveredBottom();
  MyButton* makeFlatButton(QWidget* parent, const QString& title);
  void setPlayImage(const QString& name);
  // The current path's location texts joined ("%.5f,%.5f; " each) and addresses.
  std::pair<QString, QStringList> currentPathText() const;
  void drawMarker(const QVariantMap& point, int number, bool pop);
  void showAlert(const QString& key);
  void mapRequest(int tag, const QString& path, const QString& query);
  // Route request `tag` (0-3) of the current chain, to the chosen provider.
  void routeRequest(int tag);
  void sendRecordList();
  void viewRecords(const QString& guid);
  void selectAddress(int index);
  void copyGps(const QString& text);
  GPSRecordManager& currentStore();
  WebServiceRef sManager;
  std::unique_ptr<RouteRequestModel> routeRequest_;

  QPointer<WebPage> page_;
  LocationDispatch dispatch_;
  bool sendFailing_ = false;  // the last position did not go out
  std::unique_ptr<GPSRecordManager> historyPManager_, historyRManager_, favoritePManager_,
      favoriteRManager_;
  QTimer* routeTimer_ = nullptr;
  QTimer* pointTimer_ = nullptr;
  QTimer* gameTimer_ = nullptr;
  std::optional<Gamepad> gamepad_;
  std::vector<Observation> gameObservations_;
  std::optional<GamepadManager::PumpHold> gamePump_;  // controllers read while in game mode

  QWidget* webArea_ = nullptr;
  QWidget* bottomView_ = nullptr;
  QWidget* topView_ = nullptr;
  QWidget* routeProgressView_ = nullptr;
  MySlider* speedSlider_ = nullptr;
  QLabel *speedLabel_ = nullptr, *drivingLabel_ = nullptr, *walkingLabel_ = nullptr,
         *straightLabel_ = nullptr, *loopLabel_ = nullptr, *timesLabel_ = nullptr,
         *routeDistanceLabel_ = nullptr, *routeTimeLabel_ = nullptr, *cTimesLabel_ = nullptr,
         *locationImageView_ = nullptr, *marchLabel_ = nullptr, *nameLabel_ = nullptr,
         *speedCaption_ = nullptr;
  int bottomWidth_ = kBottomWidth;
  int coveredBottom_ = 0;
  QComboBox* loopComboBox_ = nullptr;
  QSpinBox* stepper_ = nullptr;
  QLineEdit* timesTextField_ = nullptr;
  HoverButton* playButton_ = nullptr;
  HoverButton* favoriteButton_ = nullptr;
  MyButton *walkButton_ = nullptr, *driveButton_ = nullptr, *straightButton_ = nullptr,
           *marchButton_ = nullptr;
  WFTitleBarButton* closeButton_ = nullptr;
  LineView* legendLine_ = nullptr;
  QPointF markerOrigin_{2, 44};
  QString playImageName_ = QStringLiteral("play1");
  QString favoriteImageName_ = QStringLiteral("win_favorite");
};
