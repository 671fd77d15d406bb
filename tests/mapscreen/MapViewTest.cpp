// The map screen offscreen, with a recording page; back ends are the real
// libimobiledevice against the virtual iPhone and the tool and adb stand-ins.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <limits>
#include <numbers>

#include "android/Task.h"
#include "common/RecordingWebPage.h"
#include "common/TestSupport.h"
#include "core/DeviceRegistry.h"
#include "core/UserData.h"
#include "core/DeviceModel.h"
#include "core/Localizer.h"
#include "core/MBInfoModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Settings.h"
#include "map/WebPage.h"
#include "mapscreen/MapView.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/PlacesController.h"
#include "mapscreen/SteeringController.h"
#include "tunnel/DeviceToolRunner.h"

namespace {

// Test helper that unwraps the result of fromValues without checking it, so it is only called with
// coordinates that are known to be accepted.
MapPoint point(double lat, double lng, const QString& address = QStringLiteral("somewhere")) {
  return MapPoint::fromValues(lat, lng, address).value();
}

// "addRoutPoint(LAT,LNG)" -> (LAT, LNG)
std::pair<double, double> routPoint(const QString& call) {
  const QString inner = call.mid(QStringLiteral("addRoutPoint(").size()).chopped(1);
  return {inner.section(',', 0, 0).toDouble(), inner.section(',', 1, 1).toDouble()};
}

// The map screen reads the four lists when it is made; each test starts with none.
struct NoStoredLists {
  // This runs in every test, because each fixture holds one NoStoredLists. A list left behind by
  // an earlier test would otherwise be loaded by the next map screen.
  NoStoredLists() {
    for (const char* name : {"history.json", "history_r.json", "favorite.json", "favorite_r.json"})
      QFile::remove(userdata::dataFolder() + "/" + name);
  }
};

// A phone for the map screen to send to: an Android phone behind the adb
// stand-in, or an iPhone that is not there at all.
struct RunDevice {
  // The type is cast to DeviceModel::Type without a check. The device is put into the shared
  // registry, so every part of the map screen that asks for the run device sees this one.
  explicit RunDevice(qint64 type, const QString& udid = QStringLiteral("R58M-MAP")) {
    auto d = std::make_shared<DeviceModel>();
    d->setType(static_cast<DeviceModel::Type>(type));
    d->setUdid(udid);
    d->setConnectType(DeviceModel::kUSB);
    d->setIosType(DeviceModel::kBefore17);
    DeviceRegistry::shared().setRunDevice(d);
  }
  // Clearing the registry on destruction stops the next test from inheriting this phone.
  ~RunDevice() { DeviceRegistry::shared().setRunDevice(nullptr); }
};

class MapViewTest : public testing::Test {
 protected:
  // The view draws through the recording page, so every call the map screen makes to its page ends
  // up in page.calls. The page must therefore be constructed before the view.
  MapViewTest() : view(&page) {}

  // One 10-metre walking segment due north from (10, 20).
  void tenMetrePath() {
    // This is about 9.0e-5 degrees. The tests compare against fractions of the path's own computed
    // distance, so the exact number of metres never enters an expectation.
    const double dLat = 10.0 / 111000.0;  // close enough; the fractions matter, not metres
    start = {10.0, 20.0};
    end = {10.0 + dLat, 20.0};
    view.places().setPoints({point(start.first, start.second, "A"), point(end.first, end.second, "B")});
    // The road path is built from the two points and stored for the Walking way in Repeat mode.
    // setLength records its length in kilometres, so 0.01 is the 10 m segment, and setSpeed then
    // applies the lengths.
    view.march().ways().setRoadPath(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat,
                                    MapHelper::shared().getLinesFromPoints(std::vector<GeoPoint>{
                                        {start.first, start.second}, {end.first, end.second}}));
    view.march().ways().setLength(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat, 0.01);
    view.march().setSpeed();
  }

  // Runs one march tick and returns the calls it made.
  QStringList tick() {
    // page.calls keeps growing across ticks. Slicing from the size it had before the tick returns
    // only what this one tick produced.
    const qsizetype before = page.calls.size();
    view.march().tick();
    return page.calls.mid(before);
  }

  // Members are built in declaration order. The stored lists are removed first, then the page is
  // built, and only after that is the view constructed, so the view reads no lists and has a live
  // page.
  NoStoredLists noLists;
  RecordingWebPage page;
  MapView view;
  std::pair<double, double> start, end;
};

TEST_F(MapViewTest, SliderRunsFromOneTo120KilometresAnHour) {
  // At the slider's starting speed of 1.0 m/s, a 12 km way takes 12000 s, which is 200 min, and
  // that is the text the driving label shows.
  view.march().ways().setLength(PlannedWays::Way::Driving, PlannedWays::LoopMode::Repeat, 12.0);
  view.march().setSpeed();
  EXPECT_DOUBLE_EQ(view.march().currentSpeed(), 1.0);
  EXPECT_FALSE(view.bottomView()->isHidden());
  EXPECT_EQ(view.speedLabel()->text(), "1.0 m/s, 3.6 km/h");
  EXPECT_EQ(view.drivingLabel()->text(), "12.0 km\n200.0 min");
  view.speedSlider()->setValue(100);
  // The top of the slider is 33.33 m/s. Multiplied by 3.6 that is 119.988 km/h, which the label
  // rounds to 120.0.
  EXPECT_DOUBLE_EQ(view.march().currentSpeed(), 33.33);
  EXPECT_EQ(view.speedLabel()->text(), "33.3 m/s, 120.0 km/h");
  EXPECT_EQ(view.walkingLabel()->text(), QString());  // a way without length keeps its label
}

TEST_F(MapViewTest, MarchRunsEachLapThenStops) {
  struct Case {
    int times;
  } cases[] = {{2}, {1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.times);
    // The fixture is shared by both cases, so the path is laid again for each one. Choosing
    // Walking afterwards restarts any march left over from the previous case.
    tenMetrePath();
    view.march().walkClick();
    EXPECT_EQ(page.calls.last(), "showFavoritHistory(false)");
    EXPECT_TRUE(page.calls.contains("showLinesType(2)"));
    view.stepper()->setValue(c.times);
    EXPECT_EQ(view.timesTextField()->text(), QString::number(c.times));
    view.march().routeClick();
    EXPECT_TRUE(view.march().isPlaying());
    EXPECT_EQ(view.playButtonImageName(), "pause1");
    EXPECT_EQ(view.cTimesLabel()->text(), QStringLiteral("1 / %1").arg(c.times));
    // The speed is taken as metres per tick. A 4 m step on a segment of about 10 m gives fractions
    // of about 0.4, 0.8 and then 1.0.
    view.march().player().setSpeed(4);  // read anew at every tick

    for (int lap = 1; lap <= c.times; ++lap) {
      SCOPED_TRACE(lap);
      // 4 m per tick along the segment, then its end.
      const double length = view.march().player().lines().front().distance;
      // The third tick would reach 12 m, which is past the segment. The point is held at its end,
      // which is why the last fraction is exactly 1.0.
      const double fractions[] = {4 / length, 8 / length, 1.0};
      for (double f : fractions) {
        const QStringList calls = tick();
        ASSERT_EQ(calls.size(), 1);
        auto [lat, lng] = routPoint(calls[0]);
        EXPECT_NEAR(lat, start.first + f * (end.first - start.first), 1e-12);
        EXPECT_DOUBLE_EQ(lng, 20.0);
        // The dispatch saw the same texts the page got.
        EXPECT_EQ(calls[0], QStringLiteral("addRoutPoint(%1,%2)")
                                .arg(view.lastPoint()->latText(), view.lastPoint()->lngText()));
      }
      // The comparison is exact: the end point is sent as it is, not interpolated.
      EXPECT_EQ(routPoint(page.calls.last()).first, end.first);  // the last point itself
      // The tick after the end makes no page call while laps remain; it only moves the lap counter
      // on. After the last lap the tick stops the march, shows the favourites and history again
      // and hides the progress view.
      const QStringList empty = tick();
      if (lap < c.times) {
        EXPECT_TRUE(empty.isEmpty());
        EXPECT_EQ(view.cTimesLabel()->text(), QStringLiteral("%1 / %2").arg(lap + 1).arg(c.times));
        EXPECT_TRUE(view.march().isPlaying());
      } else {
        EXPECT_EQ(empty, QStringList{"showFavoritHistory(true)"});
        EXPECT_FALSE(view.march().isPlaying());
        EXPECT_TRUE(view.routeProgressView()->isHidden());
        EXPECT_EQ(view.cTimesLabel()->text(), QStringLiteral("%1 / %1").arg(c.times));
      }
    }
  }
}

TEST_F(MapViewTest, StraightLoopClosesThePath) {
  // Three points give two legs. Loop mode adds a third leg from C back to A.
  view.places().setPoints({point(1, 1, "A"), point(1.001, 1, "B"), point(1.001, 1.001, "C")});
  // Each way keeps a separate length for each loop mode. The distance shown follows whichever mode
  // is chosen.
  view.march().ways().setLength(PlannedWays::Way::Straight, PlannedWays::LoopMode::Repeat, 0.2);
  view.march().ways().setLength(PlannedWays::Way::Straight, PlannedWays::LoopMode::Loop, 0.3);
  view.march().setSpeed();
  view.march().loopModeChosen(1);
  EXPECT_EQ(page.calls.last(), "changeReType(\"1\")");
  EXPECT_EQ(view.loopLabel()->text(), localized("loop_pattern_loop"));
  view.march().straightClick();
  EXPECT_DOUBLE_EQ(view.march().distance(), 0.3);
  EXPECT_EQ(view.legendLine()->lineColor(), QColor(0xCC, 0, 0));
  view.march().routeClick();
  // The closing leg ends at the first point, (1, 1).
  ASSERT_EQ(view.march().player().lines().size(), 3u);
  EXPECT_DOUBLE_EQ(view.march().player().lines().back().to->lat, 1);
  EXPECT_DOUBLE_EQ(view.march().player().lines().back().to->lng, 1);
  // The march keeps its path when the loop mode changes under it.
  view.march().loopModeChosen(0);
  EXPECT_EQ(view.march().player().lines().size(), 3u);
  EXPECT_DOUBLE_EQ(view.march().distance(), 0.2);
}

TEST_F(MapViewTest, PauseResumeRestartAndTeleportDuringAMarch) {
  RunDevice android(2);
  tenMetrePath();
  view.march().walkClick();
  view.march().routeClick();
  view.march().player().setSpeed(4);
  tick();
  // The march is paused after one 4 m tick.
  view.march().playClick();  // pause
  EXPECT_FALSE(view.march().isPlaying());
  EXPECT_EQ(view.playButtonImageName(), "play1");
  view.march().playClick();  // resume
  EXPECT_TRUE(view.march().isPlaying());
  // The first tick after resuming reaches 8 m. A pause neither loses the progress already made nor
  // skips ahead.
  EXPECT_NEAR(routPoint(tick()[0]).first,
              start.first + 8 / view.march().player().lines().front().distance * (end.first - start.first),
              1e-12);

  // A teleport sends its own point; the march goes on where it was.
  page.calls.clear();
  // A teleport sends only its own point and leaves the march running. The next tick would reach 12
  // m, so it is held at the end of the segment.
  view.places().addRoutePoint(point(48.8584, 2.2945, "Tower"));
  EXPECT_EQ(page.calls, QStringList{"addRoutPoint(48.8584,2.2945)"});
  EXPECT_EQ(view.lastPoint()->latText(), "48.8584");
  EXPECT_TRUE(view.march().isPlaying());
  EXPECT_EQ(routPoint(tick()[0]).first, end.first);

  // Choosing a way again starts over.
  view.march().walkClick();
  EXPECT_FALSE(view.march().isPlaying());
  EXPECT_DOUBLE_EQ(view.march().player().covered(), 0);
  EXPECT_EQ(view.stepper()->value(), 1);
  EXPECT_EQ(view.progressMarkerOrigin(), QPointF(2, 44));
}

TEST_F(MapViewTest, RenewDistanceNamesTheRouteAndTotals) {
  // The points carry the default address. The route label names them by their position instead:
  // 1-2-3.
  view.places().setPoints({point(1, 1), point(2, 2), point(3, 3)});
  view.march().ways().setLength(PlannedWays::Way::Straight, PlannedWays::LoopMode::Repeat, 1.2345);
  view.march().player().setSpeed(1.0);
  view.march().straightClick();
  view.stepper()->setValue(2);
  // The distance is 1.2345 km per lap times 2 laps, which is 2.469 km. It is shown as 2,469 m, and
  // at 1 m/s that takes 2469 s.
  EXPECT_EQ(view.routeDistanceLabel()->text(), "1-2-3 Distance: 2,469 m");
  EXPECT_DOUBLE_EQ(view.march().totalDuration(), 2469.0);
  EXPECT_EQ(view.routeTimeLabel()->text(), "Time: " + formatTime(2469.0));
  // With a single point left, renewDistance still names the route, starting with "1 ".
  view.places().setPoints({point(1, 1)});
  view.march().renewDistance();
  EXPECT_TRUE(view.routeDistanceLabel()->text().startsWith("1 "));
}

TEST_F(MapViewTest, MapJoystickNeedsAPositionThenMovesByDeadReckoning) {
  std::vector<MBInfoModel> messages;
  Observation watch(NotificationCenter::defaultCenter(), notification::kMessage,
                    [&](const Notification& n) { messages.push_back(n.object.value<MBInfoModel>()); });
  // The text is "angle,speed", with the angle in radians and the speed in km/h. Without a position
  // the joystick does not start. The page is told the speed is 0, and the user gets exactly one
  // message.
  view.steering().callbackMapMove("1.5,20");
  EXPECT_EQ(page.calls, QStringList{"setSpeedUI(0)"});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, 2);
  EXPECT_EQ(messages[0].title, localized("message_setloc_first"));
  EXPECT_EQ(messages[0].showTime, 2);
  EXPECT_FALSE(view.steering().joystickRunning());

  view.setLocation(*MapPoint::fromTexts("10.5", "20.5"));
  page.calls.clear();
  // An angle of 0 moves east, which raises the longitude and leaves the latitude unchanged.
  // Starting the joystick first sends the current position as an arrow point.
  view.steering().callbackMapMove("0,36");  // east at 36 km/h: 10 m per tick
  EXPECT_EQ(page.calls, QStringList{"addArrowPoint(\"10.5\",\"20.5\")"});
  EXPECT_TRUE(view.steering().joystickRunning());
  view.steering().stepJoystick();
  EXPECT_NEAR(view.lastPoint()->lat(), 10.5, 1e-9);
  EXPECT_GT(view.lastPoint()->lng(), 20.5);
  EXPECT_EQ(page.calls.last(), QStringLiteral("addArrowPoint(\"%1\",\"%2\")")
                                   .arg(view.lastPoint()->latText(), view.lastPoint()->lngText()));
  // Both a speed of zero and a negative speed stop a running joystick.
  for (const char* stop : {"0,0", "0,-3"}) {
    view.steering().callbackMapMove("0,36");
    view.steering().callbackMapMove(stop);
    EXPECT_FALSE(view.steering().joystickRunning()) << stop;
  }
}

TEST_F(MapViewTest, TeleportRecordsHistoryAndTellsTheUser) {
  RunDevice android(2);
  std::vector<MBInfoModel> messages;
  Observation watch(NotificationCenter::defaultCenter(), notification::kMessage,
                    [&](const Notification& n) { messages.push_back(n.object.value<MBInfoModel>()); });
  const QString file = userdata::dataFolder() + "/history.json";
  ASSERT_FALSE(QFile::exists(file));
  // The embedded quotes in the name must survive the trip through the JSON file unchanged.
  view.places().addRoutePoint(point(22.553291, 113.883081, "Quay \"7\""));
  // The list is written on the store's own thread.
  ASSERT_TRUE(processEventsUntil([&] { return QFile::exists(file); }, std::chrono::seconds(5)));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QJsonArray history = QJsonDocument::fromJson(f.readAll()).array();
  ASSERT_EQ(history.size(), 1);
  // The history keeps five decimals, so 22.553291 becomes 22.55329, while the remembered last
  // location keeps the full text "22.553291,113.883081".
  EXPECT_EQ(history[0]["gps"].toString(), "22.55329,113.88308");
  EXPECT_EQ(history[0]["name"].toString(), "Quay \"7\"");
  EXPECT_EQ(history[0]["address"].toArray().size(), 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, 1);
  EXPECT_EQ(messages[0].showTime, 3);
  EXPECT_EQ(userdata::lastLocation(), "22.553291,113.883081");
}

TEST_F(MapViewTest, FavouritePlacesAndRoutes) {
  view.places().setPoints({point(1, 2, "First"), point(3, 4, "Second")});
  // Index 2 is added twice but counts once. Index 3 lies outside the path and is ignored, and
  // index 0 is kept, which leaves two records. The record at position 1 is the one added by index
  // 0.
  view.places().favoritePoint(2, true);
  view.places().favoritePoint(2, true);
  view.places().favoritePoint(3, true);  // outside the path: ignored
  view.places().favoritePoint(0, true);
  ASSERT_EQ(view.places().records().favoritePoints().records().size(), 2);
  const QString newer = view.places().records().favoritePoints().records()[1].toMap()["guid"].toString();
  // Removing index 2 leaves only the record added by index 0. At least one of these calls left a
  // message box as a child of the view.
  view.places().favoritePoint(2, false);
  ASSERT_EQ(view.places().records().favoritePoints().records().size(), 1);
  EXPECT_EQ(view.places().records().favoritePoints().records()[0].toMap()["guid"].toString(), newer);
  EXPECT_FALSE(view.findChildren<QMessageBox*>().isEmpty());

  // favoriteAction toggles the route between favourite and not. The first call stores each point
  // as "lat,lng; " with five decimals, names the route after its first point and keeps every
  // point's name. The second call removes the route again.
  view.places().favoriteAction();
  ASSERT_EQ(view.places().records().favoriteRoutes().records().size(), 1);
  const QVariantMap route = view.places().records().favoriteRoutes().records()[0].toMap();
  EXPECT_EQ(route["gps"].toString(), "1.00000,2.00000; 3.00000,4.00000; ");
  EXPECT_EQ(route["name"].toString(), "First");
  EXPECT_EQ(route["address"].toStringList(), (QStringList{"First", "Second"}));
  EXPECT_EQ(view.favoriteImageName(), "win_favorite1");
  view.places().favoriteAction();
  EXPECT_TRUE(view.places().records().favoriteRoutes().records().isEmpty());
  EXPECT_EQ(view.favoriteImageName(), "win_favorite");

  view.places().setPoints({point(1, 2, "Only")});
  view.places().favoriteAction();  // one marker: nothing
  EXPECT_TRUE(view.places().records().favoriteRoutes().records().isEmpty());
}

TEST_F(MapViewTest, RecordListsAndStoredRecordsReachThePage) {
  view.places().records().historyPoints().save(GPSRecordModel("Old \"one\"", "1.00000,2.00000"));
  view.places().records().historyPoints().save(GPSRecordModel("New", "3.00000,4.00000"));
  page.calls.clear();
  // The second record saved appears first in the list sent to the page.
  view.places().showGPSRecord(view.places().records().historyPoints().getAll());
  // One call for the page of entries, newest first, every text quoted twice
  // over (once in the JSON, once in the call's literal).
  ASSERT_EQ(page.calls.size(), 2);
  EXPECT_EQ(page.calls[0], "clear_records()");
  ASSERT_TRUE(page.calls[1].startsWith("add_model_items(\"["));
  // Each quote is escaped once in the JSON and once more in the call's string literal. A quote
  // inside a name, escaped once already, therefore gains two more levels of escaping.
  const qsizetype newer = page.calls[1].indexOf("\\\"New\\\",\\\"3.00000,4.00000\\\"");
  const qsizetype older = page.calls[1].indexOf("\\\"Old \\\\\\\"one\\\\\\\"\\\"");
  // The match for "New" must come after the opening of the array, and the older record must come
  // after the newer one.
  EXPECT_GT(newer, 0) << page.calls[1].toStdString();
  EXPECT_GT(older, newer) << page.calls[1].toStdString();

  page.calls.clear();
  // The stored text may have a space after the comma. The marker is drawn with the texts exactly
  // as they were stored.
  view.places().viewRecord("48.85840, 2.29450", "Tower");
  ASSERT_EQ(view.places().points().size(), 1);
  EXPECT_EQ(page.calls, QStringList{"addMarker(48.85840,2.29450,1,true,0.000000,\"Tower\",false)"});
}

TEST_F(MapViewTest, AStoredPlaceGoesToThePhoneWithItsTextsAsStored) {
  RunDevice android(2, QStringLiteral("R58M-TEXTS"));
  const QString state = qEnvironmentVariable("FAKE_ADB_STATE");
  // The log is removed first so that a startservice line from an earlier test cannot satisfy the
  // wait below.
  QFile::remove(state + "/shell.log");
  view.places().viewRecord("48.85660, 2.35220", "Stored");
  page.calls.clear();
  view.places().confirmMarker(1);
  // The phone, the last point and the remembered position get "48.85660" as
  // it was stored; the page's plain-number call is as it always was.
  EXPECT_EQ(view.lastPoint()->latText(), "48.85660");
  EXPECT_EQ(view.lastPoint()->lngText(), "2.35220");
  EXPECT_EQ(userdata::lastLocation(), "48.85660,2.35220");
  // The phone and the last point receive "48.85660" as stored, while the page's call carries the
  // plain number 48.8566.
  EXPECT_EQ(page.calls, QStringList{"addRoutPoint(48.8566,2.3522)"});
  auto shell = [&] {
    QFile f(state + "/shell.log");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  };
  ASSERT_TRUE(processEventsUntil([&] { return shell().contains("startservice"); }, std::chrono::seconds(10)));
  const QString line = shell().split('\n').filter("startservice").last();
  EXPECT_TRUE(line.contains(" -e lon 2.35220 -e lat 48.85660 ")) << line.toStdString();
  // Closing the view ends the phone's shell before the next test starts.
  view.closeView();
}

TEST_F(MapViewTest, ClearAllAndCloseStopEverything) {
  tenMetrePath();
  view.march().walkClick();
  view.march().routeClick();
  view.setLocation(*MapPoint::fromTexts("1", "2"));
  view.steering().callbackMapMove("0,10");
  view.march().loopModeChosen(1);
  // clearAll stops the march, empties the path, hides the bottom view, resets the loop mode and
  // the combo box to Repeat, and sets the walking length back to zero.
  view.places().clearAll();
  EXPECT_FALSE(view.march().isPlaying());
  EXPECT_TRUE(view.places().points().isEmpty());
  EXPECT_TRUE(view.bottomView()->isHidden());
  EXPECT_EQ(view.march().ways().loopMode(), PlannedWays::LoopMode::Repeat);
  EXPECT_EQ(view.loopComboBox()->currentIndex(), 0);
  EXPECT_DOUBLE_EQ(view.march().ways().lapLength(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat),
                   0);
  EXPECT_EQ(page.calls.last(), "showFavoritHistory(true)");
  EXPECT_TRUE(view.steering().joystickRunning());  // the joystick is not part of the path

  // closeView stops both the joystick and the game, which clearAll leaves running.
  view.steering().beginGame();
  view.closeView();
  EXPECT_FALSE(view.steering().joystickRunning());
  EXPECT_FALSE(view.steering().gameRunning());
}

TEST_F(MapViewTest, APositionThatDidNotGoOutIsAWarningOncePerRunOfFailures) {
  // No phone with this identifier is attached, so every position sent to it fails.
  RunDevice absentIphone(1, QStringLiteral("00008101-00000000000AB5E7"));  // no such phone attached
  std::vector<MBInfoModel> messages;
  Observation watch(NotificationCenter::defaultCenter(), notification::kMessage,
                    [&](const Notification& n) { messages.push_back(n.object.value<MBInfoModel>()); });
  view.places().addRoutePoint(point(22.553291, 113.883081, "Quay"));
  view.places().addRoutePoint(point(22.6, 113.9, "Quay"));
  // The phone's worker answers on the main thread.
  EXPECT_FALSE(view.dispatch().finish(std::chrono::seconds(30)));
  processEventsUntil([&] { return !messages.empty(); });
  // After the first warning, events are processed for another 200 ms so that a late second warning
  // would be caught and counted.
  processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
  ASSERT_EQ(messages.size(), 1u);  // two failures in a row: one warning
  EXPECT_EQ(messages[0].type, 2);
  EXPECT_EQ(messages[0].title, localized("location_not_sent"));
  EXPECT_TRUE(messages[0].detail->contains(localized("location_phone_refused")))
      << messages[0].detail->toStdString();
  // A position that never reached the phone is neither recorded in the history nor drawn on the
  // page.
  EXPECT_FALSE(QFile::exists(userdata::dataFolder() + "/history.json"));
  EXPECT_TRUE(page.calls.filter("addRoutPoint").isEmpty());
}

// The last point is the dispatch's: a refused text leaves it as it was, and
// the map joystick's working position may step past a pole, where the
// dispatch refuses it, and the walk goes on from there.
TEST_F(MapViewTest, TheLastPointOutlivesARefusalAndTheJoystickWalksOnFromItsOwn) {
  RunDevice android(2);
  ASSERT_TRUE(view.setLocation(*MapPoint::fromTexts("89.99995", "3")));
  // A computed point at latitude 91 is refused. Both the view's last point and the dispatch's keep
  // the previous text.
  EXPECT_FALSE(view.setLocation(MapPoint::computed(91, 3)));
  EXPECT_EQ(view.lastPoint()->latText(), "89.99995");
  EXPECT_EQ(view.dispatch().lastPoint()->latText(), "89.99995");

  const auto walk = [&](double angle) {  // 36 km/h: 10 m a tick
    // The angle is written with 17 significant digits so that it reads back exactly.
    view.steering().callbackMapMove(QString::number(angle, 'g', 17) + ",36");
    view.steering().stepJoystick();
  };
  // An angle of -pi/2 moves north. A 10 m step is about 0.00009 degrees, so from 89.99995 the
  // working position lands past 90. The dispatch refuses to send it, so the remembered location
  // stays the same.
  walk(-std::numbers::pi / 2);  // north, past the pole
  EXPECT_GT(view.lastPoint()->lat(), 90.0);
  EXPECT_EQ(userdata::lastLocation(), "89.99995,3");  // not sent
  // South again, from the working position.
  walk(std::numbers::pi / 2);
  EXPECT_NEAR(view.lastPoint()->lat(), 89.99995, 1e-9);
  EXPECT_EQ(userdata::lastLocation(), view.lastPoint()->latText() + "," + view.lastPoint()->lngText());
  view.steering().stopJoystick();
}

TEST_F(MapViewTest, CoordinatesThatAreNotFiniteNumbersInRangeAreNeverSent) {
  RunDevice android(2);
  std::vector<MBInfoModel> messages;
  Observation watch(NotificationCenter::defaultCenter(), notification::kMessage,
                    [&](const Notification& n) { messages.push_back(n.object.value<MBInfoModel>()); });
  // Texts with trailing characters, overflowing exponents, infinities, values out of range,
  // leading spaces, empty texts and comma decimals must all be refused.
  const QStringList bad[] = {{"48.85837$(touch /sdcard/INJECTED)", "2.29448"},
                             {"48.8", "2e29448"},
                             {"inf", "2"},
                             {"nan", "2"},
                             {"91", "2"},
                             {"48.8", "-180.5"},
                             {" 48.8", "2"},
                             {"", "2"},
                             {"48,8", "2"}};
  const MapPoint good = *MapPoint::fromTexts("48.8", "2.29");
  for (const QStringList& c : bad) {
    messages.clear();
    // Texts like these never become a point: the page's are refused where
    // they come in ("callbackGameSet"), with the same warning.
    EXPECT_FALSE(MapPoint::validTexts(c[0], c[1])) << c.join(' ').toStdString();
    // Each rejected pair produces exactly one warning. Setting a good location after each one ends
    // the run of failures, so the next bad pair warns again.
    view.places().gameSet(c[0], c[1]);
    ASSERT_EQ(messages.size(), 1u) << c.join(' ').toStdString();
    EXPECT_TRUE(messages[0].detail->contains(localized("location_invalid")));
    EXPECT_TRUE(view.setLocation(good));  // ends the run of failures
  }
  // A computed point that is no position is refused by the dispatch.
  const MapPoint computed[] = {MapPoint::computed(91, 2), MapPoint::computed(48.8, -180.5),
                               MapPoint::computed(std::numeric_limits<double>::infinity(), 2),
                               MapPoint::computed(std::numeric_limits<double>::quiet_NaN(), 2)};
  for (const MapPoint& p : computed) {
    messages.clear();
    // Points built from doubles skip the text check, so the dispatch itself refuses them with
    // kBadInput.
    const Result<void> refused = view.dispatch().setLocation(p);
    ASSERT_FALSE(refused.ok()) << p.latText().toStdString();
    EXPECT_EQ(refused.failure().kind, Failure::Kind::kBadInput);
    EXPECT_EQ(refused.failure().detail, localized("location_invalid"));
    EXPECT_FALSE(view.setLocation(p));
    ASSERT_EQ(messages.size(), 1u) << p.latText().toStdString();
    EXPECT_TRUE(messages[0].detail->contains(localized("location_invalid")));
    EXPECT_TRUE(view.setLocation(good));  // ends the run of failures
  }
  EXPECT_NE(userdata::lastLocation(), "91,2");
  // A stored point that is no position is refused with the reason, never drawn.
  messages.clear();
  page.calls.clear();
  // Stored texts are checked before anything is drawn. Each broken record adds one warning and no
  // point.
  view.places().viewRecord("48.85837,2e29448", "Broken");
  view.places().viewRecord("48.85837$(touch /sdcard/INJECTED),2.29448", "Hostile");
  EXPECT_TRUE(page.calls.filter("addMarker").isEmpty());
  EXPECT_TRUE(view.places().points().isEmpty());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].detail, localized("location_invalid"));
  // jsNumber turns a text that is not a finite number into "0". For example, "2e29448" overflows
  // to infinity and so becomes "0".
  EXPECT_EQ(jsNumber("inf"), "0");
  EXPECT_EQ(jsNumber("2e29448"), "0");
  // The range limits -90, 180 and -180 are inclusive, and exponent notation such as 1e1 is
  // accepted.
  for (const QStringList& c : QList<QStringList>{{"-90", "180"}, {"0", "-180"}, {"1e1", "2.5"}})
    EXPECT_TRUE(MapPoint::validTexts(c[0], c[1])) << c.join(' ').toStdString();
}

TEST_F(MapViewTest, ClosingTheMapGivesAnAndroidPhoneItsRealPositionBack) {
  RunDevice android(2, QStringLiteral("R58M-CLOSE"));
  const QString state = qEnvironmentVariable("FAKE_ADB_STATE");
  // Old logs are removed so that only this test's commands and shell end are read.
  for (const char* file : {"/argv.log", "/shell.log", "/shell-ends.log"}) QFile::remove(state + file);
  ASSERT_TRUE(view.setLocation(*MapPoint::fromTexts("48.8584", "2.2945")));
  view.closeView();
  // The adb stand-in logs every line of the phone's kept shell. The stop goes
  // through the phone's worker after the set (or replaces it if the set had
  // not started yet): the last command is the stop type, and the shell is
  // ended with the map.
  auto read = [&](const char* file) {
    QFile f(state + file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  };
  ASSERT_TRUE(
      processEventsUntil([&] { return read("/shell-ends.log") == "end\n"; }, std::chrono::seconds(10)))
      << read("/shell.log").toStdString();
  const QStringList commands = read("/shell.log").split('\n', Qt::SkipEmptyParts).filter("startservice");
  ASSERT_FALSE(commands.isEmpty());
  // The stop type must be the last startservice command, whether it came after the set or took the
  // place of one that had not started.
  EXPECT_TRUE(commands.last().startsWith("am startservice -n " + QString::fromLatin1(Task::kLocationService) +
                                         " --ei type " + QString::number(companion::kTypeStop) + " "))
      << commands.last().toStdString();
  EXPECT_TRUE(read("/argv.log").startsWith("-s\x1fR58M-CLOSE\x1fshell\x1f-T\x1f\n"))
      << read("/argv.log").toStdString();
}

}  // namespace
