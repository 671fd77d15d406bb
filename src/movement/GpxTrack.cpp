// What a track is used for once read: the march's path, the shape to draw,
// the pace it was recorded at, and an import made ready for the map screen.
#include <QFileInfo>

#include <algorithm>

#include "movement/Gpx.h"

namespace gpx {

// True only for two or more points that all carry a time, with no time earlier than the one before
// it. Equal times pass, so a track recorded at one instant still returns true here and is turned
// away later by RecordedPace::of.
bool Track::hasTimes() const {
  if (points.size() < 2) return false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!points[i].timeMs) return false;
    if (i > 0 && *points[i].timeMs < *points[i - 1].timeMs) return false;
  }
  return true;
}

Path pathOf(const Track& track) {
  std::vector<GeoPoint> points;
  points.reserve(track.points.size());
  // Elevation and time are dropped; only latitude and longitude reach the map helper.
  for (const Point& p : track.points) points.push_back(GeoPoint{p.lat, p.lng});
  return MapHelper::shared().getLinesFromPoints(points);
}

namespace {

// Squared distance, in degrees, of p from the segment a-b.
double offset2(const Point& p, const Point& a, const Point& b) {
  const double dx = b.lng - a.lng, dy = b.lat - a.lat;
  const double len2 = dx * dx + dy * dy;
  // t is where p projects onto the line a-b, as a fraction of the segment. A segment of zero
  // length gives 0, so the distance is taken to a. Example: a=(0,0), b=(0,2) in lat/lng, p=(1,3):
  // dx=2, dy=0, t=1.5, clamped to 1, so the nearest point is b and the result is 1+1=2.
  double t = len2 > 0 ? ((p.lng - a.lng) * dx + (p.lat - a.lat) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double x = a.lng + t * dx - p.lng, y = a.lat + t * dy - p.lat;
  return x * x + y * y;
}

// Douglas-Peucker on an explicit stack (a recursion could be 100 000 deep);
// marks what it keeps, returns how many.
std::size_t keepShape(const std::vector<Point>& pts, double tolerance, std::vector<char>& keep) {
  const std::size_t n = pts.size();
  keep.assign(n, 0);
  // Only called from simplified, where n > maxPoints ≥ 2, so n is at least 3 and both ends exist.
  keep[0] = keep[n - 1] = 1;
  std::size_t kept = 2;
  const double tol2 = tolerance * tolerance;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n - 1}};
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    stack.pop_back();
    // A span with no interior point (b = a+1) leaves worst at -1, which is never above tol2, so
    // that span ends there.
    double worst = -1;
    std::size_t at = a;
    for (std::size_t i = a + 1; i < b; ++i) {
      const double d = offset2(pts[i], pts[a], pts[b]);
      if (d > worst) {
        worst = d;
        at = i;
      }
    }
    // Squared values are compared, so no square root is needed. Split spans share only their ends,
    // so each kept index is marked and counted once.
    if (worst > tol2) {
      keep[at] = 1;
      ++kept;
      stack.push_back({a, at});
      stack.push_back({at, b});
    }
  }
  return kept;
}

}  // namespace

std::vector<GeoPoint> simplified(const Track& track, std::size_t maxPoints) {
  const std::vector<Point>& pts = track.points;
  std::vector<GeoPoint> out;
  // Both ends are always kept, so fewer than 2 cannot be met.
  maxPoints = std::max<std::size_t>(maxPoints, 2);
  // Empty and one-point tracks are returned as they are.
  if (pts.size() <= maxPoints) {
    for (const Point& p : pts) out.push_back(GeoPoint{p.lat, p.lng});
    return out;
  }
  std::vector<char> keep;
  // About 10 cm first; each round doubles it until the shape fits.
  double tolerance = 1e-6;
  while (keepShape(pts, tolerance, keep) > maxPoints) tolerance *= 2;
  for (std::size_t i = 0; i < pts.size(); ++i)
    if (keep[i]) out.push_back(GeoPoint{pts[i].lat, pts[i].lng});
  return out;
}

std::optional<RecordedPace> RecordedPace::of(const Track& track, const Path& path) {
  // One path segment is needed for each pair of neighbouring points; otherwise the distances
  // cannot be matched to the times.
  if (!track.hasTimes() || path.size() + 1 != track.points.size()) return std::nullopt;
  RecordedPace pace;
  const qint64 start = *track.points.front().timeMs;
  double metres = 0;
  for (std::size_t i = 0; i < track.points.size(); ++i) {
    // Point i gets the sum of the first i segment lengths, and its seconds counted from the first
    // point.
    if (i > 0) metres += path[i - 1].distance;
    pace.seconds_.push_back(static_cast<double>(*track.points[i].timeMs - start) / 1000.0);
    pace.metres_.push_back(metres);
  }
  if (pace.duration() <= 0) return std::nullopt;  // all at one moment: no pace to follow
  return pace;
}

Import prepareImport(const QString& path, std::size_t drawnPoints) {
  // When reading fails, the lines, drawn shape and pace stay empty.
  Import prepared{readFile(path, QFileInfo(path).fileName()), {}, {}, std::nullopt, {}};
  if (!prepared.read.ok()) return prepared;
  const Track& track = prepared.track();
  prepared.lines = pathOf(track);
  Track loop = track;
  // The copy repeats the first point at the end, so loopLines also holds the leg back to the
  // start. Pace uses only the open lines.
  loop.points.push_back(track.points.front());
  prepared.loopLines = pathOf(loop);
  prepared.pace = RecordedPace::of(track, prepared.lines);
  prepared.drawn = simplified(track, drawnPoints);
  return prepared;
}

double RecordedPace::coveredAt(double seconds) const {
  if (seconds <= 0) return 0;
  if (seconds >= duration()) return length();
  // upper_bound gives the first time strictly greater, so s0 ≤ seconds < s1 and s1-s0 is never
  // zero. Example: times {0,10,20}, metres {0,50,80}, at 15 s: 50+30·5/10 = 65.
  const auto next = std::upper_bound(seconds_.begin(), seconds_.end(), seconds);
  const std::size_t i = static_cast<std::size_t>(next - seconds_.begin());
  const double s0 = seconds_[i - 1], s1 = seconds_[i];
  return metres_[i - 1] + (metres_[i] - metres_[i - 1]) * (seconds - s0) / (s1 - s0);
}

double RecordedPace::stepAt(double seconds, double covered) const {
  // Past the end, the result is the remainder plus 1 m, so the step stays positive even once
  // covered has reached length().
  if (seconds >= duration()) return std::max(0.0, length() - covered) + 1.0;
  return std::max(0.0, coveredAt(seconds) - covered);
}

}  // namespace gpx
