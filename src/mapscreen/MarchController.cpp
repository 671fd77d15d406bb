/*
 * Drives a march along the planned way. It turns the speed slider into a speed and shows each
 * way's lap length and time. For the chosen way and loop mode it builds a path and hands it to a
 * RoutePlayer. It passes the player's position, lapStarted and finished signals on to the view,
 * the page and the phone. Its methods share distance_ (one lap in km), trackSecond_, and the
 * player's laps and speed. chooseWay goes through showTopView, which sets the lap length and
 * rewinds the player before routeClick plays.
 */
#include "mapscreen/MarchController.h"

#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

#include "core/Format.h"
#include "core/Localizer.h"
#include "mapscreen/MapView.h"
#include "mapscreen/PlacesController.h"

namespace {
using Way = PlannedWays::Way;
using LoopMode = PlannedWays::LoopMode;

// The page's number for a way (showLinesType) and a loop mode (changeReType).
int pageNumber(Way way) {
  // The page is told the enumerator's own value, so reordering Way or LoopMode changes what the
  // page's showLinesType and changeReType receive.
  return static_cast<int>(way);
}
int pageNumber(LoopMode mode) {
  return static_cast<int>(mode);
}
}  // namespace

MarchController::MarchController(MapView& view) : view_(view) {
  connect(&player_, &RoutePlayer::position, this, &MarchController::marchPosition);
  connect(&player_, &RoutePlayer::lapStarted, this, &MarchController::marchLapStarted);
  // A march that runs out ends the same way as the stop button: it pauses and hides the progress
  // panel.
  connect(&player_, &RoutePlayer::finished, this, &MarchController::stopClick);
  // The slider's speed, or an imported track's recorded pace.
  player_.setStep([this](double) { return marchStep(); });
}

MarchController::~MarchController() = default;

// ---------------------------------------------------------------- speed and ways

void MarchController::setSpeed() {
  // The slider's zero stands for 0.38 below walking speed, and its 100 stands for kMaxSpeed.
  minSpeed_ = kWalkingSpeed - 0.38;
  {
    // Blocking keeps the reset to 0 from calling sliderValueChange through valueChanged; it is
    // called once, explicitly, just below.
    QSignalBlocker block(view_.speedSlider());
    view_.speedSlider()->setValue(0);
  }
  sliderValueChange();
  view_.places().checkRouteFavorite();
  view_.showBottomPanel();
}

void MarchController::sliderValueChange() {
  // A linear map over the slider's 0..100. For example, with minSpeed_ 1.0, kMaxSpeed 3.0 and
  // value 50, the speed is 1.0 + 2.0 × 0.5 = 2.0 m/s.
  const double currentSpeed = minSpeed_ + (kMaxSpeed - minSpeed_) * view_.speedSlider()->value() / 100.0;
  player_.setSpeed(currentSpeed);
  view_.speedLabel()->setText(MapView::filledText(QStringLiteral("fmt_speed"),
                                                  {{"ms", MapView::languageNumber(currentSpeed, 1)},
                                                   {"kmh", MapView::languageNumber(3.6 * currentSpeed, 1)}}));
  auto show = [&](QLabel* label, double km) {
    // A way without length keeps whatever text its label had. The minutes are km × 1000 / speed /
    // 60, so 1.2 km at 2 m/s gives 100 × 1.2 / 2 / 6 = 10.
    if (km != 0)
      label->setText(MapView::filledText(QStringLiteral("fmt_way"),
                                         {{"km", MapView::languageNumber(km, 1)},
                                          {"min", MapView::languageNumber(100 * km / currentSpeed / 6, 1)}}));
  };
  show(view_.drivingLabel(), ways_.lapLength(Way::Driving, ways_.loopMode()));
  show(view_.walkingLabel(), ways_.lapLength(Way::Walking, ways_.loopMode()));
  show(view_.straightLabel(), ways_.lapLength(Way::Straight, ways_.loopMode()));
  // The lap length follows a new speed or loop mode only once a way has been chosen.
  if (ways_.way() != Way::None) distance_ = wayLapLength(ways_.way());
  renewDistance();
}

double MarchController::wayLapLength(Way way) const {
  // A track's lengths come from the imported track, not from ways_.
  if (way == Way::Track) return ways_.loopMode() == LoopMode::Repeat ? track_.km : track_.loopKm;
  return ways_.lapLength(way, ways_.loopMode());
}

void MarchController::renewDistance() {
  QString name = QStringLiteral("1");
  // With three places the name reads "1-2-3"; with zero or one it stays "1".
  for (int i = 2; i <= view_.places().points().size(); ++i) name += cformat("-%d", i);
  view_.routeDistanceLabel()->setText(MapView::filledText(
      QStringLiteral("fmt_route_distance"),
      {{"route", name}, {"metres", MapView::languageNumber(distance_ * 1000 * player_.laps(), 0)}}));
  // A track marched at its recorded pace takes the recording's time a lap.
  totalDuration_ = pacedByRecording() ? track_.pace->duration() * player_.laps()
                                      : distance_ * 1000 * player_.laps() / player_.speed();
  view_.routeTimeLabel()->setText(
      MapView::filledText(QStringLiteral("fmt_remaining_time"), {{"time", formatTime(totalDuration_)}}));
}

bool MarchController::pacedByRecording() const {
  // The recorded pace counts only for a track that has a pace and is marched in repeat mode.
  return ways_.way() == Way::Track && useRecordedPace_ && track_.pace && ways_.loopMode() == LoopMode::Repeat;
}

void MarchController::setUseRecordedPace(bool use) {
  useRecordedPace_ = use;
  renewDistance();  // the time shown follows the pace chosen
}

void MarchController::showMarchProgress(double covered) {
  // The laps done, this lap's covered part (all of it at its end), the rest.
  const double lap = distance_ * 1000;
  const int laps = player_.laps();
  // The player's lap is kept within 1..laps, and laps is taken as at least 1.
  const int lapNow = std::clamp(player_.currentLap(), 1, std::max(1, laps));
  // A covered value of -1 marks the end of a lap and counts the whole lap. For example, with a
  // 2000 m lap, 3 laps, lap 2 and covered 500, done is 2500, rest is 3500, and at 2 m/s that is
  // 1750 s.
  const double inLap = covered < 0 ? lap : std::min(std::max(covered, 0.0), lap);
  const double done = (lapNow - 1) * lap + inLap;
  const double rest = std::max(0.0, laps * lap - done);
  double seconds = player_.speed() > 0 ? rest / player_.speed() : 0;
  if (pacedByRecording()) {
    const double lapTime = track_.pace->duration();
    // The seconds into the lap are capped at the recording's lap time.
    const double inLapTime = covered < 0 ? lapTime : std::min(static_cast<double>(trackSecond_), lapTime);
    seconds = std::max(0.0, laps * lapTime - ((lapNow - 1) * lapTime + inLapTime));
  }
  view_.progressLabel()->setText(MapView::filledText(
      QStringLiteral("fmt_march_progress"), {{"covered", MapView::languageNumber(done / 1000, 2)},
                                             {"total", MapView::languageNumber(laps * lap / 1000, 2)},
                                             {"time", formatTime(seconds)}}));
}

void MarchController::chooseWay(Way way) {
  ways_.choose(way);
  // Any running march stops before the way changes.
  pause();
  view_.runJS(QStringLiteral("showLinesType(%1)").arg(pageNumber(way)));
  showTopView();
}

void MarchController::showTopView() {
  distance_ = wayLapLength(ways_.way());
  // The lap count goes back to 1, like the stepper that showWayPanel resets with its signals
  // blocked, so lapsChanged does not run for it.
  player_.rewind();
  player_.setLaps(1);
  view_.showWayPanel(ways_.way());
  renewDistance();
  view_.places().showFavoritHistory(false);
}

void MarchController::loopModeChosen(int index) {
  // Index 0 is repeat and any other index is loop, in the order the combo box's items were added.
  ways_.setLoopMode(index != 0 ? LoopMode::Loop : LoopMode::Repeat);
  view_.loopLabel()->setText(
      localized(index != 0 ? QStringLiteral("loop_pattern_loop") : QStringLiteral("loop_pattern_repeat")));
  // Lap lengths depend on the loop mode, so the figures are shown again.
  sliderValueChange();
  view_.runJS(QStringLiteral("changeReType(\"%1\")").arg(pageNumber(ways_.loopMode())));
}

// ---------------------------------------------------------------- the march

void MarchController::lapsChanged(int laps) {
  player_.setLaps(laps);
  view_.timesTextField()->setText(cformat("%d", laps));
  renewDistance();
}

void MarchController::routeClick() {
  view_.showProgressPanel();
  view_.places().saveHistoryRoute();
  // The counter starts at lap 1; marchLapStarted updates it after that.
  view_.cTimesLabel()->setText(cformat("%d / %d", 1, player_.laps()));
  Path path;
  const Way way = ways_.way();
  const LoopMode mode = ways_.loopMode();
  if (way == Way::Driving || way == Way::Walking) {
    path = ways_.roadPath(way, mode);
  } else if (way == Way::Track) {
    path = mode == LoopMode::Repeat ? track_.lines : track_.loopLines;
    trackSecond_ = 0;
  } else {
    QList<MapPoint> through = view_.places().points();
    // In loop mode the path returns to the first place; an empty list stays empty.
    if (mode == LoopMode::Loop && !through.isEmpty()) through.append(through.first());
    path = MapHelper::shared().getLinesFromPoints(through);
  }
  // The covered distance stays: choosing the way (the only road to "march")
  // put it back to the start.
  player_.play(std::move(path));
  view_.setPlayImage(QStringLiteral("pause1"));
  // A new march is watched: the map follows it again, also after the person
  // had dragged the map elsewhere.
  view_.runJS(QStringLiteral("setFollowing(true)"));
  showMarchProgress(0);
}

void MarchController::resume() {
  player_.resume();
  view_.setPlayImage(QStringLiteral("pause1"));
}

void MarchController::pause() {
  player_.pause();
  if (view_.playButton()) view_.setPlayImage(QStringLiteral("play1"));
}

void MarchController::marchPosition(double lat, double lng, double covered) {
  // The marker runs along the legend line; the end of a lap (covered -1) and
  // a lap without length keep it at the line's start.
  const double lap = distance_ * 1000;
  // With a 2000 m lap and covered 500, the fraction is 0.25, which puts the marker at 300 × 0.25 +
  // 2 = 77.
  view_.placeProgressMarker(lap > 0 && covered > 0 ? covered / lap : (covered < 0 ? 1.0 : 0.0));
  showMarchProgress(covered);
  const MapPoint point = MapPoint::computed(lat, lng);
  view_.setLocation(point);
  view_.runJS(QStringLiteral("addRoutPoint(%1)").arg(point.pageText()));
}

void MarchController::marchLapStarted(int lap, int laps) {
  view_.cTimesLabel()->setText(cformat("%d / %d", lap, laps));
  // Each lap starts the track's seconds again from zero.
  trackSecond_ = 0;
}

void MarchController::playClick() {
  if (player_.isPlaying())
    pause();
  else
    resume();
}

void MarchController::stopClick() {
  pause();
  view_.hideProgressPanel();
  view_.places().showFavoritHistory(true);
}

void MarchController::topCloseClick() {
  pause();
  // Focus leaves the top panel before it is hidden.
  view_.keepFocusOffThePage(view_.topView());
  view_.runJS(QStringLiteral("showLinesType(0)"));
  view_.hideWayPanel();
  view_.places().showFavoritHistory(true);
}

void MarchController::reset() {
  pause();
  forgetTrack();
  ways_.clearRoadLengths();
  ways_.setLoopMode(LoopMode::Repeat);
  // The blocker holds until the function ends, so the index change emits none of the combo box's
  // signals.
  QSignalBlocker block(view_.loopComboBox());
  view_.loopComboBox()->setCurrentIndex(0);
}
