#include "movement/RoutePlayer.h"

#include <QTimer>

double PlannedWays::lapLength(int way, int loopType) const {
  switch (way) {
    case Driving: return loopType == 0 ? dDistance : dLoopDistance;
    case Walking: return loopType == 0 ? wDistance : wLoopDistance;
    case Straight: return loopType == 0 ? sDistance : sLoopDistance;
    default: return 0;
  }
}

Path PlannedWays::roadPath(int way, int loopType) const {
  switch (way) {
    case Driving: return loopType == 0 ? dLines : dLoopLines;
    case Walking: return loopType == 0 ? wLines : wLoopLines;
    default: return {};
  }
}

RoutePlayer::RoutePlayer(QObject* parent) : QObject(parent) {}

RoutePlayer::~RoutePlayer() = default;

void RoutePlayer::play(Path path) {
  lines_ = std::move(path);
  currentLap_ = 1;
  resume();
}

void RoutePlayer::resume() {
  if (timer_) return;
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, &RoutePlayer::tick);
  timer_->start();
}

void RoutePlayer::pause() {
  delete timer_;
  timer_ = nullptr;
}

void RoutePlayer::tick() {
  const double step = step_ ? step_(covered_) : speed_;
  if (const auto r = MapHelper::shared().getLocation(lines_, step, covered_)) {
    covered_ = r->covered;
    emit position(r->lat, r->lng, covered_);
    return;
  }
  // The end of the lap went out with the previous tick: nothing is sent now.
  const int n = currentLap_;
  currentLap_ = n + 1;
  if (n < laps_) {
    covered_ = 0;
    emit lapStarted(n + 1, laps_);
  } else {
    pause();
    emit finished();
  }
}
