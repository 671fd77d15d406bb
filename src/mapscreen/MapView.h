#pragma once
// The map screen: the map page under our panels (the march's speed and ways
// at the bottom, the route's figures or the march's progress above them, the
// phone's name and the GPX bar at the top). It builds and places the widgets;
// what they do belongs to its controllers: the places (markers, lists,
// search, routes; the page's messages), the march, and the steering (map
// joystick, game controller, arrow keys). Main thread only.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "controls/Controls.h"
#include "core/FailureRun.h"
#include "core/MapPoint.h"
#include "map/WebPage.h"
#include "mapscreen/PlannedWays.h"
#include "movement/LocationDispatch.h"

class GpxControls;
class GroupPanel;
class MarchController;
class PhoneGroup;
class PlacesController;
class SteeringController;

class MapView : public QWidget {
  Q_OBJECT
 public:
  // The page is the map page's seam; the view does not own it.
  explicit MapView(WebPage* page, QWidget* parent = nullptr);
  ~MapView() override;

  // The 21 message names the page posts to (map/MapPageBridge.cpp).
  static const QStringList& messageNames();
  // The map page's address: the resource maphtml/index.html with the
  // language, culture and last location in its query.
  static QUrl pageAddress();
  void runJS(const QString& call);

  MarchController& march() { return *march_; }
  PlacesController& places() { return *places_; }
  SteeringController& steering() { return *steering_; }
  // The other phones the map moves along with its own, and their list.
  PhoneGroup& group() { return *group_; }
  GroupPanel* groupPanel() const { return groupPanel_; }

  // ---- location dispatch ----------------------------------------------------
  // Sends a position through the dispatch, and to every phone of the group
  // that takes positions; a failure of the map's own phone shows a warning
  // that says why, once until a position goes out again. True when it went
  // out to the map's own phone.
  // `done` runs on the main thread once the phone took the position (or not).
  bool setLocation(const MapPoint& point, std::function<void(bool)> done = {});
  // Tells a position that could not go out as setLocation tells it.
  void tellNotSent(const Failure& failure);
  LocationDispatch& dispatch() { return dispatch_; }
  // The last position sent from this screen (its texts as they went), or
  // the map joystick's working position; none until one was sent. The
  // dispatch keeps it (LocationDispatch::lastPoint).
  const std::optional<MapPoint>& lastPoint() const { return dispatch_.lastPoint(); }
  // The map's own phone `left` has gone: a ready phone of the group takes its
  // place (PhoneGroup::takeOver) and the map goes on; false when none could.
  bool handOver(const DeviceRef& left);
  // Leaving the screen: every timer stops, the iOS 17+ location process and
  // tunnel end, an Android phone gets its own position back, game mode ends;
  // the same for every phone of the group.
  void closeView();

  // ---- the panels -------------------------------------------------------------
  // The bottom panel, at the march's speed (shown when routes are planned).
  void showBottomPanel();
  // The top panel for `way`: a fresh legend line of the way's type and
  // colour, one lap; the progress panel goes.
  void showWayPanel(PlannedWays::Way way);
  // The progress panel in place of the top panel, with the legend line.
  void showProgressPanel();
  void hideProgressPanel();
  void hideWayPanel();
  void hideMarchPanels();
  // Progress marker along the legend line, as a fraction of a lap (0..1).
  void placeProgressMarker(double fraction);
  void setPlayImage(const QString& name);
  void setRouteFavorite(bool favorite);
  // The three way buttons and their figures: none for an imported track.
  void showRoadWays(bool shown);
  // An informational sheet with the localized text of `key`.
  void showAlert(const QString& key);

  // ---- the screen's elements (read by tests and the window) -------------------
  GpxControls* gpxControls() const { return gpxControls_; }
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
  // Progress marker position in the panel's lower-left coordinates (x, y).
  QPointF progressMarkerOrigin() const { return markerOrigin_; }
  QString playButtonImageName() const { return playImageName_; }
  QString favoriteImageName() const { return favoriteImageName_; }

  // `value` with `digits` decimals as the interface language writes numbers.
  static QString languageNumber(double value, int digits);
  // The localized text of `key` with its {name} places filled in.
  static QString filledText(const QString& key,
                            std::initializer_list<std::pair<const char*, QString>> values);

  // Tells the page how far our panels cover it from the bottom and our
  // controls from the top (the GPX bar calls it when it changes).
  void updateCoveredBottom();
  // Moves the keyboard's focus to the map screen when it is in `panel`,
  // which is about to be hidden.
  void keepFocusOffThePage(QWidget* panel);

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
  void connectControls();
  void placeMarker(double x);
  void placeNameLabel();
  void placeGroupPanel();
  FlatButton* makeFlatButton(QWidget* parent, const QString& title);

  QPointer<WebPage> page_;
  LocationDispatch dispatch_;
  FailureRun sendFailures_;  // positions that did not go out, told once a run
  std::unique_ptr<PlacesController> places_;
  std::unique_ptr<MarchController> march_;
  std::unique_ptr<SteeringController> steering_;
  std::unique_ptr<PhoneGroup> group_;
  GroupPanel* groupPanel_ = nullptr;

  GpxControls* gpxControls_ = nullptr;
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
