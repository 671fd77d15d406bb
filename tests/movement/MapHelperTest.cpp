/*
 * Tests the shared MapHelper and the free coordinate functions beside it. gps2m gives spherical
 * metres with pi cut to 3.14159265, and getLinesFromPoints turns a point list into segments that
 * share their joint points. getLocation marches along such a path: it takes the path, a step in
 * metres and the distance covered so far, and returns a position whose covered value becomes -1
 * once the end has been passed. The remaining tests cover dead-reckoning steps from getNextGps,
 * ellipsoidal kilometres from pointsDistance, and time and coordinate texts that must not depend
 * on the locale.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>
#include <cmath>

#include "movement/MapHelper.h"

namespace {

const MapHelper& helper = MapHelper::shared();

// One degree along the equator: 6378137 * 3.14159265 / 180 = 111319.4907 after rounding, so any
// other value of pi would fail this case.
TEST(Gps2m, SphericalDistanceWithTheShortenedPi) {
  const struct {
    double lat1, lng1, lat2, lng2, expected;
  } cases[] = {
      {0, 0, 0, 1, 111319.4907},  // 6378137 * 3.14159265 / 180, rounded to 4 decimals
      {0, 0, 0, 0, 0},
      {22.55329, 113.88308, 22.55329, 113.88308, 0},
      {0, 1, 0, 0, 111319.4907},  // symmetric
  };
  // Covers a zero distance and the swapped order of the first case.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(helper.gps2m(c.lat1, c.lng1, c.lat2, c.lng2), c.expected);
  // Always four decimals at most.
  const double d = helper.gps2m(48.8566, 2.3522, 51.5074, -0.1278);
  // The result must be a whole number of ten-thousandths; Paris to London comes out near 344 km.
  EXPECT_DOUBLE_EQ(d, std::round(d * 10000) / 10000);
  EXPECT_NEAR(d, 343923, 500);
}

TEST(GetLinesFromPoints, SegmentsShareTheirJointPoints) {
  // Fewer than two points give no segment at all.
  EXPECT_TRUE(helper.getLinesFromPoints(std::vector<GeoPoint>{}).empty());
  EXPECT_TRUE(helper.getLinesFromPoints(std::vector<GeoPoint>{{1, 2}}).empty());

  const Path path = helper.getLinesFromPoints(std::vector<GeoPoint>{{0, 0}, {0, 1}, {1, 1}});
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[0].to.get(), path[1].from.get());  // the same object
  EXPECT_DOUBLE_EQ(path[0].distance, 111319.4907);
  EXPECT_DOUBLE_EQ(path[1].distance, helper.gps2m(0, 1, 1, 1));
}

TEST(GetLinesFromPoints, MapPointsReadFromNumbersOrTexts) {
  QList<MapPoint> points;
  // Numbers and numeric texts are both accepted; the "bad" entry with a null longitude yields no
  // point, leaving three points and two segments.
  for (const auto& [lat, lng] :
       {std::pair<QVariant, QVariant>{"0", "0"}, {0.0, 1.0}, {"bad", QVariant()}, {QString("0.5"), 1}}) {
    if (auto p = MapPoint::fromValues(lat, lng)) points << *p;
  }
  const Path path = helper.getLinesFromPoints(points);
  ASSERT_EQ(path.size(), 2u);  // the malformed entry is refused
  EXPECT_DOUBLE_EQ(path[0].distance, 111319.4907);
  EXPECT_DOUBLE_EQ(path[1].to->lat, 0.5);
}

TEST(GetLocation, WalksATenMetreSegmentInStepsOfFour) {
  // Due north from the equator: 10 m of the haversine sphere.
  const double tenMetres = 10.0 / (6378137.0 * 3.14159265 / 180);
  const Path path = helper.getLinesFromPoints(std::vector<GeoPoint>{{0, 0}, {tenMetres, 0}});
  ASSERT_EQ(path.size(), 1u);
  ASSERT_NEAR(path[0].distance, 10.0, 1e-4);
  const double len = path[0].distance;

  const struct {
    double covered;
    double latFraction;  // of the segment
    double newCovered;
  } steps[] = {{0, 4 / len, 4}, {4, 8 / len, 8}, {8, 1, -1}};
  for (const auto& s : steps) {
    const auto pos = helper.getLocation(path, 4, s.covered);
    ASSERT_TRUE(pos) << s.covered;
    EXPECT_NEAR(pos->lat, tenMetres * s.latFraction, 1e-12) << s.covered;
    EXPECT_DOUBLE_EQ(pos->lng, 0);
    EXPECT_DOUBLE_EQ(pos->covered, s.newCovered);
  }
  // A covered value of -1 means the march is over: no position.
  EXPECT_FALSE(helper.getLocation(path, 4, -1));
  EXPECT_FALSE(helper.getLocation({}, 4, 0));
}

TEST(GetLocation, ExactEndFirstKeepsTheDistanceThenSignalsTheEnd) {
  const Path path = helper.getLinesFromPoints(std::vector<GeoPoint>{{0, 0}, {0, 1}, {0, 2}});
  const double total = path[0].distance + path[1].distance;
  // A step that lands exactly on the end returns the end with the full total, not -1; only the
  // following call reports -1.
  const auto atEnd = helper.getLocation(path, path[1].distance, path[0].distance);
  ASSERT_TRUE(atEnd);
  EXPECT_DOUBLE_EQ(atEnd->lng, 2);
  EXPECT_DOUBLE_EQ(atEnd->covered, total);
  const auto after = helper.getLocation(path, 1, atEnd->covered);
  ASSERT_TRUE(after);
  EXPECT_DOUBLE_EQ(after->lng, 2);
  EXPECT_DOUBLE_EQ(after->covered, -1);
  // A joint belongs to the earlier segment, at its end.
  const auto joint = helper.getLocation(path, path[0].distance, 0);
  EXPECT_DOUBLE_EQ(joint->lng, 1);
}

TEST(GetLocation, ZeroLengthSegmentsAreSkipped) {
  // The first segment has length 0; dividing by it would give NaN, so the position must come from
  // the second segment.
  const Path path = helper.getLinesFromPoints(std::vector<GeoPoint>{{0, 0}, {0, 0}, {0, 1}});
  const auto pos = helper.getLocation(path, 1, 0);
  ASSERT_TRUE(pos);
  EXPECT_FALSE(std::isnan(pos->lat));
  EXPECT_GT(pos->lng, 0);
}

TEST(GetNextGps, DeadReckoningHeadings) {
  const MapPoint origin = *MapPoint::fromTexts("0", "0");
  const MapPoint still = helper.getNextGps(*MapPoint::fromTexts("22.5", "113.9"), 0, 1.0);
  EXPECT_DOUBLE_EQ(still.lat(), 22.5);
  EXPECT_DOUBLE_EQ(still.lng(), 113.9);
  EXPECT_EQ(still.latText(), "22.5");  // the shortest text of the computed number

  // Speed is in km/h and one call moves one second: 3.6 km/h is 1 m; heading 0 is east, and 111320
  // m make one degree of longitude at the equator.
  const MapPoint east = helper.getNextGps(origin, 3.6, 0);  // one metre per second
  EXPECT_NEAR(east.lng(), 1 / 111320.0, 1e-15);
  EXPECT_NEAR(east.lat(), 0, 1e-12);
  EXPECT_EQ(east.lngText().toDouble(), east.lng());

  // A heading of +pi/2 moves south, -pi/2 north, with 111000 m per degree of latitude; 36 km/h
  // gives 10 m.
  const MapPoint south = helper.getNextGps(origin, 36, 1.570796325);  // +pi/2: south
  EXPECT_NEAR(south.lat(), -10 / 111000.0, 1e-12);
  const MapPoint north = helper.getNextGps(origin, 36, -1.570796325);
  EXPECT_NEAR(north.lat(), 10 / 111000.0, 1e-12);

  // Longitude degrees shrink with the cosine of the old latitude.
  const MapPoint at60 = helper.getNextGps(*MapPoint::fromValues(60.0, 0.0), 3.6, 0);
  // cos 60° is 0.5, so 1 m east is about 2 / 111320 degrees there.
  EXPECT_NEAR(at60.lng(), 1 / (std::cos(60 * 0.0174532925) * 111320.0), 1e-15);
}

TEST(PointsDistance, GeodesicOnTheEllipsoidInKilometres) {
  auto p = [](double lat, double lng) { return MapPoint::fromValues(lat, lng).value(); };
  const struct {
    MapPoint a, b;
    double km, tolerance;
  } cases[] = {
      {p(0, 0), p(0, 1), 111.31949079327357, 1e-9},  // along the equator: a * pi / 180
      {p(0, 0), p(1, 0), 110.574388557, 1e-6},       // one degree of meridian
      {p(48.8566, 2.3522), p(48.8566, 2.3522), 0, 0},
      {p(-37.95103342, 144.42486789), p(-37.65282114, 143.92649554), 54.972271,
       1e-6},  // Vincenty's test line
  };
  for (const auto& c : cases) EXPECT_NEAR(pointsDistance(c.a, c.b), c.km, c.tolerance);
  // Texts read by their value; nearly antipodal points still give a finite distance.
  EXPECT_NEAR(pointsDistance(*MapPoint::fromTexts("0", "0"), p(0, 1)), 111.3194908, 1e-6);
  // Almost antipodal points, about half the earth's circumference apart, must still give a finite
  // number.
  const double far = pointsDistance(p(0, 0), p(0.5, 179.7));
  EXPECT_TRUE(std::isfinite(far));
  EXPECT_NEAR(far, 20000, 50);
}

TEST(FormatTime, HoursMinutesSeconds) {
  const struct {
    double seconds;
    const char* expected;
  } cases[] = {{3725.9, "01:02:05"},
               {0, "00:00:00"},
               {360000, "100:00:00"},
               {59.999, "00:00:59"},
               {86399, "23:59:59"}};
  for (const auto& c : cases) EXPECT_EQ(formatTime(c.seconds), c.expected) << c.seconds;
  EXPECT_EQ(formatTime(1e12), formatTime(2147483647));  // clamped, not undefined
}

TEST(GpsFromDic, FiveDecimalsWhateverTheLocale) {
  // German uses a decimal comma; gpsFromDic must still write points, five decimals and a comma
  // only between latitude and longitude.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locales-all missing";
  QLocale::setDefault(QLocale(QLocale::German));
  EXPECT_EQ(gpsFromDic(*MapPoint::fromValues(22.55329, 113.88308)), "22.55329,113.88308");
  EXPECT_EQ(gpsFromDic(*MapPoint::fromValues("48.8566", -0.1)), "48.85660,-0.10000");
  EXPECT_EQ(formatTime(3725.9), "01:02:05");
  // Puts back the C locale so later tests see the usual number formats.
  std::setlocale(LC_ALL, "C");
  QLocale::setDefault(QLocale::c());
}

}  // namespace
