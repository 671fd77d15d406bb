// The map service behind its one interface: each provider, played by the
// HTTP stand-in on the loopback address, answers search, look-up and route
// requests under their tags in the one shape the map screen reads.

#include <QJsonArray>
#include <QObject>

#include <gtest/gtest.h>

#include "common/HttpPeer.h"
#include "common/TestSupport.h"
#include "map/MapModels.h"
#include "map/MapService.h"
#include "map/OsmService.h"

namespace {

class Answers : public QObject, public WebServiceDelegate {
 public:
  struct Answer {
    int tag;
    QList<QJsonObject> resources;
    bool failed;
  };
  std::vector<Answer> got;
  const Answer* byTag(int tag) const {
    for (const Answer& a : got)
      if (a.tag == tag) return &a;
    return nullptr;
  }
  void requestDidStartLoad(const QString&) override {}
  void requestDidFinishLoad(WebServiceManager* client, const QNetworkRequest&, const WebResponse&,
                            const QJsonValue& answer) override {
    got.push_back({client->target(), usableResources(answer), false});
  }
  void requestFailLoad(WebServiceManager* client, const QNetworkRequest&, const std::optional<WebResponse>&,
                       const WebError&) override {
    got.push_back({client ? client->target() : -1, {}, true});
  }
};

}  // namespace

TEST(MapService, EveryProviderAnswersInTheOneShape) {
  HttpPeer peer(scratchDir() + "/http.log");
  ASSERT_TRUE(peer.ok());
  struct Case {
    const char* provider;
    const char* key;
  } cases[] = {{"bing", "testkey"}, {"osm", ""}};
  const QList<MapPoint> points{MapPoint::fromValues(48.8566, 2.3522, "A").value(),
                               MapPoint::fromTexts("48.8606", "2.3376", "B").value()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    qputenv("TROVELA_MAP_PROVIDER", c.provider);
    qputenv("TROVELA_MAP_API_KEY", c.key);
    qputenv("TROVELA_MAP_API_BASE", (peer.base() + "geo/REST/v1/").toUtf8());
    qputenv("TROVELA_NOMINATIM_URL", (peer.base() + "osm/nominatim/").toUtf8());
    qputenv("TROVELA_OSRM_DRIVING_URL", (peer.base() + "osm/osrm-car/").toUtf8());
    qputenv("TROVELA_OSRM_WALKING_URL", (peer.base() + "osm/osrm-foot/").toUtf8());
    OsmRequest::resetSession();
    Answers answers;
    std::unique_ptr<MapService> service = mapservice::create(&answers, &answers);
    ASSERT_EQ(service->name(), QString::fromLatin1(c.provider));

    service->route(MapService::kRouteWalkingLoop, points, true, true);
    service->search(MapService::kSearch, "Rivoli", "en");
    service->lookUp(MapService::kLookUpBase + 2, 48.8566, 2.3522, "en");
    ASSERT_TRUE(processEventsUntil([&] { return answers.got.size() == 3; }, std::chrono::seconds(10)));

    // The closed walking route: through both points and back, 1.5 km a leg,
    // latitude first whatever order the provider writes.
    const auto* route = answers.byTag(MapService::kRouteWalkingLoop);
    ASSERT_TRUE(route && !route->failed && route->resources.size() == 1);
    const RouteResponseModel r = RouteResponseModel::fromJson(route->resources.first());
    EXPECT_FLOAT_EQ(r.travelDistance, 3.0f);
    ASSERT_EQ(r.points.size(), 3);
    EXPECT_DOUBLE_EQ(r.points[0].toList()[0].toDouble(), 48.8566);
    EXPECT_DOUBLE_EQ(r.points[2].toList()[1].toDouble(), 2.3522);

    const auto* search = answers.byTag(MapService::kSearch);
    ASSERT_TRUE(search && !search->failed);
    ASSERT_EQ(search->resources.size(), 2);
    for (const QJsonObject& place : search->resources) {
      const AddressResponseModel a = AddressResponseModel::fromJson(place);
      ASSERT_EQ(a.points.size(), 2u);
      EXPECT_GT(a.points[0], 48.0);  // latitude first
      EXPECT_FALSE(a.address.formattedAddress.isEmpty());
    }

    const auto* lookUp = answers.byTag(MapService::kLookUpBase + 2);
    ASSERT_TRUE(lookUp && !lookUp->failed && lookUp->resources.size() == 1);
    EXPECT_TRUE(AddressResponseModel::fromJson(lookUp->resources.first())
                    .address.formattedAddress.contains("Street at 48.85660,2.35220"));
  }
  qunsetenv("TROVELA_MAP_PROVIDER");
  qunsetenv("TROVELA_MAP_API_KEY");
}

TEST(MapService, AnOwnerThatIsGoneHearsNothing) {
  HttpPeer peer(scratchDir() + "/http.log");
  ASSERT_TRUE(peer.ok());
  for (const char* provider : {"bing", "osm"}) {
    SCOPED_TRACE(provider);
    qputenv("TROVELA_MAP_PROVIDER", provider);
    qputenv("TROVELA_MAP_API_BASE", (peer.base() + "geo/REST/v1/").toUtf8());
    qputenv("TROVELA_NOMINATIM_URL", (peer.base() + "osm/nominatim/").toUtf8());
    OsmRequest::resetSession();
    // The reports are watched through a lifetime object of their own, so the
    // recorder can outlive it and tell whether anything still arrived.
    Answers kept, told;
    {
      QObject lifetime;
      std::unique_ptr<MapService> gone = mapservice::create(&kept, &lifetime);
      gone->search(MapService::kSearch, "Rivoli", "en");
    }
    std::unique_ptr<MapService> alive = mapservice::create(&told, &told);
    alive->search(MapService::kSearch, "Louvre", "en");
    // Once the later request is answered, the earlier one has been too (one
    // stand-in, requests in order).
    ASSERT_TRUE(processEventsUntil([&] { return !told.got.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(told.got.front().resources.size(), 2);
    EXPECT_TRUE(kept.got.empty());
  }
  qunsetenv("TROVELA_MAP_PROVIDER");
}
