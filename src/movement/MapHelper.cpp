/*
 * Turns lists of points into straight segments tagged with their haversine length in metres, then
 * walks a covered distance along those segments to find a position. getLinesFromPoints measures
 * each segment with gps2m, and getLocation later subtracts those stored lengths until the
 * remaining distance falls inside one segment, which GetPointByLine interpolates. getNextGps
 * advances a point by one second of travel. The shared instance holds no state, and the free
 * functions format distances, times and coordinates for the map screen.
 */
#include "movement/MapHelper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/Format.h"
#include "movement/Geodesic.h"

namespace {
// The shortened constants, exactly as they enter the formulas.
constexpr double kPi = 3.14159265;
constexpr double kHalfPi = 1.570796325;
constexpr double kDegToRad = 0.0174532925;
constexpr double kEarthRadius = 6378137.0;
constexpr double kMetresPerDegreeLat = 111000.0;
constexpr double kMetresPerDegreeLngAtEquator = 111320.0;
}  // namespace

MapHelper& MapHelper::shared() {
  static MapHelper instance;
  return instance;
}

Path MapHelper::getLinesFromPoints(const std::vector<GeoPoint>& points) const {
  Path lines;
  if (points.size() < 2) return lines;
  lines.reserve(points.size() - 1);
  // Each new point becomes the next segment's `from`, so every joint is a single shared object.
  GeoPointRef previous = std::make_shared<const GeoPoint>(points[0]);
  for (std::size_t i = 1; i < points.size(); ++i) {
    auto current = std::make_shared<const GeoPoint>(points[i]);
    lines.push_back(
        LineModel{previous, current, gps2m(previous->lat, previous->lng, current->lat, current->lng)});
    previous = std::move(current);
  }
  return lines;
}

Path MapHelper::getLinesFromPoints(const QList<MapPoint>& points) const {
  std::vector<GeoPoint> pairs;
  pairs.reserve(static_cast<std::size_t>(points.size()));
  for (const MapPoint& p : points) pairs.push_back(GeoPoint{p.lat(), p.lng()});
  return getLinesFromPoints(pairs);
}

double MapHelper::gps2m(double lat1, double lng1, double lat2, double lng2) const {
  const double rlat1 = lat1 * kPi / 180;
  const double rlat2 = lat2 * kPi / 180;
  const double a = rlat1 - rlat2;
  const double b = (lng1 - lng2) * kPi / 180;
  double s = 2 * std::asin(std::sqrt(std::pow(std::sin(a / 2), 2) +
                                     std::cos(rlat1) * std::cos(rlat2) * std::pow(std::sin(b / 2), 2)));
  s = s * kEarthRadius;
  // Keeps four decimals, so 1000.123456 m becomes 1000.1235.
  return std::round(s * 10000) / 10000;  // std::round takes halves away from zero
}

std::optional<PathPosition> MapHelper::getLocation(const Path& path, double step, double covered) const {
  if (path.empty() || covered < 0) return std::nullopt;
  // Example: segments of 100 m and 50 m, covered 120, step 10. Here d is 130, which is 30 after
  // the first segment, so the point lies 30 m into the second and 130 is returned as the new
  // covered distance.
  double d = covered + step;
  const double total = d;
  for (const LineModel& line : path) {
    if (line.distance >= d) {
      const GeoPoint p = GetPointByLine(line, d);
      return PathPosition{p.lat, p.lng, total};
    }
    d -= line.distance;
  }
  // Past the end: deliver the end point once; -1 makes the next call return none.
  const GeoPoint& end = *path.back().to;
  return PathPosition{end.lat, end.lng, -1};
}

GeoPoint MapHelper::GetPointByLine(const LineModel& line, double dt) const {
  // A zero-length segment is never asked for by getLocation (d > 0 skips it);
  // guard anyway so a direct call cannot produce NaN.
  const double r = line.distance != 0 ? dt / line.distance : 0;
  return GeoPoint{line.from->lat + (line.to->lat - line.from->lat) * r,
                  line.from->lng + (line.to->lng - line.from->lng) * r};
}

MapPoint MapHelper::getNextGps(const MapPoint& point, double speed, double angle) const {
  const double lat = point.lat();
  const double lng = point.lng();
  // Converts km/h to metres travelled in one second, so 36 km/h gives 10 m.
  const double m = speed / 3.6;
  // Shifting by pi/2 makes angle 0 give cos 0 and sin 1, which moves only east. Angle pi/2 gives
  // cos -1, so latitude falls, which moves south.
  const double a = angle + kHalfPi;
  const double newLat = lat + m * std::cos(a) / kMetresPerDegreeLat;
  // A degree of longitude narrows with cos(lat), so the same metres cover more degrees away from
  // the equator.
  const double newLng = lng + m * std::sin(a) / (std::cos(lat * kDegToRad) * kMetresPerDegreeLngAtEquator);
  return MapPoint::computed(newLat, newLng);
}

double pointsDistance(const MapPoint& from, const MapPoint& to) {
  return geodesicDistance(from.lat(), from.lng(), to.lat(), to.lng()) / 1000.0;
}

QString formatTime(double seconds) {
  // Truncate toward zero into 32 bits; clamp first, a cast of an out-of-range
  // double is undefined.
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  const std::int32_t t =
      std::isnan(seconds) ? 0 : static_cast<std::int32_t>(std::clamp(std::trunc(seconds), lo, hi));
  // Example: 3725.9 s truncates to 3725, which gives 1 hour, 2 minutes and 5 seconds, written
  // "01:02:05".
  const std::int32_t hours = t / 3600;
  const std::int32_t minutes = (t - hours * 3600) / 60;
  const std::int32_t secs = t % 60;
  return cformat("%02d:%02d:%02d", hours, minutes, secs);
}

QString gpsFromDic(const MapPoint& point) {
  return cformat("%.5f,%.5f", point.lat(), point.lng());
}
