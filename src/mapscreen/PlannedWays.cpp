/*
 * Stores each way's planned length and road path per loop mode, picking the slot through two
 * helpers: index turns the mode into 0 or 1, and road gives the driving or walking entry or null.
 * Every setter and getter goes through road, so Straight keeps only a length in straightKm_, while
 * None and Track are skipped on set and read back as 0 or an empty path.
 */
#include "mapscreen/PlannedWays.h"

namespace {
// Repeat is slot 0; every other mode, that is Loop, is slot 1.
int index(PlannedWays::LoopMode mode) {
  return mode == PlannedWays::LoopMode::Repeat ? 0 : 1;
}
}  // namespace

// The non-const overload reuses the const lookup; the cast only drops a const that this non-const
// object never had.
PlannedWays::Road* PlannedWays::road(Way way, LoopMode mode) {
  return const_cast<Road*>(static_cast<const PlannedWays*>(this)->road(way, mode));
}

const PlannedWays::Road* PlannedWays::road(Way way, LoopMode mode) const {
  switch (way) {
    case Way::Driving: return &driving_[index(mode)];
    case Way::Walking: return &walking_[index(mode)];
    default: return nullptr;
  }
}

void PlannedWays::setRoadPath(Way way, LoopMode mode, Path path) {
  if (Road* r = road(way, mode)) r->path = std::move(path);
}

void PlannedWays::setLength(Way way, LoopMode mode, double km) {
  if (way == Way::Straight)
    straightKm_[index(mode)] = km;
  else if (Road* r = road(way, mode))
    r->km = km;
}

double PlannedWays::lapLength(Way way, LoopMode mode) const {
  if (way == Way::Straight) return straightKm_[index(mode)];
  const Road* r = road(way, mode);
  return r ? r->km : 0;
}

Path PlannedWays::roadPath(Way way, LoopMode mode) const {
  const Road* r = road(way, mode);
  return r ? r->path : Path{};
}

void PlannedWays::clearRoadLengths() {
  // Only the four road lengths are zeroed; the straight lengths stay.
  for (Road* r : {&driving_[0], &driving_[1], &walking_[0], &walking_[1]}) r->km = 0;
}
