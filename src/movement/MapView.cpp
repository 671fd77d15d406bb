#include "movement/MapView.h"

#include <QLocale>
#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <cmath>
#include <limits>
#include <QKeyEvent>
#include <QResizeEvent>

#include "controls/Colors.h"
#include "android/Task.h"
#include "core/DeviceRegistry.h"
#include "core/UserData.h"
#include "core/DeviceKinds.h"
#include "core/DeviceModel.h"
#include "core/Format.h"
#include "core/Languages.h"
#include "core/Localizer.h"
#include "core/MBInfoModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Console.h"
#include "core/Logger.h"
#include "core/Resources.h"
#include "core/Settings.h"
#include "map/MapService.h"
#include "movement/MapViewGpx.h"
#include "tunnel/DeviceToolRunner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// A panel: rounded corners of radius 5 on the application's background colour.
QWidget* makePanel(QWidget* parent, int width, int height) {
  auto* panel = new QWidget(parent);
  panel->resize(width, height);
  panel->setObjectName(QStringLiteral("panel"));
  panel->setAttribute(Qt::WA_StyledBackground);
  panel->setStyleSheet(
      QStringLiteral("QWidget#panel { background: %1; border-radius: 5px; }").arg(kBgColor().name()));
  panel->hide();
  return panel;
}

// AppKit places from the lower left; these panels are laid out that way.
QRect fromBottom(const QWidget* panel, int x, int y, int w, int h) {
  return QRect(x, panel->height() - y - h, w, h);
}

// The top panel's legend line, between the route's figures and "march".
const QRect kTopLegendLine(10, 50, MapView::kTopWidth - 20, 5);

// The page's joystick at the lower left (left 20, 150 wide plus padding): our
// panels at the bottom stay right of it.
constexpr int kPageJoystickRight = 20 + 162 + 10;

// The interface language's own way of writing numbers ("1,0" in German).
QLocale languageLocale() {
  const auto language = languages::byCode(Localizer::shared().code());
  return QLocale(QLatin1String(language ? language->locale : languages::kAll.front().locale));
}

// `value` with `digits` decimals, rounded as printf rounds (cformat), written
// as the language writes it.
QString localNumber(double value, int digits) {
  if (!std::isfinite(value)) value = 0;
  return languageLocale().toString(cformat("%.*f", digits, value).toDouble(), 'f', digits);
}

// The localized text of `key` with its {name} places filled in.
QString filledText(const QString& key, std::initializer_list<std::pair<const char*, QString>> values) {
  QString text = localized(key);
  for (const auto& [name, value] : values)
    text.replace(QLatin1Char('{') + QLatin1String(name) + QLatin1Char('}'), value);
  return text;
}

}  // namespace

MapView::MapView(WebPage* page, QWidget* parent) : QWidget(parent), page_(page) {
  resize(900, 640);
  initView();
  connect(&player_, &RoutePlayer::position, this, &MapView::marchPosition);
  connect(&player_, &RoutePlayer::lapStarted, this, &MapView::marchLapStarted);
  connect(&player_, &RoutePlayer::finished, this, &MapView::stopClick);
  // The slider's speed, or an imported track's recorded pace.
  player_.setStep([this](double) { return marchStep(); });
  // The phone's worker tells a refused position later, on the main thread.
  dispatch_.setFailureHandler([](const QString& why) {
    postWarning(QStringLiteral("location_not_sent"),
                localized(QStringLiteral("location_not_sent_detail")).replace(QStringLiteral("{why}"), why),
                4);
  });
  if (page_) {
    // The page is not kept alive by us and we are not kept alive by it:
    // messages after either is gone are dropped with the connection.
    connect(page_, &WebPage::scriptMessage, this, &MapView::userContentController);
    page_->load(pageAddress());
  }
}

MapView::~MapView() {
  closeTimer();
  closePointTimer();
  endGame();
}

void MapView::runJS(const QString& call) {
  if (page_) page_->runJS(call);
}

FlatButton* MapView::makeFlatButton(QWidget* parent, const QString& title) {
  auto* button = new FlatButton(parent);
  button->setTitle(title);
  // 14 units as the design gives them are pixels on the screen, not print points.
  QFont font = button->font();
  font.setPixelSize(14);
  button->setFont(font);
  button->setCornerRadius(4);
  button->setBorderWidth(1);
  button->setBorderNormalColor(kBlueColor());
  button->setBackgroundNormalColor(kBlueColor());
  button->setTitleNormalColor(QColor(Qt::white));
  button->setTitleSelectedColor(kBlueColor());
  QColor selected = kBlueColor();
  selected.setAlphaF(0.2f);
  button->setBackgroundSelectedColor(selected);
  button->setBackgroundHighlightColor(colorWithHex(0xAAAAAA, 0.2));
  button->setMomentary(true);
  button->setImagePosition(FlatButton::NoImage);
  return button;
}

void MapView::initView() {
  webArea_ = new QWidget(this);
  webArea_->setGeometry(rect());

  nameLabel_ = new QLabel(this);
  const auto device = DeviceRegistry::shared().runDevice();
  nameLabel_->setToolTip(device ? device->name().value_or(QString()) : QString());
  nameLabel_->setText(nameLabel_->toolTip());
  nameLabel_->setAlignment(Qt::AlignCenter);
  nameLabel_->setStyleSheet(
      QStringLiteral("QLabel { background: rgba(248,250,251,200); border-radius: 4px; padding: 2px 8px; }"));
  gpxControls_ = new GpxControls(this);

  // Bottom panel: the march speed, the three ways, loop mode, the route's
  // favourite mark. The way buttons are as wide as their longest title, so no
  // language clips them, and the panel grows with them.
  bottomView_ = makePanel(this, bottomWidth_, kBottomHeight);
  speedCaption_ = new QLabel(localized(QStringLiteral("map_route_speed")), bottomView_);
  speedCaption_->setGeometry(10, 6, 170, 18);
  speedSlider_ = new SpeedSlider(bottomView_);
  speedSlider_->setRange(0, 100);
  speedSlider_->setGeometry(10, 26, 160, 22);
  speedSlider_->cell().delegate = [this] { sliderValueChange(speedSlider_); };
  connect(speedSlider_, &QSlider::valueChanged, this, [this] { sliderValueChange(speedSlider_); });
  speedLabel_ = new QLabel(bottomView_);
  speedLabel_->setGeometry(10, 50, 170, 18);
  drivingLabel_ = new QLabel(bottomView_);
  walkingLabel_ = new QLabel(bottomView_);
  straightLabel_ = new QLabel(bottomView_);
  walkButton_ = makeFlatButton(bottomView_, localized(QStringLiteral("map_walking_way")));
  driveButton_ = makeFlatButton(bottomView_, localized(QStringLiteral("map_driving_way")));
  straightButton_ = makeFlatButton(bottomView_, localized(QStringLiteral("map_straight_way")));
  int wayWidth = 70;
  for (FlatButton* b : {walkButton_, driveButton_, straightButton_})
    wayWidth = std::max(wayWidth, b->sizeHint().width());
  constexpr int kWaysLeft = 190, kWayGap = 8;
  bottomWidth_ = kWaysLeft + 3 * wayWidth + 2 * kWayGap + 10;
  bottomView_->resize(bottomWidth_, kBottomHeight);
  int x = kWaysLeft;
  for (auto [button, label] : {std::pair{walkButton_, walkingLabel_}, std::pair{driveButton_, drivingLabel_},
                               std::pair{straightButton_, straightLabel_}}) {
    button->setGeometry(fromBottom(bottomView_, x, 10, wayWidth, 50));
    label->setGeometry(fromBottom(bottomView_, x, 62, wayWidth, 34));
    label->setAlignment(Qt::AlignCenter);
    x += wayWidth + kWayGap;
  }
  connect(walkButton_, &FlatButton::action, this, &MapView::walkClick);
  connect(driveButton_, &FlatButton::action, this, &MapView::driveClick);
  connect(straightButton_, &FlatButton::action, this, &MapView::straightClick);
  loopComboBox_ = new QComboBox(bottomView_);
  loopComboBox_->addItem(localized(QStringLiteral("map_re_repeat")));
  loopComboBox_->addItem(localized(QStringLiteral("map_re_loop")));
  loopComboBox_->setCurrentIndex(0);
  loopComboBox_->setGeometry(10, 78, std::clamp(loopComboBox_->sizeHint().width(), 120, kWaysLeft - 20), 24);
  connect(loopComboBox_, &QComboBox::activated, this, &MapView::comboBoxSelectionDidChange);
  loopLabel_ = new QLabel(localized(QStringLiteral("loop_pattern_repeat")), bottomView_);
  loopLabel_->setGeometry(40, 112, kWaysLeft - 44, 24);
  favoriteButton_ = new HoverButton(bottomView_);
  favoriteButton_->setGeometry(10, 112, 24, 24);
  connect(favoriteButton_, &QAbstractButton::clicked, this, &MapView::favoriteAction);

  // Top panel, top to bottom: the route's figures and the lap count, the
  // legend line, then "march" on its own row; close at the top right.
  topView_ = makePanel(this, kTopWidth, kPanelHeight);
  marchButton_ = makeFlatButton(topView_, localized(QStringLiteral("march")));
  marchButton_->setGeometry(fromBottom(topView_, (kTopWidth - 100) / 2, 4, 100, 24));
  connect(marchButton_, &FlatButton::action, this, &MapView::routeClick);
  closeButton_ = new TitleBarButton(qint64{0}, topView_);
  closeButton_->move(kTopWidth - 5 - closeButton_->width(), 5);
  connect(closeButton_, &QAbstractButton::clicked, this, &MapView::topCloseClick);
  routeDistanceLabel_ = new QLabel(topView_);
  routeDistanceLabel_->setGeometry(10, 4, kTopWidth - 40, 18);
  routeTimeLabel_ = new QLabel(topView_);
  routeTimeLabel_->setGeometry(10, 26, 170, 18);
  // The spin box shows the lap count itself; the field keeps the same text for
  // callers but is not shown (two numbers for one count read as two settings).
  stepper_ = new QSpinBox(topView_);
  stepper_->setRange(1, 9999);
  stepper_->setGeometry(kTopWidth - 70, 24, 60, 22);
  connect(stepper_, &QSpinBox::valueChanged, this, &MapView::stepperValueChanged);
  timesTextField_ = new QLineEdit(QStringLiteral("1"), topView_);
  timesTextField_->setReadOnly(true);
  timesTextField_->hide();
  timesLabel_ = new QLabel(localized(QStringLiteral("map_re_times")), topView_);
  timesLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  timesLabel_->setGeometry(180, 24, kTopWidth - 70 - 4 - 180, 22);

  // Progress panel: the legend line with its marker, lap counter, play/pause.
  routeProgressView_ = makePanel(this, kTopWidth, kPanelHeight);
  marchLabel_ = new QLabel(localized(QStringLiteral("march_route")), routeProgressView_);
  marchLabel_->setGeometry(10, 3, kTopWidth - 130, 18);
  cTimesLabel_ = new QLabel(routeProgressView_);
  cTimesLabel_->setGeometry(kTopWidth - 110, 3, 60, 18);
  playButton_ = new HoverButton(routeProgressView_);
  playButton_->setGeometry(kTopWidth - 40, 2, 22, 22);
  connect(playButton_, &QAbstractButton::clicked, this, &MapView::playClick);
  setPlayImage(QStringLiteral("play1"));
  locationImageView_ = new QLabel(routeProgressView_);
  locationImageView_->setPixmap(QPixmap::fromImage(namedImage(QStringLiteral("location"))));
  placeMarker(2);
  // Under the legend line: how far the march has come and how long the rest
  // takes, and the way to end it.
  stopButton_ = makeFlatButton(routeProgressView_, localized(QStringLiteral("march_stop")));
  const int stopWidth = std::max(80, stopButton_->sizeHint().width());
  stopButton_->setGeometry(kTopWidth - 10 - stopWidth, 52, stopWidth, 26);
  connect(stopButton_, &FlatButton::action, this, &MapView::stopClick);
  progressLabel_ = new QLabel(routeProgressView_);
  progressLabel_->setGeometry(10, 48, kTopWidth - 20 - stopWidth - 8, 34);

  legendLine_ = new LineView(topView_);
  legendLine_->setGeometry(kTopLegendLine);

  setRouteFavorite(false);
  ways_.setLoopType(0);
}

void MapView::setWebView(QWidget* webView) {
  webView->setParent(webArea_);
  webView->setGeometry(webArea_->rect());
  webView->show();
  webArea_->lower();
  if (gpxControls_) gpxControls_->watchDrops(webView);
}

void MapView::resizeEvent(QResizeEvent*) {
  placeNameLabel();
  for (QWidget* child : webArea_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    child->setGeometry(QRect(QPoint(0, 0), size()));
  webArea_->setGeometry(rect());
  // Centred, unless that would put the bottom panel over the page's joystick;
  // the top panel sits centred over the bottom one.
  const int bottomX =
      std::max(kPageJoystickRight, std::min((width() - bottomWidth_) / 2, width() - bottomWidth_ - 10));
  bottomView_->move(bottomX, height() - kBottomHeight - 10);
  topView_->move(bottomX + (bottomWidth_ - kTopWidth) / 2, height() - kBottomHeight - kPanelHeight - 20);
  routeProgressView_->move(topView_->pos());
  updateCoveredBottom();
}

void MapView::placeNameLabel() {
  // The phone's name, centred at the top of the map between the page's
  // toolbar and record lists; a name too long for the gap is shortened (the
  // whole name is in the tooltip), and with no gap at all the label goes.
  const QString name = nameLabel_->toolTip();
  const int left = kPageToolbarRight, right = width() - kPageRecordsWidth;
  const int room = right - left;
  constexpr int kPadding = 16;  // the style sheet's padding, both sides
  if (name.isEmpty() || room < 60) {
    nameLabel_->hide();
    return;
  }
  const QFontMetrics metrics(nameLabel_->font());
  nameLabel_->setText(metrics.elidedText(name, Qt::ElideMiddle, room - kPadding));
  nameLabel_->adjustSize();
  const int w = std::min(nameLabel_->width(), room);
  const int x = std::clamp((width() - w) / 2, left, right - w);
  nameLabel_->setGeometry(x, 10, w, nameLabel_->height());
  nameLabel_->show();
  nameLabel_->raise();
}

void MapView::updateCoveredBottom() {
  // The page keeps popups, fitted routes and the followed position clear of
  // what covers the map; our panels are drawn over the page, which cannot see
  // them, so it is told: the panels at the bottom, and at the top the phone's
  // name and the GPX bar.
  if (!bottomView_ || !topView_ || !routeProgressView_) return;  // still being built
  int top = height();
  for (const QWidget* panel : {bottomView_, topView_, routeProgressView_})
    if (!panel->isHidden()) top = std::min(top, panel->y());
  const int covered = height() - top;
  if (covered != coveredBottom_) {
    coveredBottom_ = covered;
    runJS(QStringLiteral("setCoveredBottom(%1)").arg(covered));
  }
  int coveredTop = 0;
  const QWidget* bar = gpxControls_ ? gpxControls_->bar() : nullptr;
  for (const QWidget* w : {static_cast<const QWidget*>(nameLabel_), bar})
    if (w && !w->isHidden()) coveredTop = std::max(coveredTop, w->geometry().bottom() + 1);
  if (coveredTop != coveredTop_) {
    coveredTop_ = coveredTop;
    runJS(QStringLiteral("setCoveredTop(%1)").arg(coveredTop));
  }
}

void MapView::keepFocusOffThePage(QWidget* panel) {
  // A panel hidden with the keyboard's focus in it hands the focus on to the
  // next widget, which is the page's view: the page would then give it to its
  // first control (a marker) and could show or move things for that. The
  // map screen takes it instead (its arrow keys step the position).
  QWidget* focus = QApplication::focusWidget();
  if (focus && panel->isAncestorOf(focus)) setFocus(Qt::OtherFocusReason);
}

void MapView::setPlayImage(const QString& name) {
  playImageName_ = name;
  const QImage image = namedImage(name);
  playButton_->setNormalImage(image);
  playButton_->setHoverImage(image);
}

void MapView::placeMarker(double x) {
  markerOrigin_ = QPointF(x, 44);
  locationImageView_->setGeometry(
      fromBottom(routeProgressView_, static_cast<int>(std::lround(x)), 44, 16, 16));
}

// ---------------------------------------------------------------- teleport, speed

void MapView::addRoutePoint(const MapPoint& point) {
  // Only a position that really went out is recorded and called a change:
  // the phone's worker says so later, on the main thread.
  setLocation(point.latText(), point.lngText(), [this, point](bool sent) {
    if (!sent) return;
    records_.addHistoryPoint(gpsFromDic(point), point.address());
    // The page gets plain numbers here, not the texts as they were sent.
    runJS(QStringLiteral("addRoutPoint(%1,%2)").arg(numberText(point.lat()), numberText(point.lng())));
    showLocChanged();
    // The list of visited places, when the page shows it, shows the new one.
    if (recordsListed_ && records_.shown() == PlaceRecords::List::HistoryPoints) sendRecordList();
  });
}

bool MapView::setLocation(const QString& lat, const QString& lng, std::function<void(bool)> done) {
  // The dispatch keeps the last point: a position that is one, also when no
  // phone takes it; what it refuses leaves the last point as it was.
  if (dispatch_.setLocation(lat, lng, std::move(done))) {
    sendFailing_ = false;
    return true;
  }
  // One warning per run of failures: a march that keeps failing does not
  // post one every tick.
  if (!sendFailing_) {
    sendFailing_ = true;
    postWarning(QStringLiteral("location_not_sent"),
                localized(QStringLiteral("location_not_sent_detail"))
                    .replace(QStringLiteral("{why}"), dispatch_.lastFailure()),
                4);
  }
  return false;
}

void MapView::sliderValueChange(QSlider* slider) {
  if (slider == speedSlider_) {
    const double currentSpeed = minSpeed + (maxSpeed - minSpeed) * slider->value() / 100.0;
    player_.setSpeed(currentSpeed);
    speedLabel_->setText(
        filledText(QStringLiteral("fmt_speed"),
                   {{"ms", localNumber(currentSpeed, 1)}, {"kmh", localNumber(3.6 * currentSpeed, 1)}}));
    auto show = [&](QLabel* label, double km) {
      if (km != 0)
        label->setText(
            filledText(QStringLiteral("fmt_way"),
                       {{"km", localNumber(km, 1)}, {"min", localNumber(100 * km / currentSpeed / 6, 1)}}));
    };
    show(drivingLabel_, ways_.lapLength(PlannedWays::Driving, ways_.loopType()));
    show(walkingLabel_, ways_.lapLength(PlannedWays::Walking, ways_.loopType()));
    show(straightLabel_, ways_.lapLength(PlannedWays::Straight, ways_.loopType()));
  }
  if (ways_.way() != 0) distance_ = wayLapLength(ways_.way());
  renewDistance();
}

void MapView::setSpeed() {
  minSpeed = wSpeed - 0.38;
  {
    QSignalBlocker block(speedSlider_);
    speedSlider_->setValue(0);
  }
  sliderValueChange(speedSlider_);
  checkRouteFavorite();
  bottomView_->show();
  updateCoveredBottom();
}

double MapView::wayLapLength(int way) const {
  if (way == PlannedWays::Track) return ways_.loopType() == 0 ? trackDistance : trackLoopDistance;
  return ways_.lapLength(way, ways_.loopType());
}

void MapView::renewDistance() {
  QString name = QStringLiteral("1");
  for (int i = 2; i <= points_.size(); ++i) name += cformat("-%d", i);
  routeDistanceLabel_->setText(
      filledText(QStringLiteral("fmt_route_distance"),
                 {{"route", name}, {"metres", localNumber(distance_ * 1000 * player_.laps(), 0)}}));
  // A track marched at its recorded pace takes the recording's time a lap.
  totalDuration_ = pacedByRecording() ? trackPace->duration() * player_.laps()
                                      : distance_ * 1000 * player_.laps() / player_.speed();
  routeTimeLabel_->setText(
      filledText(QStringLiteral("fmt_remaining_time"), {{"time", formatTime(totalDuration_)}}));
}

QString MapView::languageNumber(double value, int digits) {
  return localNumber(value, digits);
}

void MapView::showRoadWays(bool shown) {
  for (QWidget* w : std::initializer_list<QWidget*>{walkButton_, driveButton_, straightButton_, walkingLabel_,
                                                    drivingLabel_, straightLabel_})
    w->setVisible(shown);
}

bool MapView::pacedByRecording() const {
  return ways_.way() == PlannedWays::Track && useRecordedPace && trackPace && ways_.loopType() == 0;
}

void MapView::showMarchProgress(double covered) {
  // The laps done, this lap's covered part (all of it at its end), the rest.
  const double lap = distance_ * 1000;
  const int laps = player_.laps();
  const int lapNow = std::clamp(player_.currentLap(), 1, std::max(1, laps));
  const double inLap = covered < 0 ? lap : std::min(std::max(covered, 0.0), lap);
  const double done = (lapNow - 1) * lap + inLap;
  const double rest = std::max(0.0, laps * lap - done);
  double seconds = player_.speed() > 0 ? rest / player_.speed() : 0;
  if (pacedByRecording()) {
    const double lapTime = trackPace->duration();
    const double inLapTime = covered < 0 ? lapTime : std::min(static_cast<double>(trackSecond), lapTime);
    seconds = std::max(0.0, laps * lapTime - ((lapNow - 1) * lapTime + inLapTime));
  }
  progressLabel_->setText(
      filledText(QStringLiteral("fmt_march_progress"), {{"covered", localNumber(done / 1000, 2)},
                                                        {"total", localNumber(laps * lap / 1000, 2)},
                                                        {"time", formatTime(seconds)}}));
}

// ---------------------------------------------------------------- ways and march

void MapView::chooseWay(int way) {
  ways_.choose(way);
  closeTimer();
  runJS(QStringLiteral("showLinesType(%1)").arg(way));
  showTopView();
}

void MapView::showTopView() {
  // A fresh legend line of the way's type and colour.
  delete legendLine_;
  legendLine_ = new LineView(topView_);
  legendLine_->setGeometry(kTopLegendLine);
  const int way = ways_.way();
  legendLine_->setLineType(way == PlannedWays::Walking ? 1 : 0);
  // The colours of the lines on the map: an imported track is drawn purple.
  legendLine_->setLineColor(colorWithHex(way == PlannedWays::Driving   ? 0x0000FF
                                         : way == PlannedWays::Walking ? 0x00CC00
                                         : way == PlannedWays::Track   ? 0x8E44AD
                                                                       : 0xCC0000));
  legendLine_->show();
  distance_ = wayLapLength(way);
  player_.rewind();
  player_.setLaps(1);
  {
    QSignalBlocker block(stepper_);
    stepper_->setValue(1);
  }
  timesTextField_->setText(QStringLiteral("1"));
  renewDistance();
  placeMarker(2);
  topView_->show();
  keepFocusOffThePage(routeProgressView_);
  routeProgressView_->hide();
  updateCoveredBottom();
  showFavoritHistory(false);
}

void MapView::comboBoxSelectionDidChange(int index) {
  ways_.setLoopType(index);
  loopLabel_->setText(
      localized(index != 0 ? QStringLiteral("loop_pattern_loop") : QStringLiteral("loop_pattern_repeat")));
  sliderValueChange(speedSlider_);
  runJS(QStringLiteral("changeReType(\"%1\")").arg(ways_.loopType()));
}

void MapView::stepperValueChanged(int value) {
  player_.setLaps(value);
  timesTextField_->setText(cformat("%d", value));
  renewDistance();
}

void MapView::showRouteProgressView() {
  keepFocusOffThePage(topView_);
  legendLine_->setParent(routeProgressView_);
  legendLine_->setGeometry(fromBottom(routeProgressView_, 10, 40, kTopWidth - 20, 5));
  legendLine_->show();
  locationImageView_->raise();
  topView_->hide();
  routeProgressView_->show();
  updateCoveredBottom();
}

void MapView::routeClick() {
  showRouteProgressView();
  saveHistoryRoute();
  cTimesLabel_->setText(cformat("%d / %d", 1, player_.laps()));
  Path path;
  const int way = ways_.way();
  const int loopType = ways_.loopType();
  if (way == PlannedWays::Driving || way == PlannedWays::Walking) {
    path = ways_.roadPath(way, loopType);
  } else if (way == PlannedWays::Track) {
    path = loopType == 0 ? trackLines : trackLoopLines;
    trackSecond = 0;
  } else {
    QList<MapPoint> through = points_;
    if (loopType == 1 && !through.isEmpty()) through.append(through.first());
    path = MapHelper::shared().getLinesFromPoints(through);
  }
  // The covered distance stays: choosing the way (the only road to "march")
  // put it back to the start.
  player_.play(std::move(path));
  setPlayImage(QStringLiteral("pause1"));
  // A new march is watched: the map follows it again, also after the person
  // had dragged the map elsewhere.
  runJS(QStringLiteral("setFollowing(true)"));
  showMarchProgress(0);
}

void MapView::openTimer() {
  player_.resume();
  setPlayImage(QStringLiteral("pause1"));
}

void MapView::closeTimer() {
  player_.pause();
  if (playButton_) setPlayImage(QStringLiteral("play1"));
}

void MapView::handleRouteTimer() {
  player_.tick();
}

void MapView::marchPosition(double lat, double lng, double covered) {
  // The marker runs along the legend line; the end of a lap (covered -1) and
  // a lap without length keep it at the line's start.
  const double lap = distance_ * 1000;
  const double fraction = lap > 0 && covered > 0 ? covered / lap : (covered < 0 ? 1.0 : 0.0);
  placeMarker((kTopWidth - 20) * fraction + 2);
  showMarchProgress(covered);
  const QString latText = coordinateText(lat);
  const QString lngText = coordinateText(lng);
  setLocation(latText, lngText);
  runJS(QStringLiteral("addRoutPoint(%1,%2)").arg(latText, lngText));
}

void MapView::marchLapStarted(int lap, int laps) {
  cTimesLabel_->setText(cformat("%d / %d", lap, laps));
  trackSecond = 0;
}

void MapView::playClick() {
  if (player_.isPlaying())
    closeTimer();
  else
    openTimer();
}

void MapView::stopClick() {
  closeTimer();
  keepFocusOffThePage(routeProgressView_);
  routeProgressView_->hide();
  updateCoveredBottom();
  showFavoritHistory(true);
}

void MapView::topCloseClick() {
  closeTimer();
  keepFocusOffThePage(topView_);
  runJS(QStringLiteral("showLinesType(0)"));
  topView_->hide();
  updateCoveredBottom();
  showFavoritHistory(true);
}

void MapView::clearAll() {
  closeTimer();
  forgetTrack();
  setRouteFavorite(false);
  points_.clear();
  for (QWidget* panel : {bottomView_, topView_, routeProgressView_}) keepFocusOffThePage(panel);
  bottomView_->hide();
  topView_->hide();
  routeProgressView_->hide();
  updateCoveredBottom();
  ways_.clearRoadLengths();
  marksDistance_ = 0;
  ways_.setLoopType(0);
  {
    QSignalBlocker block(loopComboBox_);
    loopComboBox_->setCurrentIndex(0);
  }
  showFavoritHistory(true);
}

void MapView::showFavoritHistory(bool show) {
  runJS(show ? QStringLiteral("showFavoritHistory(true)") : QStringLiteral("showFavoritHistory(false)"));
}

void MapView::showLocChanged() {
  postSuccess(QStringLiteral("message_modified"), localized(QStringLiteral("message_modified_detail")), 3);
}

void MapView::showNeedSetLoc() {
  postWarning(QStringLiteral("message_setloc_first"), localized(QStringLiteral("message_setloc_first_info")),
              2);
}

// ---------------------------------------------------------------- map joystick

void MapView::callbackMapMove(const QString& headingAndSpeed) {
  if (!lastPoint()) {
    runJS(QStringLiteral("setSpeedUI(0)"));
    showNeedSetLoc();
    return;
  }
  const QStringList parts = headingAndSpeed.split(QLatin1Char(','));
  pointAngle = parts.value(0).trimmed().toDouble();
  pointSpeed = parts.value(1).trimmed().toDouble();
  if (pointSpeed > 0) {
    showLastPoint();
    openPointTimer();
  } else {
    closePointTimer();
  }
}

void MapView::showLastPoint() {
  if (!lastPoint()) return;
  runJS(QStringLiteral("addArrowPoint(\"%1\",\"%2\")")
            .arg(jsQuoted(lastPoint()->latText()), jsQuoted(lastPoint()->lngText())));
}

void MapView::openPointTimer() {
  if (pointTimer_) return;
  pointTimer_ = new QTimer(this);
  pointTimer_->setInterval(1000);
  connect(pointTimer_, &QTimer::timeout, this, &MapView::handlePointTimer);
  pointTimer_->start();
}

void MapView::closePointTimer() {
  delete pointTimer_;
  pointTimer_ = nullptr;
}

void MapView::handlePointTimer() {
  if (!lastPoint()) return;
  // The next step is the working position even when it is no position to
  // send (past a pole): the dispatch refuses it, the walk goes on from it.
  const MapPoint next = MapHelper::shared().getNextGps(*lastPoint(), pointSpeed, pointAngle);
  dispatch_.setLastPoint(next);
  setLocation(next.latText(), next.lngText());
  showLastPoint();
}

void MapView::closeView() {
  closeTimer();
  closePointTimer();
  // The iOS 17+ location process clears the phone's position, then the tunnel ends.
  DeviceToolRunner::sharedInstance().stopAll();
  DeviceToolRunner::sharedInstance().closeTunnel();
  // The companion app re-sends its position until told to stop: a phone of a
  // kind that says so (Android) still attached gets its real position back
  // when the map closes. It goes through the phone's worker, after the
  // positions sent before it.
  const auto device = DeviceRegistry::shared().runDevice();
  const devicekind::Kind* kind = device ? devicekind::of(*device) : nullptr;
  if (kind && kind->stopOnMapClose && lastPoint()) dispatch_.stopLocation();
  // The iPhone's kept location connection is closed; the phone keeps its position.
  dispatch_.close();
  endGame();
}

// ---------------------------------------------------------------- game controller

void MapView::beginGame() {
  gamepad_ = Gamepad{};
  if (!gamePump_) gamePump_.emplace();
  if (!gameTimer_) {
    gameTimer_ = new QTimer(this);
    gameTimer_->setInterval(100);
    connect(gameTimer_, &QTimer::timeout, this, &MapView::handleGameTimer);
    gameTimer_->start();
  }
  // The page says whether a controller is there to steer with.
  GamepadManager::shared().pump();
  shownControllers_ = -1;
  showControllerState();
  // Called again while on: one more registration, as before; endGame drops all.
  gameObservations_.emplace_back(
      NotificationCenter::defaultCenter(), QString::fromLatin1(notification::kGamepadInputUpdated),
      [this](const Notification& n) { gamepadInputUpdated(n.object.value<Gamepad>()); });
}

void MapView::endGame() {
  delete gameTimer_;
  gameTimer_ = nullptr;
  gameObservations_.clear();
  gamePump_.reset();
}

void MapView::gamepadInputUpdated(const Gamepad& state) {
  gamepad_ = state;
}

void MapView::showControllerState() {
  const int count = static_cast<int>(GamepadManager::shared().connectedControllers().size());
  if (count == shownControllers_) return;
  shownControllers_ = count;
  runJS(QStringLiteral("showControllerState(%1)").arg(count));
}

float MapView::getGameValue(float value, int zoom, int deadSize) {
  const float v = static_cast<float>(zoom) * value;
  if (-static_cast<float>(deadSize) < v && v < static_cast<float>(deadSize)) return 0;
  return v;
}

void MapView::handleGameTimer() {
  const Gamepad g = gamepad_.value_or(Gamepad{});
  const float lt = g.left * 255.0f;
  const float rt = g.right * 255.0f;
  const float lx = getGameValue(g.left_x, 20, 2);
  // Adding 0 turns a negated zero into a plain one, so a stick at rest
  // reads "0" and never "-0".
  const float ly = -getGameValue(g.left_y, 20, 2) + 0.0f;
  const float rx = getGameValue(g.right_x, 40, 3);
  const float ry = -getGameValue(g.right_y, 40, 3) + 0.0f;
  runJS(cformat("app_GameController(%.0f,%.0f,%.0f,%.0f,%.0f,%.0f,%s,%s)", static_cast<double>(lt),
                static_cast<double>(rt), static_cast<double>(lx), static_cast<double>(ly),
                static_cast<double>(rx), static_cast<double>(ry), g.button_b ? "true" : "false",
                g.button_a ? "true" : "false"));
  // A controller attached or pulled out while steering is told at once.
  showControllerState();
}

void MapView::keyPressEvent(QKeyEvent* event) {
  const char* key = nullptr;
  switch (event->key()) {
    case Qt::Key_Up: key = "1"; break;
    case Qt::Key_Down: key = "2"; break;
    case Qt::Key_Left: key = "3"; break;
    case Qt::Key_Right: key = "4"; break;
    default: break;
  }
  if (!key) {
    // Not ours: not passed on to the page.
    event->ignore();
    return;
  }
  runJS(QStringLiteral("keyPress(%1)").arg(QLatin1String(key)));
}

// ---------------------------------------------------------------- places

void MapView::showAlert(const QString& key) {
  // Informational, one button (the language's "OK"), as a sheet on the window.
  auto* alert =
      new QMessageBox(QMessageBox::Information, QString(), localized(key), QMessageBox::NoButton, this);
  alert->addButton(localized(QStringLiteral("ok")), QMessageBox::AcceptRole);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  alert->open();
}

std::pair<QString, QStringList> MapView::currentPathText() const {
  QString text;
  QStringList addresses;
  for (const MapPoint& p : points_) {
    text = text + gpsFromDic(p) + QStringLiteral("; ");
    addresses.append(p.address());
  }
  return {text, addresses};
}

void MapView::favoritePoint(int n, bool toFavorite) {
  if (n < 1 || n > points_.size()) return;
  const MapPoint& p = points_.at(n - 1);
  if (records_.setFavoritePoint(gpsFromDic(p), p.address(), toFavorite))
    showAlert(QStringLiteral("message_favorite"));
}

void MapView::favoriteAction() {
  if (points_.size() < 2) return;
  const auto [text, addresses] = currentPathText();
  if (records_.toggleFavoriteRoute(text, addresses)) showAlert(QStringLiteral("message_favorite_r"));
  checkRouteFavorite();
}

void MapView::checkRouteFavorite() {
  const QString text = currentPathText().first;
  setRouteFavorite(records_.isFavoriteRoute(text));
}

void MapView::setRouteFavorite(bool favorite) {
  favoriteImageName_ = favorite ? QStringLiteral("win_favorite1") : QStringLiteral("win_favorite");
  const QImage image = namedImage(favoriteImageName_);
  favoriteButton_->setNormalImage(image);
  favoriteButton_->setHoverImage(image);
  favoriteButton_->setCurrentImage(image);
}

void MapView::saveHistoryRoute() {
  if (points_.isEmpty()) return;
  const auto [text, addresses] = currentPathText();
  records_.addHistoryRoute(text, addresses);
}

void MapView::showGPSRecord(const QVariantList& records) {
  runJS(QStringLiteral("clear_records()"));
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
    runJS(QStringLiteral("add_model_items(\"%1\")")
              .arg(jsQuoted(QString::fromUtf8(QJsonDocument(page).toJson(QJsonDocument::Compact)))));
  }
}

void MapView::viewRecord(const QString& gps, const QString& address) {
  // Stored lists are files anyone can edit: a point that is no position is
  // refused here, with the reason, and never reaches the map or a phone.
  const auto point = MapPoint::fromGps(gps, address);
  if (!point) {
    postWarning(QStringLiteral("location_not_sent"), localized(QStringLiteral("location_invalid")), 4);
    return;
  }
  pointClick(*point, false);
}

void MapView::pointClick(const MapPoint& point, bool needLoadAddress) {
  if (!points_.isEmpty()) marksDistance_ += pointsDistance(points_.last(), point);
  points_.append(point);
  const int n = static_cast<int>(points_.size());
  if (needLoadAddress)
    mapService().lookUp(MapService::kLookUpBase + n, point.lat(), point.lng(),
                        localized(QStringLiteral("culture")));
  drawMarker(point, n, true);
}

// ---------------------------------------------------------------- page bridge

const QStringList& MapView::messageNames() {
  return mappage::messageNames();
}

QUrl MapView::pageAddress() {
  const QString query = QStringLiteral("?l=%1&culture=%2&gps=%3")
                            .arg(localized(QStringLiteral("lag")), localized(QStringLiteral("culture")),
                                 userdata::lastLocation());
  // Percent-encode what may not stand in an address; "?&=," stay as they are.
  const QByteArray encoded = query.toUtf8().toPercentEncoding("?&=,/:-._~");
  return QUrl(QUrl::fromLocalFile(Resources::path(QStringLiteral("maphtml/index.html"))).toString() +
                  QString::fromLatin1(encoded),
              QUrl::StrictMode);
}

void MapView::userContentController(const QString& name, const QVariant& body) {
  // Any other name is not one of ours: ignored.
  mappage::dispatch(*this, name, body);
}

void MapView::pageClickedPoint(const MapPoint& point, bool firstMarker) {
  if (firstMarker) points_.clear();
  pointClick(point, true);
}

void MapView::undoMarker(int n) {
  if (n < 1 || n > points_.size()) return;
  points_.removeAt(n - 1);
  reShowAllMarks();
}

void MapView::confirmMarker(int n) {
  if (n >= 1 && n <= points_.size()) addRoutePoint(points_.at(n - 1));
}

void MapView::showMarkAddress(int n) {
  if (n < 1 || n > points_.size()) return;
  runJS(QStringLiteral("addMarkerAddress(%1,\"%2\")")
            .arg(QString::number(n), jsQuoted(points_.at(n - 1).address())));
}

void MapView::setPoints(QList<MapPoint> points) {
  points_ = std::move(points);
  marksDistance_ = 0;
  for (qsizetype i = 1; i < points_.size(); ++i)
    marksDistance_ += pointsDistance(points_.at(i - 1), points_.at(i));
}

void MapView::reShowAllMarks() {
  marksDistance_ = 0;
  runJS(QStringLiteral("clearAll()"));
  for (qsizetype i = 0; i < points_.size(); ++i) {
    if (i > 0) marksDistance_ += pointsDistance(points_.at(i - 1), points_.at(i));
    drawMarker(points_.at(i), static_cast<int>(i + 1), false);
  }
}

void MapView::addLines(const QVariantList& answerPairs, int requestTag) {
  // A route comes from a map service: points that are no position are left
  // out of the march and of the page.
  QList<MapPoint> points;
  for (const QVariant& pair : answerPairs) {
    const QVariantList ll = pair.toList();
    if (auto point = MapPoint::fromValues(ll.value(0), ll.value(1))) points.append(std::move(*point));
  }
  bool walking = false;
  int loop = 0;
  Path path = MapHelper::shared().getLinesFromPoints(points);
  switch (requestTag) {
    case MapService::kRouteDriving: ways_.dLines = path; break;
    case MapService::kRouteWalking:
      ways_.wLines = path;
      walking = true;
      break;
    case MapService::kRouteDrivingLoop:
      ways_.dLoopLines = path;
      loop = 1;
      break;
    case MapService::kRouteWalkingLoop:
      ways_.wLoopLines = path;
      walking = true;
      loop = 1;
      break;
    default: break;
  }
  QString route;
  for (const MapPoint& p : points) {
    // Each coordinate narrowed to single precision, as the page always got it.
    const float lat = static_cast<float>(p.lat());
    const float lng = static_cast<float>(p.lng());
    route += cformat("%f,%f;", static_cast<double>(lat), static_cast<double>(lng));
  }
  runJS(QStringLiteral("addLines(\"%1\",%2,%3)")
            .arg(route, walking ? QStringLiteral("true") : QStringLiteral("false"), QString::number(loop)));
}

void MapView::copyGps(const QString& text) {
  consoleLog(lcMovement(), text);
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->clear();
    clipboard->setText(text);
  }
  postSuccess(QStringLiteral("copied_gps"), std::nullopt, 2);
}

void MapView::showRecords(PlaceRecords::List list) {
  recordsListed_ = true;
  records_.show(list);
  sendRecordList();
}

void MapView::deleteRecords(const QStringList& guids) {
  records_.shownList().deleteWithGuids(guids);
  sendRecordList();
}

void MapView::sendRecordList() {
  showGPSRecord(records_.shownList().getAll());
}

void MapView::viewRecords(const QString& guid) {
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
  runJS(QStringLiteral("autoZoom()"));
}

void MapView::selectAddress(int index) {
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

// ---------------------------------------------------------------- map service

MapService& MapView::mapService() {
  // The provider is read at each request, as the setting may change while the
  // screen is open; a replaced service's requests still answer, by their tags.
  if (!mapService_ || mapService_->name() != mapservice::provider())
    mapService_ = mapservice::create(this, this);
  return *mapService_;
}

void MapView::searchWithKey(const QString& words) {
  mapService().search(MapService::kSearch, words, localized(QStringLiteral("culture")));
}

void MapView::routeRequest(int tag) {
  // The marker list as it is now: markers added while the chain runs are seen
  // by its later requests.
  mapService().route(tag, points_, MapService::isWalkingRoute(tag), MapService::isLoopRoute(tag));
}

void MapView::callbackRoute() {
  // A route needs a start and an end: say so instead of asking for nothing.
  if (points_.size() < 2) {
    showAlert(QStringLiteral("route_needs_two_points"));
    return;
  }
  if (marksDistance_ > 200.0) {
    showAlert(QStringLiteral("message_faraway"));
    return;
  }
  reShowAllMarks();
  getRouteAPI();
}

void MapView::getRouteAPI() {
  routePlanning_ = true;
  showRoutePlanning(0);
  routeRequest(MapService::kRouteDriving);
}

void MapView::showRoutePlanning(int arrived) {
  // The four answers come a second or so apart: the page shows how many are in.
  runJS(QStringLiteral("routePlanning(%1,4)").arg(arrived));
}

void MapView::showSearchResults(std::vector<AddressResponseModel> results) {
  searchResults_ = std::move(results);
  if (!searchResults_.empty()) showSearchResultToWeb();
  // The page says when nothing was found.
  runJS(QStringLiteral("searchFinished(%1)").arg(searchResults_.size()));
}

void MapView::showSearchResultToWeb() {
  for (size_t i = 0; i < searchResults_.size(); ++i)
    // One substitution: an address may itself contain "%1".
    runJS(QStringLiteral("add_search_result('%1','%2')")
              .arg(searchResults_[i].getAddressString(), QString::number(i)));
}

void MapView::requestDidFinishLoad(WebServiceManager* client, const QNetworkRequest&, const WebResponse&,
                                   const QJsonValue& responseObj) {
  const int tag = client->target();
  const QList<QJsonObject> resources = usableResources(responseObj);
  if (MapService::isRouteTag(tag)) {
    if (!routePlanning_) return;
    if (resources.isEmpty()) {
      // No route in the answer: the chain ends here, and the user learns why.
      routePlanning_ = false;
      showRoutePlanning(-1);
      showAlert(QStringLiteral("route_service_failed"));
      return;
    }
    const RouteResponseModel route = RouteResponseModel::fromJson(resources.first());
    addLines(route.points, tag);
    showRoutePlanning(tag + 1);
    const double length = route.travelDistance;
    switch (tag) {
      case MapService::kRouteDriving:
        ways_.dDistance = length;
        routeRequest(MapService::kRouteWalking);
        break;
      case MapService::kRouteWalking:
        ways_.wDistance = length;
        routeRequest(MapService::kRouteDrivingLoop);
        break;
      case MapService::kRouteDrivingLoop:
        ways_.dLoopDistance = length;
        routeRequest(MapService::kRouteWalkingLoop);
        break;
      default:
        ways_.wLoopDistance = length;
        setSpeed();
        break;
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

void MapView::requestFailLoad(WebServiceManager* client, const QNetworkRequest&,
                              const std::optional<WebResponse>&, const WebError& error) {
  Logger::shared().log(error.failure.detail);
  // A route request that failed ends the chain; planning must not end in silence.
  const int tag = client ? client->target() : -1;
  if (MapService::isRouteTag(tag) && routePlanning_) {
    routePlanning_ = false;
    showRoutePlanning(-1);
    showAlert(QStringLiteral("route_service_failed"));
  }
  // A search that failed says so on the page.
  if (tag == MapService::kSearch) runJS(QStringLiteral("searchFinished(-1)"));
}

void MapView::drawMarker(const MapPoint& point, int number, bool pop) {
  // Every marker was read as a position (MapPoint): a stored "2e29448" never gets here.
  const double lat = point.lat();
  const double lng = point.lng();
  const bool favorite = records_.isFavoritePoint(gpsFromDic(point));
  ways_.sDistance = marksDistance_;
  ways_.sLoopDistance = marksDistance_;
  if (!points_.isEmpty()) ways_.sLoopDistance += pointsDistance(points_.last(), points_.first());
  runJS(cformat("addMarker(%.5f,%.5f,%d,%s,%f,\"", lat, lng, number, pop ? "true" : "false",
                std::isfinite(marksDistance_) ? marksDistance_ : 0.0) +
        jsQuoted(point.address()) +
        QStringLiteral("\",%1)").arg(favorite ? QStringLiteral("true") : QStringLiteral("false")));
}
