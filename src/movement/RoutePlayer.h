#pragma once
// The march without its screen: a path followed lap after lap, one position a
// second, at a speed that is read anew at every tick. It knows no widget and
// no page; it tells each position, each new lap and the end through its
// signals, and whoever shows the march listens. Main thread only.

#include <QObject>
#include <QTimer>

#include <functional>

#include "movement/MapHelper.h"

class RoutePlayer : public QObject {
  Q_OBJECT
 public:
  // Metres the next tick goes, given the metres covered in the lap so far.
  // Unset, the player goes speed() metres a tick.
  using Step = std::function<double(double covered)>;

  explicit RoutePlayer(QObject* parent = nullptr);
  ~RoutePlayer() override;

  // Follows `path` from lap 1, from where the covered distance stands (a new
  // choice of way puts it back to the start with rewind()). The first tick
  // comes one second later.
  void play(Path path);
  // Stops the ticks; resume() goes on from the covered distance.
  void pause();
  void resume();
  // One tick: the next position of the lap, or, after the lap's end was
  // sent, the next lap or the end of the march.
  void tick();

  bool isPlaying() const { return timer_.isActive(); }
  const Path& lines() const { return lines_; }
  // Laps to run; changing it during a march changes when it ends.
  int laps() const { return laps_; }
  void setLaps(int laps) { laps_ = laps; }
  // The lap being run, from 1.
  int currentLap() const { return currentLap_; }
  // Metres covered in the lap; -1 once the lap's end was sent.
  double covered() const { return covered_; }
  void rewind() { covered_ = 0; }
  void seek(double covered) { covered_ = covered; }
  // Metres a second.
  double speed() const { return speed_; }
  void setSpeed(double metresPerSecond) { speed_ = metresPerSecond; }
  void setStep(Step step) { step_ = std::move(step); }

 signals:
  // A position of the march; `covered` as covered() (-1 at the lap's end).
  void position(double lat, double lng, double covered);
  // Lap `lap` of `laps` starts at the next tick.
  void lapStarted(int lap, int laps);
  // The last lap is done; the ticks have stopped.
  void finished();

 private:
  Path lines_;
  int laps_ = 1;
  int currentLap_ = 1;
  double covered_ = 0;
  double speed_ = 1.0;
  Step step_;
  QTimer timer_;  // one second; running while the march plays
};
