#pragma once
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "core/MapPoint.h"

// A coordinate in decimal degrees.
struct GeoPoint {
  double lat = 0;
  double lng = 0;
};
using GeoPointRef = std::shared_ptr<const GeoPoint>;

// One straight segment of a path. Consecutive segments share their joint:
// the `to` of one is the very object that is the `from` of the next.
struct LineModel {
  GeoPointRef from;
  GeoPointRef to;
  double distance = 0;  // metres, from gps2m when the segment was made
};
using Path = std::vector<LineModel>;

// Where getLocation() arrived: a position and the distance now covered, or
// -1 as covered distance once the end of the path has been delivered.
struct PathPosition {
  double lat = 0;
  double lng = 0;
  double covered = 0;
};

// The movement arithmetic. Stateless; the constants are the shortened ones the
// march has always used (pi as 3.14159265, 111000 m per degree of latitude),
// so marches keep the exact positions and pace they had.
class MapHelper {
 public:
  static MapHelper& shared();

  // One segment per consecutive pair of points; empty for fewer than two.
  Path getLinesFromPoints(const std::vector<GeoPoint>& points) const;
  // Same, through map points in order.
  Path getLinesFromPoints(const QList<MapPoint>& points) const;

  // Haversine distance in metres on a 6378137 m sphere, rounded to 4 decimals.
  double gps2m(double lat1, double lng1, double lat2, double lng2) const;

  // The position `step` metres further than `covered` along `path`; none for an
  // empty path or a negative covered distance (the end was already delivered).
  std::optional<PathPosition> getLocation(const Path& path, double step, double covered) const;

  // The point `dt` metres from the segment's start, interpolated linearly in degrees.
  GeoPoint GetPointByLine(const LineModel& line, double dt) const;

  // One second of dead reckoning from a map point at `speed` km/h and heading
  // `angle` radians (0 east, pi/2 south: clockwise, screen sense).
  MapPoint getNextGps(const MapPoint& point, double speed, double angle) const;

 private:
  MapHelper() = default;
};

// The map screen's shared helpers.
// Geodesic distance between two map points in kilometres (WGS 84 ellipsoid).
double pointsDistance(const MapPoint& from, const MapPoint& to);
// Seconds as "HH:MM:SS" (hours may have more than two digits), truncated.
QString formatTime(double seconds);
// A map point as "lat,lng" with 5 decimals, e.g. "22.55329,113.88308": the
// location text the record lists store and match places by.
QString gpsFromDic(const MapPoint& point);
