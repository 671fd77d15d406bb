// The map page bridge and the map service, native side: a recording page and
// the HTTP stand-in playing the map service on the loopback address.

#include <QJsonObject>
#include <QMessageBox>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "common/HttpPeer.h"
#include "common/RecordingWebPage.h"
#include "common/TestSupport.h"
#include "core/UserData.h"
#include "core/Localizer.h"
#include "core/MBInfoModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "mapscreen/MapView.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/PlacesController.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

// Unwraps the result of MapPoint::fromValues, so the test data must always be a valid position.
MapPoint point(double lat, double lng, const QString& address) {
  return MapPoint::fromValues(lat, lng, address).value();
}

// Two markers along the parallel 1° N whose distance by the screen's own
// measure (pointsDistance) is the least one of at least `km`: the second
// marker's longitude is found by halving, down to neighbouring doubles.
QList<MapPoint> pathOfLength(double km) {
  // Halving keeps this rule: the distance at lo is below km and the distance at hi is at least km.
  // Returning hi gives the least longitude that reaches km.
  const MapPoint from = MapPoint::computed(1.0, 1.0);
  double lo = 1.0, hi = 4.0;  // less than km at lo (0), at least km at hi (about 333 km)
  for (;;) {
    const double mid = lo + (hi - lo) / 2;
    // Once lo and hi are neighbouring doubles, mid rounds to one of them. Without this exit the
    // loop would never end.
    if (mid <= lo || mid >= hi) break;  // neighbours
    (pointsDistance(from, MapPoint::computed(1.0, mid)) < km ? lo : hi) = mid;
  }
  return {from, MapPoint::computed(1.0, hi)};
}

class MapBridgeTest : public testing::Test {
 protected:
  MapBridgeTest() : peer(scratchDir() + "/http.log") {}
  // The ASSERT in SetUp stops the test if the HTTP peer did not start. The key "testkey" set here
  // is the one that appears in every expected request query.
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    useScenario("geo");
    qputenv("TROVELA_MAP_API_KEY", "testkey");
    view = std::make_unique<MapView>(&page);
  }
  void useScenario(const char* scenario) {
    // The scenario name becomes the first path segment under the peer's base, for example
    // "geo-nowalk", which is how the peer chooses its answers.
    qputenv("TROVELA_MAP_API_BASE", (peer.base() + scenario + "/REST/v1/").toUtf8());
  }
  void post(const QString& name, const QVariant& body) { page.post(name, body); }
  void click(double lat, double lng, int markIndex) {
    post("callbackPointClick", QVariantMap{{"lat", lat}, {"lng", lng}, {"markIndex", markIndex}});
  }
  // The map-service requests so far: "path?query" without the base.
  QStringList mapRequests() const {
    QStringList out;
    for (const QJsonObject& r : peer.requests()) {
      const QString path = r["path"].toString();
      out << path.mid(path.indexOf("/REST/v1/") + 9);
    }
    return out;
  }
  // Waits up to 10 seconds for at least n calls with the prefix.
  bool waitForCalls(const QString& prefix, int n) {
    return processEventsUntil([&] { return page.callsStartingWith(prefix).size() >= n; },
                              std::chrono::seconds(10));
  }

  HttpPeer peer;
  RecordingWebPage page;
  std::unique_ptr<MapView> view;
};

// A second view on its own page, made after the last location is stored, so the loaded URL can be
// checked alone.
TEST_F(MapBridgeTest, LoadsThePageWithLanguageCultureAndLastPosition) {
  userdata::setLastLocation("48.8566,2.3522");
  RecordingWebPage other;
  MapView second(&other);
  ASSERT_EQ(other.loaded.size(), 1);
  const QUrl address = other.loaded[0];
  EXPECT_TRUE(address.isLocalFile());
  EXPECT_TRUE(address.path().endsWith("/maphtml/index.html"));
  const QUrlQuery query(address);
  EXPECT_EQ(query.queryItemValue("l"), localized("lag"));
  EXPECT_EQ(query.queryItemValue("culture"), localized("culture"));
  EXPECT_EQ(query.queryItemValue("gps"), "48.8566,2.3522");
  // gps must be the last query item, with its comma left unencoded even in the fully encoded form.
  EXPECT_TRUE(address.toString(QUrl::FullyEncoded).endsWith("&gps=48.8566,2.3522"));
  EXPECT_EQ(MapView::messageNames().size(), 21);
}

TEST_F(MapBridgeTest, ClicksPlaceMarkersAndTheirAddressesArrive) {
  click(48.8566, 2.3522, 1);
  // The addMarker fields are latitude and longitude with 5 decimals, the marker index, a flag, the
  // distance with 6 decimals and the address. The address stays "unknow" until the lookup answers.
  EXPECT_EQ(page.calls.last(), "addMarker(48.85660,2.35220,1,true,0.000000,\"unknow\",false)");
  // A second click before the first address arrives: each answer keeps its own marker.
  const double lat2 = 48.8566 + 1.5 / 111.2;  // about 1.5 km north
  click(lat2, 2.3522, 2);
  EXPECT_NEAR(view->places().marksDistance(), 1.5, 0.01);
  // With two markers, a Repeat lap is the straight distance and a Loop lap adds the way back, so
  // it is twice that.
  EXPECT_DOUBLE_EQ(view->march().ways().lapLength(PlannedWays::Way::Straight, PlannedWays::LoopMode::Repeat),
                   view->places().marksDistance());
  EXPECT_DOUBLE_EQ(view->march().ways().lapLength(PlannedWays::Way::Straight, PlannedWays::LoopMode::Loop),
                   2 * view->places().marksDistance());
  EXPECT_TRUE(page.calls.last().startsWith(QString("addMarker(%1,2.35220,2,true,").arg(lat2, 0, 'f', 5)));
  ASSERT_TRUE(waitForCalls("addMarkerAddress(", 2));
  const QStringList requests = mapRequests();
  EXPECT_TRUE(
      requests.contains("Locations/48.85660,2.35220?culture=" + localized("culture") + "&key=testkey"));
  // The two address answers can arrive in either order, so they are sorted before comparing.
  QStringList labels = page.callsStartingWith("addMarkerAddress(");
  labels.sort();
  EXPECT_EQ(labels,
            (QStringList{"addMarkerAddress(1,\"Street at 48.85660,2.35220\")",
                         QString("addMarkerAddress(2,\"Street at %1,2.35220\")").arg(lat2, 0, 'f', 5)}));
  EXPECT_EQ(view->places().points()[0].address(), "Street at 48.85660,2.35220");

  // A new path starts at markIndex 1.
  click(1, 2, 1);
  EXPECT_EQ(view->places().points().size(), 1);
}

TEST_F(MapBridgeTest, UndoAndInvalidNumbersChangeOnlyWhatTheyShould) {
  // Three markers, so the valid 1-based indexes are 1 to 3. 0, -1 and 4 are outside that range,
  // and the rest are not ints at all.
  view->places().setPoints({point(1.0, 1.0, "A"), point(1.01, 1.0, "B"), point(1.02, 1.0, "C")});
  // Numbers far outside int (undefined behaviour to convert) and non-numbers too.
  for (const QVariant& bad : {QVariant(0), QVariant(-1), QVariant(4), QVariant("x"), QVariant("1e10"),
                              QVariant("-1e300"), QVariant("nan"), QVariant("inf"), QVariant(1e10)}) {
    page.calls.clear();
    for (const char* name : {"callbackUndo", "callbackConfirm", "callbackShowMarkerDone"}) post(name, bad);
    // callbackFavorite takes "index,flag", so the bad value goes in its index position.
    post("callbackFavorite", bad.toString() + ",true");
    post("callbackSelectAddress", bad);
    EXPECT_EQ(page.calls, QStringList()) << bad.toString().toStdString();
    EXPECT_EQ(view->places().points().size(), 3);
  }
  EXPECT_TRUE(view->places().records().favoritePoints().records().isEmpty());
  // Undoing index 1 removes "A". The page is cleared and redrawn with "B" as marker 1 at distance
  // 0, and "C" as marker 2 at the running distance.
  post("callbackUndo", "1");
  EXPECT_EQ(page.calls,
            (QStringList{"clearAll()", "addMarker(1.01000,1.00000,1,false,0.000000,\"B\",false)",
                         "addMarker(1.02000,1.00000,2,false," +
                             QString::number(view->places().marksDistance(), 'f', 6) + ",\"C\",false)"}));
  // 0.01° of latitude is about 1.11 km.
  EXPECT_NEAR(view->places().marksDistance(), 1.11, 0.01);
  // Marker 2 is now "C", and its stored address is sent without a lookup.
  post("callbackShowMarkerDone", 2);
  EXPECT_EQ(page.calls.last(), "addMarkerAddress(2,\"C\")");
}

// The chain is driving, walking, then driving and walking again with a third waypoint back at the
// start for the loop.
TEST_F(MapBridgeTest, RoutesArePlannedInAChainOfFour) {
  view->places().setPoints({point(48.8566, 2.3522, "A"), point(48.86, 2.34, "B")});
  post("callbackRoute", 0);
  ASSERT_TRUE(processEventsUntil([&] { return view->bottomView()->isVisibleTo(view.get()); },
                                 std::chrono::seconds(10)));
  const QStringList requests = mapRequests();
  ASSERT_EQ(requests.size(), 4);
  const QString common =
      "?key=testkey&avoid=minimizeTolls&distanceUnit=km&optmz=distance&ra=routePath,excludeItinerary"
      "&wp.0=48.856600,2.352200&wp.1=48.860000,2.340000";
  EXPECT_EQ(requests, (QStringList{"Routes/driving" + common, "Routes/walking" + common,
                                   "Routes/driving" + common + "&wp.2=48.856600,2.352200",
                                   "Routes/walking" + common + "&wp.2=48.856600,2.352200"}));
  EXPECT_EQ(page.callsStartingWith("addLines(").size(), 4);
  // The float pairs show 48.8566 as 48.856602, because addLines formats single-precision values.
  EXPECT_EQ(page.callsStartingWith("addLines(")[1],
            "addLines(\"48.856602,2.352200;48.860001,2.340000;\",true,0)");
  EXPECT_DOUBLE_EQ(view->march().ways().lapLength(PlannedWays::Way::Driving, PlannedWays::LoopMode::Repeat),
                   1.5);
  EXPECT_DOUBLE_EQ(view->march().ways().lapLength(PlannedWays::Way::Walking, PlannedWays::LoopMode::Loop),
                   3.0);
  EXPECT_EQ(view->march().ways().roadPath(PlannedWays::Way::Walking, PlannedWays::LoopMode::Loop).size(), 2u);
  // A current speed of 1.0 is taken as the sign that setSpeed ran.
  EXPECT_DOUBLE_EQ(view->march().currentSpeed(), 1.0);  // setSpeed ran
}

TEST_F(MapBridgeTest, AnUnusableWalkingAnswerEndsTheChain) {
  useScenario("geo-nowalk");
  view->places().setPoints({point(1.0, 1.0, "A"), point(1.001, 1.0, "B")});
  post("callbackRoute", 0);
  // The walking answer from "geo-nowalk" cannot be used, so the chain should stop after two
  // requests.
  ASSERT_TRUE(processEventsUntil([&] { return mapRequests().size() >= 2; }, std::chrono::seconds(10)));
  // An extra half second lets any third request arrive if one were sent.
  processEventsUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(mapRequests().size(), 2);
  EXPECT_DOUBLE_EQ(view->march().ways().lapLength(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat),
                   0);
  EXPECT_TRUE(
      view->march().ways().roadPath(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat).empty());
  EXPECT_TRUE(view->bottomView()->isHidden());
}

TEST_F(MapBridgeTest, FarPathsAreRefusedWithoutARequest) {
  struct Case {
    double km;
    bool planned;
  } cases[] = {{200.0, true}, {200.001, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.km);
    const int before = static_cast<int>(peer.requests().size());
    view->places().setPoints(pathOfLength(c.km));
    // pathOfLength picks the longitude by the same distance measure, so an exact match is
    // required.
    ASSERT_EQ(view->places().marksDistance(), c.km);
    // Counts the boxes before posting, so the refusal's new box can be told apart from boxes made
    // in earlier cases.
    const int alerts = static_cast<int>(view->findChildren<QMessageBox*>().size());
    post("callbackRoute", 0);
    if (c.planned) {
      // The whole chain of four, so nothing of it is still on its way below.
      EXPECT_TRUE(
          processEventsUntil([&] { return peer.requests().size() >= before + 4; }, std::chrono::seconds(10)));
      // Lets late answers settle so they do not land in the next case's counts.
      processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    } else {
      processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
      EXPECT_EQ(peer.requests().size(), before);
      auto boxes = view->findChildren<QMessageBox*>();
      ASSERT_EQ(boxes.size(), alerts + 1);
      EXPECT_EQ(boxes.last()->text(), localized("message_faraway"));
    }
  }
}

TEST_F(MapBridgeTest, SearchSendsEncodedWordsAndEscapedResults) {
  // A two-letter search sends no request at all.
  post("callbackSearchAddress", "Ri");  // too short
  processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(peer.requests().isEmpty());
  post("callbackSearchAddress", "Rue de Rivoli");
  ASSERT_TRUE(waitForCalls("add_search_result(", 2));
  EXPECT_EQ(mapRequests().last(),
            "Locations?key=testkey&q=Rue%20de%20Rivoli&culture=" + localized("culture"));
  // The apostrophe is escaped as \' inside the single-quoted page call. The marker that
  // callbackSelectAddress places carries it unescaped.
  EXPECT_EQ(page.callsStartingWith("add_search_result("),
            (QStringList{"add_search_result('Main Square IDF France','0')",
                         "add_search_result('L\\'Rue de Rivoli IDF France','1')"}));
  post("callbackSelectAddress", 1);
  EXPECT_EQ(page.calls.last(), "addMarker(48.86000,2.34000,1,true,0.000000,\"L'Rue de Rivoli\",false)");

  // Words with a placeholder in them come back verbatim, in their own result.
  page.calls.clear();
  post("callbackSearchAddress", "Rue %1 x");
  ASSERT_TRUE(waitForCalls("add_search_result(", 2));
  const QStringList withPlaceholder = page.callsStartingWith("add_search_result(");
  EXPECT_TRUE(withPlaceholder[1].contains("L\\'Rue %1 x") && withPlaceholder[1].endsWith("','1')"))
      << withPlaceholder[1].toStdString();

  page.calls.clear();
  // "nothing" gets an empty answer, which clears the results and sends no add_search_result.
  post("callbackSearchAddress", "nothing");
  ASSERT_TRUE(
      processEventsUntil([&] { return view->places().searchResults().empty(); }, std::chrono::seconds(10)));
  processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(page.callsStartingWith("add_search_result("), QStringList());
}

TEST_F(MapBridgeTest, RecordListsDeleteViewCopyAndLastPoint) {
  view->places().records().historyRoutes().save([] {
    // Points are stored as a "lat,lng; " list, with one address per point.
    GPSRecordModel r("First", "1.00000,2.00000; 1.00100,2.00000; ");
    r.setAddress({"First", "Second"});
    return r;
  }());
  view->places().records().favoritePoints().save(GPSRecordModel("Fav", "3.00000,4.00000"));
  post("callbackGetHistoryR", 0);
  // Asking for history routes sets the record type to 1 and sends the list in a single
  // add_model_items call.
  EXPECT_EQ(view->places().currentGPSRecordType(), 1);
  ASSERT_EQ(page.callsStartingWith("add_model_items(").size(), 1);
  EXPECT_TRUE(page.callsStartingWith("add_model_items(")[0].contains("First"));

  page.calls.clear();
  const QString guid = view->places().records().historyRoutes().records()[0].toMap()["guid"].toString();
  // Viewing a record replaces the markers with its points and addresses, ends with autoZoom and
  // also starts route planning.
  post("callbackViewRecords", guid);
  ASSERT_EQ(view->places().points().size(), 2);
  EXPECT_EQ(view->places().points()[1].address(), "Second");
  EXPECT_EQ(page.calls.last(), "autoZoom()");
  EXPECT_TRUE(page.calls.contains("clearAll()"));
  ASSERT_TRUE(processEventsUntil([&] { return !mapRequests().isEmpty(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(mapRequests().first().startsWith("Routes/driving"));

  post("callbackGetFavorite", 0);
  page.calls.clear();
  // An unknown guid leaves no markers and sends no autoZoom.
  post("callbackViewRecords", "no-such-guid");
  EXPECT_TRUE(view->places().points().isEmpty());
  EXPECT_FALSE(page.calls.contains("autoZoom()"));
  // The guids are comma-separated. "other" matches nothing, and the favourite alone is deleted.
  post("callbackDeleteRecords",
       view->places().records().favoritePoints().records()[0].toMap()["guid"].toString() + ",other");
  EXPECT_TRUE(view->places().records().favoritePoints().records().isEmpty());
  EXPECT_EQ(page.calls.last(), "clear_records()");

  page.calls.clear();
  // With no location set yet, showing the last point sends nothing.
  post("callbackShowLastPoint", 0);
  EXPECT_TRUE(page.calls.isEmpty());
  view->setLocation(*MapPoint::fromTexts("5.5", "6.5"));
  post("callbackShowLastPoint", 0);
  EXPECT_EQ(page.calls, QStringList{"addArrowPoint(\"5.5\",\"6.5\")"});
  post("callbackGameSet", "48.1,2.2");
  EXPECT_EQ(view->lastPoint()->latText(), "48.1");
  EXPECT_EQ(view->lastPoint()->lngText(), "2.2");

  std::vector<MBInfoModel> messages;
  Observation watch(NotificationCenter::defaultCenter(), notification::kMessage,
                    [&](const Notification& n) { messages.push_back(n.object.value<MBInfoModel>()); });
  // Copying puts the text on the clipboard and posts one message notification, with type 1 and a
  // showTime of 2.
  post("callbackCopyGps", "48.85660,2.35220");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "48.85660,2.35220");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, localized("copied_gps"));
  EXPECT_EQ(messages[0].type, 1);
  EXPECT_EQ(messages[0].showTime, 2);
}

TEST_F(MapBridgeTest, AddLinesUsesSinglePrecisionPairs) {
  // A type of 1 sends the flag as true and stores the pairs as the walking Repeat road path.
  view->places().addLines({QVariantList{1.5, 2.25}, QVariantList{1.75, 2.5}}, 1);
  EXPECT_EQ(page.calls.last(), "addLines(\"1.500000,2.250000;1.750000,2.500000;\",true,0)");
  EXPECT_EQ(view->march().ways().roadPath(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat).size(),
            1u);
  // Any other type, here 7, sends false.
  view->places().addLines(QVariantList{QVariant(QVariantList{1.5, 2.25})}, 7);
  EXPECT_EQ(page.calls.last(), "addLines(\"1.500000,2.250000;\",false,0)");
  // Points of an answer that are no position reach neither the page nor the march.
  view->places().addLines({QVariantList{1e300, 2.0}, QVariantList{1.5, 2.25}, QVariantList{"nan", "1"},
                           QVariantList{1.75, 2.5}, QVariantList{95.0, 2.0}},
                          1);
  EXPECT_EQ(page.calls.last(), "addLines(\"1.500000,2.250000;1.750000,2.500000;\",true,0)");
  EXPECT_EQ(view->march().ways().roadPath(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat).size(),
            1u);
}

}  // namespace
