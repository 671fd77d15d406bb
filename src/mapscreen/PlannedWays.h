#pragma once
// The ways a march can follow through the placed points, as planned: the
// road routes of the map service (driving, walking; each also back to the
// first point) and the straight line through the markers, plus which way and
// loop mode the person chose. Lengths in km. Widget-free.

#include "movement/MapHelper.h"

class PlannedWays {
 public:
  // The numbers are the page's (showLinesType): an imported GPX track is 4.
  enum class Way : int { None = 0, Driving = 1, Walking = 2, Straight = 3, Track = 4 };
  // The loop combo box's order and the page's (changeReType): "A-B,A-B"
  // runs each lap from the first point again, "A-B-A" comes back to it.
  enum class LoopMode : int { Repeat = 0, Loop = 1 };

  // The way chosen for the march (None until one is), and the loop mode.
  Way way() const { return way_; }
  void choose(Way way) { way_ = way; }
  LoopMode loopMode() const { return loopMode_; }
  void setLoopMode(LoopMode mode) { loopMode_ = mode; }

  // A road route as the map service answered it (Driving or Walking; other
  // ways are ignored).
  void setRoadPath(Way way, LoopMode mode, Path path);
  // The length of one lap: a road route's as the service gives it, the
  // straight line's as measured through the markers (other ways are ignored).
  void setLength(Way way, LoopMode mode, double km);

  // One lap of a planned way (driving, walking, straight) in the loop mode;
  // 0 for any other way.
  double lapLength(Way way, LoopMode mode) const;
  // The road route of Driving or Walking in the loop mode; nothing for others.
  Path roadPath(Way way, LoopMode mode) const;
  // Forgets the road routes' lengths (the paths stay until replaced).
  void clearRoadLengths();

 private:
  struct Road {
    Path path;
    double km = 0;
  };
  // The road of `way` in `mode`; none for a way without roads.
  Road* road(Way way, LoopMode mode);
  const Road* road(Way way, LoopMode mode) const;

  Way way_ = Way::None;
  LoopMode loopMode_ = LoopMode::Repeat;
  Road driving_[2], walking_[2];  // by loop mode
  double straightKm_[2] = {0, 0};
};
