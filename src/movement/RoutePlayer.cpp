#include "movement/RoutePlayer.h"

RoutePlayer::RoutePlayer(QObject* parent) : QObject(parent) {
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &RoutePlayer::tick);
}

RoutePlayer::~RoutePlayer() = default;

void RoutePlayer::play(Path path) {
  lines_ = std::move(path);
  currentLap_ = 1;
  resume();
}

void RoutePlayer::resume() {
  // A march already running keeps the time of its next tick.
  if (timer_.isActive()) return;
  timer_.start();
}

void RoutePlayer::pause() {
  timer_.stop();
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
