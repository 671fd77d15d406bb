// Search and routes through the open map services (Nominatim and OSRM shapes),
// played by the HTTP stand-in; the map screen sees the same answers as with
// the other provider.

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "common/HttpPeer.h"
#include "common/RecordingWebPage.h"
#include "common/TestSupport.h"
#include "core/Localizer.h"
#include "map/OsmService.h"
#include "mapscreen/MapView.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/PlacesController.h"

namespace {

// Fixture for the tests below. Each test gets an HTTP peer logging to the scratch folder, service
// URLs pointing at that peer, a cleared request session, and a MapView on a recording page whose
// script calls the tests read back.
class OsmTest : public testing::Test {
 protected:
  OsmTest() : peer(scratchDir() + "/http.log") {}
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    useScenario("osm");
    // An empty key and no provider setting select "osm", as the first case of the provider test
    // shows. This makes the map use the peer's open-service answers.
    qputenv("TROVELA_MAP_API_KEY", "");
    qunsetenv("TROVELA_MAP_PROVIDER");
    // Clears the session, so answers kept by an earlier test cannot stand in for requests this
    // test expects the peer to log.
    OsmRequest::resetSession();
    view = std::make_unique<MapView>(&page);
  }
  // Each URL is the peer's base plus the scenario plus a service folder. For "osm" this gives
  // paths starting "/osm/osrm-car/". Switching the scenario mid-test, as with "osm-nowalk",
  // changes which answers the peer plays.
  void useScenario(const QString& scenario) {
    qputenv("TROVELA_NOMINATIM_URL", (peer.base() + scenario + "/nominatim/").toUtf8());
    qputenv("TROVELA_OSRM_DRIVING_URL", (peer.base() + scenario + "/osrm-car/").toUtf8());
    qputenv("TROVELA_OSRM_WALKING_URL", (peer.base() + scenario + "/osrm-foot/").toUtf8());
  }
  void post(const QString& name, const QVariant& body) { page.post(name, body); }

  HttpPeer peer;
  RecordingWebPage page;
  std::unique_ptr<MapView> view;
};

// An empty provider is chosen by the key: none gives osm, a key gives bing. A named provider wins
// over the key, case does not matter ("BING"), and an unknown name falls back to osm.
TEST_F(OsmTest, ProviderFollowsTheSettingAndTheKey) {
  struct Case {
    const char* provider;
    const char* key;
    const char* expected;
  } cases[] = {{"", "", "osm"},
               {"", "somekey", "bing"},
               {"osm", "somekey", "osm"},
               {"BING", "", "bing"},
               {"other", "", "osm"}};
  for (const auto& c : cases) {
    qputenv("TROVELA_MAP_PROVIDER", c.provider);
    qputenv("TROVELA_MAP_API_KEY", c.key);
    EXPECT_EQ(mapservice::provider(), QString::fromLatin1(c.expected)) << c.provider << "/" << c.key;
  }
}

TEST_F(OsmTest, SearchFillsTheListInOrderAndLookUpsNameTheirMarker) {
  post("callbackSearchAddress", "Rue de Rivoli");
  // Answers arrive through the event loop, so the test waits up to ten seconds for both rows.
  ASSERT_TRUE(processEventsUntil([&] { return page.callsStartingWith("add_search_result(").size() == 2; },
                                 std::chrono::seconds(10)));
  // The second argument is the row's 0-based position. The apostrophe is escaped because the text
  // goes into a quoted script string.
  EXPECT_EQ(
      page.callsStartingWith("add_search_result("),
      // Region and country are already in the address: not repeated.
      (QStringList{"add_search_result('1 Rue de Rivoli, Paris, Île-de-France, France','0')",
                   "add_search_result('4 Place de l\\'Hôtel de Ville, Paris, Île-de-France, France','1')"}));
  ASSERT_EQ(view->places().searchResults().size(), 2u);
  const AddressModel& first = view->places().searchResults()[0].address;
  EXPECT_EQ(view->places().searchResults()[0].name, "Rue de Rivoli");
  EXPECT_EQ(first.locality, "Paris");
  EXPECT_EQ(first.countryRegionIso2, "FR");
  EXPECT_EQ(first.postalCode, "75001");
  EXPECT_EQ(first.addressLine, "Rue de Rivoli 1");
  EXPECT_DOUBLE_EQ(view->places().searchResults()[0].points[0], 48.8606);
  // The first logged request is the search. Its user-agent must start with "Trovela/", and q is
  // fully decoded so it compares as plain text.
  const QJsonObject request = peer.requests().first();
  EXPECT_TRUE(request["headers"].toObject()["user-agent"].toString().startsWith("Trovela/"));
  const QUrlQuery query(QUrl(request["path"].toString()));
  EXPECT_EQ(query.queryItemValue("q", QUrl::FullyDecoded), "Rue de Rivoli");
  EXPECT_EQ(query.queryItemValue("format"), "jsonv2");

  // A click with markIndex 1 starts a reverse lookup, and its address comes back to the marker
  // with that same index.
  post("callbackPointClick", QVariantMap{{"lat", 48.8566}, {"lng", 2.3522}, {"markIndex", 1}});
  ASSERT_TRUE(processEventsUntil([&] { return !page.callsStartingWith("addMarkerAddress(").isEmpty(); },
                                 std::chrono::seconds(10)));
  EXPECT_EQ(page.callsStartingWith("addMarkerAddress(").first(),
            "addMarkerAddress(1,\"7 Street at 48.85660,2.35220, Paris, Île-de-France, France\")");

  // The same search again is answered from the session, without a visit.
  const qsizetype visits = peer.requests().size();
  // Cleared so that the count of two covers only the repeated search's rows.
  page.calls.clear();
  post("callbackSearchAddress", "Rue de Rivoli");
  ASSERT_TRUE(processEventsUntil([&] { return page.callsStartingWith("add_search_result(").size() == 2; },
                                 std::chrono::seconds(10)));
  // An unchanged request count shows the repeat never reached the peer.
  EXPECT_EQ(peer.requests().size(), visits);

  page.calls.clear();
  post("callbackSearchAddress", "nothing");
  ASSERT_TRUE(
      processEventsUntil([&] { return view->places().searchResults().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(page.callsStartingWith("add_search_result("), QStringList());
}

TEST_F(OsmTest, TheChainOfFourRoutesEndsInSetSpeed) {
  // Two points, A and B. The chain asks for A to B and then A to B to A, each by car and on foot.
  view->places().setPoints(
      {*MapPoint::fromValues(48.8566, 2.3522, "A"), *MapPoint::fromValues(48.86, 2.34, "B")});
  post("callbackRoute", 0);
  // The bottom view showing marks the end of the chain. Four requests get fifteen seconds.
  ASSERT_TRUE(processEventsUntil([&] { return view->bottomView()->isVisibleTo(view.get()); },
                                 std::chrono::seconds(15)));
  QStringList paths;
  // The query string is cut off, so only the paths are compared.
  for (const QJsonObject& r : peer.requests()) paths << r["path"].toString().section('?', 0, 0);
  // OSRM takes longitude first, with six decimals, e.g. 2.352200,48.856600 for A.
  EXPECT_EQ(
      paths,
      (QStringList{"/osm/osrm-car/route/v1/driving/2.352200,48.856600;2.340000,48.860000",
                   "/osm/osrm-foot/route/v1/foot/2.352200,48.856600;2.340000,48.860000",
                   "/osm/osrm-car/route/v1/driving/2.352200,48.856600;2.340000,48.860000;2.352200,48.856600",
                   "/osm/osrm-foot/route/v1/foot/2.352200,48.856600;2.340000,48.860000;2.352200,48.856600"}));
  EXPECT_DOUBLE_EQ(view->march().ways().lapLength(PlannedWays::Way::Driving, PlannedWays::LoopMode::Repeat),
                   1.5);
  EXPECT_DOUBLE_EQ(view->march().ways().lapLength(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat),
                   1.5);
  // The Loop values, which include the way back to A, are twice the Repeat values here: 3.0
  // against 1.5.
  EXPECT_DOUBLE_EQ(view->march().ways().lapLength(PlannedWays::Way::Driving, PlannedWays::LoopMode::Loop),
                   3.0);
  EXPECT_DOUBLE_EQ(view->march().ways().lapLength(PlannedWays::Way::Walking, PlannedWays::LoopMode::Loop),
                   3.0);
  EXPECT_EQ(view->march().ways().roadPath(PlannedWays::Way::Walking, PlannedWays::LoopMode::Loop).size(), 2u);
  EXPECT_DOUBLE_EQ(
      view->march().ways().roadPath(PlannedWays::Way::Walking, PlannedWays::LoopMode::Loop).front().from->lat,
      48.8566);  // latitude first again
  EXPECT_EQ(page.callsStartingWith("addLines(").size(), 4);
}

TEST_F(OsmTest, AFailedWalkingRouteEndsTheChain) {
  useScenario("osm-nowalk");
  view->places().setPoints({*MapPoint::fromValues(1.0, 1.0, "A"), *MapPoint::fromValues(1.001, 1.0, "B")});
  post("callbackRoute", 0);
  // Waiting for two requests and then 1.5 s with a predicate that never holds gives a third
  // request time to show up. The count staying at two shows the chain stopped at the walking
  // failure.
  ASSERT_TRUE(processEventsUntil([&] { return peer.requests().size() >= 2; }, std::chrono::seconds(10)));
  processEventsUntil([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(peer.requests().size(), 2);
  EXPECT_DOUBLE_EQ(view->march().ways().lapLength(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat),
                   0);
  EXPECT_TRUE(
      view->march().ways().roadPath(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat).empty());
  // With no finished chain, the bottom view is never shown.
  EXPECT_TRUE(view->bottomView()->isHidden());
}

TEST_F(OsmTest, SearchesAreSpacedOnePerSecondAndAllAnswered) {
  // Five searches are queued at once, and the client must space them out.
  for (int i = 0; i < 5; ++i) view->places().searchWithKey(QStringLiteral("Place %1").arg(i));
  ASSERT_TRUE(processEventsUntil([&] { return peer.requests().size() == 5; }, std::chrono::seconds(15)));
  const QList<QJsonObject> requests = peer.requests();
  for (int i = 0; i < 5; ++i) {
    const QUrlQuery query(QUrl(requests[i]["path"].toString()));
    EXPECT_EQ(query.queryItemValue("q", QUrl::FullyDecoded), QStringLiteral("Place %1").arg(i));  // in order
    // Times are taken where the requests arrive, so one that was held up on
    // its way (a busy machine) shortens the gap after it: each gap only has
    // to show that the requests were not sent together, and the last three
    // gaps together that they were sent a second apart.
    if (i > 0) {
      // A gap of at least 0.5 s per pair shows that no two requests went out together.
      EXPECT_GE(requests[i]["time"].toDouble() - requests[i - 1]["time"].toDouble(), 0.5) << i;
    }
  }
  // Requests 1 to 4 span three gaps. The 2.85 s bound leaves slack under three full seconds.
  EXPECT_GE(requests[4]["time"].toDouble() - requests[1]["time"].toDouble(), 2.85);
  // Each answer was handled (the last one is what the list shows).
  ASSERT_TRUE(processEventsUntil([&] { return page.callsStartingWith("add_search_result(").size() == 10; },
                                 std::chrono::seconds(10)));
  EXPECT_TRUE(page.callsStartingWith("add_search_result(").last().contains("','1')"));
  // The list ends on the last answer's two rows and a searchFinished call with that count.
  EXPECT_EQ(page.calls.last(), "searchFinished(2)");
}

}  // namespace
