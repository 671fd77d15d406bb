// GPX files read and written: real-world shaped files made for these tests
// (tests/movement/fixtures/gpx), the refusals with the line they name, and the
// round trip through the writer.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>

#include <cmath>

#include "common/TestSupport.h"
#include "movement/Gpx.h"

namespace {

QString fixturePath(const QString& name) {
  return sourcePath(QStringLiteral("tests/movement/fixtures/gpx/") + name);
}

qint64 utcMs(const char* iso) {
  return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

TEST(GpxRead, UsableFiles) {
  struct Case {
    const char* file;
    std::vector<QString> names;            // per track, in the file's order
    std::vector<std::size_t> pointCounts;  // per track
    gpx::Track::Kind firstKind;
    bool firstHasTimes;
  } cases[] = {
      // Two segments joined, the waypoint next to the track left aside, the
      // extension and the point of another vocabulary skipped, "&amp;" read.
      {"track-segments.gpx", {QStringLiteral("Seine & Louvre")}, {4}, gpx::Track::Kind::Track, true},
      // GPX 1.0 routes, one without a name.
      {"route-1.0.gpx", {QStringLiteral("To the coast"), QString()}, {3, 2}, gpx::Track::Kind::Route, false},
      // Only waypoints: they are the way, named after the file.
      {"waypoints-only.gpx", {QStringLiteral("Cafés")}, {3}, gpx::Track::Kind::Waypoints, false},
      // A point without time: the track is usable, not at its recorded pace.
      {"missing-times.gpx", {QStringLiteral("Edited")}, {3}, gpx::Track::Kind::Track, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const gpx::ReadResult r =
        gpx::readFile(fixturePath(QString::fromLatin1(c.file)), QString::fromLatin1(c.file));
    ASSERT_TRUE(r.ok()) << r.failure().detail.toStdString();
    ASSERT_EQ(r.value().size(), c.names.size());
    for (std::size_t i = 0; i < r.value().size(); ++i) {
      EXPECT_EQ(r.value()[i].name, c.names[i]);
      EXPECT_EQ(r.value()[i].points.size(), c.pointCounts[i]);
    }
    EXPECT_EQ(r.value()[0].kind, c.firstKind);
    EXPECT_EQ(r.value()[0].hasTimes(), c.firstHasTimes);
  }
}

TEST(GpxRead, PointsKeepCoordinatesElevationAndTime) {
  const gpx::ReadResult r = gpx::readFile(fixturePath(QStringLiteral("track-segments.gpx")));
  ASSERT_TRUE(r.ok());
  const auto& pts = r.value().at(0).points;
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_DOUBLE_EQ(pts[0].lat, 48.858);
  EXPECT_DOUBLE_EQ(pts[0].lng, 2.2945);
  EXPECT_DOUBLE_EQ(pts[0].ele.value_or(-1), 35.2);
  EXPECT_EQ(pts[0].timeMs, utcMs("2024-05-01T07:00:00Z"));
  EXPECT_EQ(pts[2].timeMs, utcMs("2024-05-01T07:00:20.500Z"));
  EXPECT_FALSE(pts[2].ele.has_value());
  EXPECT_DOUBLE_EQ(pts[3].lat, 48.8583);  // spaces around the attribute's number
}

TEST(GpxRead, TimesReadTheSameOnTheQuickAndTheGeneralPath) {
  // The quick path takes "...Z" with any fraction; offsets and odd forms go
  // through the general parser; both give the same moments.
  const struct {
    const char* text;
    const char* iso;  // what it means, for the general parser
  } cases[] = {
      {"2024-05-01T07:00:00Z", "2024-05-01T07:00:00Z"},
      {"1999-12-31T23:59:59.5Z", "1999-12-31T23:59:59.500Z"},
      {"2024-02-29T12:00:00.123456Z", "2024-02-29T12:00:00.123Z"},
      {"1969-07-20T20:17:40Z", "1969-07-20T20:17:40Z"},
      {"2024-05-01T09:00:00+02:00", "2024-05-01T07:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const QByteArray doc = QByteArray("<gpx><wpt lat='1' lon='2'><time>") + c.text + "</time></wpt></gpx>";
    const gpx::ReadResult r = gpx::read(doc);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()[0].points[0].timeMs, utcMs(c.iso));
  }
  // A time that is no time leaves the point without one.
  const gpx::ReadResult odd =
      gpx::read("<gpx><wpt lat='1' lon='2'><time>2024-13-01T07:00:00Z</time></wpt></gpx>");
  ASSERT_TRUE(odd.ok());
  EXPECT_FALSE(odd.value()[0].points[0].timeMs.has_value());
}

TEST(GpxRead, TimesWithoutZoneAreUtcWhateverTheMachinesZone) {
  ScopedEnv tz("TZ", "America/New_York");
  const QByteArray doc =
      "<gpx xmlns='http://www.topografix.com/GPX/1/1'><trk><trkseg>"
      "<trkpt lat='1' lon='1'><time>2024-05-01T07:00:00</time></trkpt>"
      "<trkpt lat='1' lon='1.001'><time>2024-05-01T07:00:05</time></trkpt></trkseg></trk></gpx>";
  const gpx::ReadResult r = gpx::read(doc);
  ASSERT_TRUE(r.ok()) << r.failure().detail.toStdString();
  EXPECT_EQ(r.value()[0].points[0].timeMs, utcMs("2024-05-01T07:00:00Z"));
}

TEST(GpxRead, BadFilesAreRefusedNamingTheFileAndLine) {
  struct Case {
    const char* file;
    qint64 line;       // 0: not at one place
    const char* says;  // part of the message
  } cases[] = {
      {"xml-bomb.gpx", 2, "declares a document type (DTD)"},  // where it begins
      {"external-entity.gpx", 2, "declares a document type (DTD)"},
      {"out-of-range.gpx", 5, "lat=\"95.5\" lon=\"7\" is not a position"},
      {"not-a-number.gpx", 6, "lat=\"nan\" lon=\"7\" is not a position"},
      {"truncated.gpx", 6, "ends in the middle"},
      {"no-points.gpx", 0, "holds no usable points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString name = QString::fromLatin1(c.file);
    const gpx::ReadResult r = gpx::readFile(fixturePath(name), name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().kind, Failure::Kind::kBadInput);
    // The line (or none) is the one the message names.
    const QString message = r.failure().detail;
    EXPECT_TRUE(message.startsWith(c.line ? QStringLiteral("%1, line %2: ").arg(name).arg(c.line)
                                          : name + QStringLiteral(": ")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.says))) << message.toStdString();
  }
}

TEST(GpxRead, OtherDocumentsAndOddInput) {
  struct Case {
    QByteArray bytes;
    const char* says;
  } cases[] = {
      {"<html><body>not a track</body></html>", "not a GPX file (its first element is <html>)"},
      {"", "not a GPX file"},
      {"<gpx><trk><trkseg><trkpt lat='1'/></trkseg></trk></gpx>", "<trkpt> without lat and lon"},
      {"<gpx><trk><trk></trk></trk></gpx>", "inside another track"},
      {"<gpx><trk><name>&nbsp;</name></trk></gpx>", "nbsp"},
      {"<gpx><wpt lat='1' lon='1'></gpx>", "line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.toStdString());
    const gpx::ReadResult r = gpx::read(c.bytes, QStringLiteral("x.gpx"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.failure().detail.startsWith(QStringLiteral("x.gpx"))) << r.failure().detail.toStdString();
    EXPECT_TRUE(r.failure().detail.contains(QString::fromUtf8(c.says))) << r.failure().detail.toStdString();
  }
}

TEST(GpxRead, WithoutAFileNameTheMessageSaysOnlyWhereAndWhy) {
  const gpx::ReadResult cut = gpx::read("<gpx><wpt lat='1' lon='1'></gpx>");
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.failure().detail.startsWith(QStringLiteral("line 1: ")))
      << cut.failure().detail.toStdString();
  const gpx::ReadResult empty = gpx::read("<gpx></gpx>");
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.failure().detail.startsWith(QStringLiteral("the file holds no usable points")))
      << empty.failure().detail.toStdString();
}

TEST(GpxRead, AFileTooLargeIsRefusedBeforeItIsRead) {
  const QString path = scratchDir() + QStringLiteral("/huge.gpx");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_TRUE(file.resize(gpx::kMaxFileBytes + 1));  // sparse: nothing really written
  file.close();
  const gpx::ReadResult r = gpx::readFile(path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, Failure::Kind::kBadInput);
  EXPECT_TRUE(r.failure().detail.contains(QStringLiteral("larger than 256 MB")))
      << r.failure().detail.toStdString();

  // Without a name of its own, the file is named by its path as given.
  const QString none = scratchDir() + QStringLiteral("/none.gpx");
  const gpx::ReadResult missing = gpx::readFile(none);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure().kind, Failure::Kind::kMissing);
  EXPECT_TRUE(missing.failure().detail.startsWith(none + QStringLiteral(": the file cannot be opened")));
}

TEST(GpxWrite, RoundTripKeepsNamesPointsElevationAndTimes) {
  gpx::Track run;
  run.name = QStringLiteral("Quai <de> la \"Tournelle\" & 'Pont'\x01");
  run.points = {{48.85, 2.35, 35.25, utcMs("2024-05-01T07:00:00.250Z")},
                {48.850001234567891, 2.350000987654321, std::nullopt, utcMs("2024-05-01T07:00:10Z")},
                {-33.9, 151.2, -2.5, std::nullopt}};
  gpx::Track unnamed;
  unnamed.points = {{0, 0, std::nullopt, std::nullopt}, {0.1, -179.999999, std::nullopt, std::nullopt}};

  const QByteArray written = gpx::write({run, unnamed});
  EXPECT_TRUE(written.contains("version=\"1.1\""));
  EXPECT_TRUE(written.contains("xmlns=\"http://www.topografix.com/GPX/1/1\""));
  const gpx::ReadResult back = gpx::read(written);
  ASSERT_TRUE(back.ok()) << back.failure().detail.toStdString() << written.toStdString();
  ASSERT_EQ(back.value().size(), 2u);
  // The control character cannot stand in XML; everything else is kept.
  EXPECT_EQ(back.value()[0].name, QStringLiteral("Quai <de> la \"Tournelle\" & 'Pont'"));
  EXPECT_EQ(back.value()[1].name, QString());
  for (std::size_t t = 0; t < 2; ++t) {
    const auto& original = t == 0 ? run.points : unnamed.points;
    const auto& read = back.value()[t].points;
    ASSERT_EQ(read.size(), original.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].lat, original[i].lat);  // exactly: shortest round-trip decimals
      EXPECT_EQ(read[i].lng, original[i].lng);
      EXPECT_EQ(read[i].ele, original[i].ele);
      EXPECT_EQ(read[i].timeMs, original[i].timeMs);
    }
  }
}

TEST(GpxWrite, StoredRouteRecordsBecomeNamedTracks) {
  const QVariantList records = {
      QVariantMap{{"name", "Home to work"}, {"gps", "22.55329,113.88308; 22.56000,113.89000; "}},
      QVariantMap{{"name", "One bad point"}, {"gps", "1.00000,2.00000; 2e29448,5; 1.10000,2.10000; "}},
      QVariantMap{{"name", "A single place"}, {"gps", "1.00000,2.00000"}},
  };
  const auto tracks = gpx::tracksFromRecords(records);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].name, QStringLiteral("Home to work"));
  EXPECT_EQ(tracks[0].points.size(), 2u);
  EXPECT_DOUBLE_EQ(tracks[0].points[1].lng, 113.89);
  EXPECT_EQ(tracks[1].points.size(), 2u);

  const gpx::ReadResult back = gpx::read(gpx::write(tracks));
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back.value().size(), 2u);
  EXPECT_EQ(back.value()[1].name, QStringLiteral("One bad point"));
}

TEST(GpxShape, SimplifiedKeepsCornersAndEndsWithinTheBound) {
  // An L: 1000 points east, then 1000 north, with a tiny jitter.
  gpx::Track track;
  for (int i = 0; i < 1000; ++i) track.points.push_back({0.0 + (i % 2) * 1e-8, i * 1e-4, {}, {}});
  for (int i = 0; i < 1000; ++i) track.points.push_back({i * 1e-4, 0.1 + (i % 2) * 1e-8, {}, {}});
  const auto shape = gpx::simplified(track, 100);
  ASSERT_GE(shape.size(), 3u);
  EXPECT_LE(shape.size(), 100u);
  EXPECT_DOUBLE_EQ(shape.front().lng, 0.0);
  EXPECT_DOUBLE_EQ(shape.back().lat, 999 * 1e-4);
  const bool corner = std::any_of(shape.begin(), shape.end(), [](const GeoPoint& p) {
    return std::abs(p.lng - 0.0999) < 2e-4 && std::abs(p.lat) < 1e-6;
  });
  EXPECT_TRUE(corner);
  EXPECT_EQ(gpx::simplified(track, 5000).size(), track.points.size());  // small enough already
}

TEST(GpxPace, RecordedPaceFollowsTheTimesAndEndsTheLap) {
  const gpx::ReadResult r = gpx::readFile(fixturePath(QStringLiteral("track-segments.gpx")));
  ASSERT_TRUE(r.ok());
  const gpx::Track& track = r.value()[0];
  const Path path = gpx::pathOf(track);
  ASSERT_EQ(path.size(), 3u);
  const auto pace = gpx::RecordedPace::of(track, path);
  ASSERT_TRUE(pace.has_value());
  EXPECT_DOUBLE_EQ(pace->duration(), 30.0);
  EXPECT_DOUBLE_EQ(pace->coveredAt(10), path[0].distance);
  EXPECT_DOUBLE_EQ(pace->coveredAt(5), path[0].distance / 2);
  // 20.5 s is the third point; 15.25 s is halfway from the second to it.
  EXPECT_NEAR(pace->coveredAt(15.25), path[0].distance + path[1].distance / 2, 1e-9);
  EXPECT_DOUBLE_EQ(pace->coveredAt(99), pace->length());

  // Marching at that pace: ticks of one second go where the recording was,
  // the last tick delivers the end point and the next one ends the lap.
  const MapHelper& helper = MapHelper::shared();
  double covered = 0;
  int ticks = 0;
  std::optional<PathPosition> last;
  for (int second = 1; second < 100; ++second) {
    const auto at = helper.getLocation(path, pace->stepAt(second, covered), covered);
    if (!at) break;
    ++ticks;
    last = at;
    if (at->covered >= 0) {
      EXPECT_NEAR(at->covered, pace->coveredAt(second), 1e-9) << second;
    }
    covered = at->covered;
  }
  EXPECT_EQ(ticks, 30);
  ASSERT_TRUE(last.has_value());
  EXPECT_DOUBLE_EQ(last->lat, 48.8583);
  EXPECT_DOUBLE_EQ(last->lng, 2.296);

  gpx::Track untimed = track;
  untimed.points[1].timeMs.reset();
  EXPECT_FALSE(gpx::RecordedPace::of(untimed, path).has_value());
  gpx::Track backwards = track;
  std::swap(backwards.points[0].timeMs, backwards.points[1].timeMs);
  EXPECT_FALSE(gpx::RecordedPace::of(backwards, path).has_value());
}

}  // namespace
