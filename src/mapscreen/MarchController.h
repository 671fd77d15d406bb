#pragma once
// The march of the map screen: the speed chosen on the slider, the planned
// ways and the one chosen, the laps, the player that walks the way one step a
// second, and an imported GPX track as the way Track. It shows its figures on
// the screen's panels and sends each position through the screen. Main
// thread only.

#include <QObject>
#include <QString>

#include <optional>

#include "mapscreen/PlannedWays.h"
#include "movement/Gpx.h"
#include "movement/RoutePlayer.h"

class MapView;

// A GPX track imported for the march: drawn simplified on the page, marched
// at the slider's speed or, when chosen and every point has a time, at its
// recorded pace ("A-B,A-B" only).
struct ImportedTrack {
  gpx::Track track;  // no points: none imported
  QString name;
  Path lines, loopLines;
  double km = 0, loopKm = 0;
  std::optional<gpx::RecordedPace> pace;
};

class MarchController : public QObject {
  Q_OBJECT
 public:
  explicit MarchController(MapView& view);
  ~MarchController() override;

  // The planned ways through the markers (the map service's routes, the
  // straight line), the way and loop mode chosen, and the player that
  // marches along the chosen way: its path, laps, speed, covered distance.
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

  // ---- the bottom panel: speed, ways, loop mode -------------------------------
  // Routes are planned: the bottom panel shows, at the slowest speed.
  void setSpeed();
  void sliderValueChange();
  void walkClick() { chooseWay(PlannedWays::Way::Walking); }
  void driveClick() { chooseWay(PlannedWays::Way::Driving); }
  void straightClick() { chooseWay(PlannedWays::Way::Straight); }
  void chooseWay(PlannedWays::Way way);
  // The loop combo box: 0 "A-B,A-B", 1 "A-B-A".
  void loopModeChosen(int index);
  // The route's figures for the laps and speed chosen.
  void renewDistance();

  // ---- the top and progress panels --------------------------------------------
  void lapsChanged(int laps);
  void routeClick();
  void playClick();
  void stopClick();
  void topCloseClick();
  void pause();
  void resume();
  // One march tick, as the player's timer runs it.
  void tick() { player_.tick(); }
  // Back to no ways, no track, no panels' state: the march's part of the
  // page's "clear all".
  void reset();

  // ---- GPX tracks (MarchTrack.cpp) ---------------------------------------------
  // At most this many points of a track are drawn: enough for its shape at any
  // zoom a march is watched at, few enough that the page draws it at once.
  static constexpr std::size_t kDrawnPoints = 5000;
  // An imported track becomes the way Track. A file that cannot be used is
  // told with its name and line and changes nothing.
  bool importGpxFile(const QString& path);
  // The same with the file read and prepared already (gpx::prepareImport).
  bool importGpxFile(const QString& path, gpx::Import prepared);
  // Writes GPX 1.1: `which` 0 the current route (the imported track, else the
  // placed points), 1 the history routes, 3 the favourite routes. False, and
  // told, when there is nothing to write or the file cannot be written.
  bool exportGpx(const QString& path, int which);
  const ImportedTrack& track() const { return track_; }
  bool hasTrack() const { return !track_.track.points.empty(); }
  // The choice on the screen: march the track at its recorded pace.
  bool usesRecordedPace() const { return useRecordedPace_; }
  void setUseRecordedPace(bool use);

 private:
  void forgetTrack();
  // How far the next march tick goes: the slider's speed, or the recorded pace.
  double marchStep();
  // The march follows an imported track's recorded times.
  bool pacedByRecording() const;
  // The progress panel's figures with `covered` metres of the current lap done.
  void showMarchProgress(double covered);
  void showTopView();
  double wayLapLength(PlannedWays::Way way) const;
  // The player's reports, shown on the screen and sent.
  void marchPosition(double lat, double lng, double covered);
  void marchLapStarted(int lap, int laps);

  MapView& view_;
  PlannedWays ways_;
  RoutePlayer player_;
  double distance_ = 0;
  double totalDuration_ = 0;
  // The slider's range, m/s: from a slow walk to 120 km/h.
  static constexpr double kWalkingSpeed = 1.38;
  static constexpr double kMaxSpeed = 33.33;
  double minSpeed_ = 1.0;
  ImportedTrack track_;
  bool useRecordedPace_ = false;
  int trackSecond_ = 0;  // seconds into the lap, for the recorded pace
};
