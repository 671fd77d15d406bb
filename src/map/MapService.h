#pragma once
// The map service behind the map screen: address search, the look-up of a
// marker's address and road routes. There is one implementation per provider
// (BingService.cpp, OsmService.cpp); `mapservice::create` makes the one that
// `mapservice::provider()` names. Whichever provider answers, the owner hears
// it through its WebServiceDelegate, from a client whose target is the tag of
// its request, in one shape ("resourceSets"[0]["resources"], read by
// MapModels), so nothing above this interface knows who answered.

#include <QString>
#include <QList>

#include <memory>

#include "core/MapPoint.h"

class QObject;
class WebServiceDelegate;

class MapService {
 public:
  // The tags the map screen tells its answers apart by.
  enum Tag : int {
    kRouteDriving = 0,
    kRouteWalking = 1,
    kRouteDrivingLoop = 2,
    kRouteWalkingLoop = 3,
    kSearch = 8,
    kLookUpBase = 10,  // the look-up of marker n (from 1) has the tag 10 + n
  };
  static bool isRouteTag(int tag) { return tag >= kRouteDriving && tag <= kRouteWalkingLoop; }
  static bool isWalkingRoute(int tag) { return tag == kRouteWalking || tag == kRouteWalkingLoop; }
  static bool isLoopRoute(int tag) { return tag == kRouteDrivingLoop || tag == kRouteWalkingLoop; }

  virtual ~MapService() = default;
  // The provider's name as the setting TROVELA_MAP_PROVIDER spells it.
  virtual QString name() const = 0;
  // Places matching `words`, in the language `culture`.
  virtual void search(int tag, const QString& words, const QString& culture) = 0;
  // The address at a position.
  virtual void lookUp(int tag, double lat, double lng, const QString& culture) = 0;
  // A road route through `points`, back to the first when `closed`.
  virtual void route(int tag, const QList<MapPoint>& points, bool walking, bool closed) = 0;
};

namespace mapservice {

// "bing" or "osm": the setting TROVELA_MAP_PROVIDER; when empty, "osm"
// unless a map key (TROVELA_MAP_API_KEY) is set.
QString provider();

// The service of provider(), answering to `owner` while `ownerLifetime` lives.
std::unique_ptr<MapService> create(WebServiceDelegate* owner, QObject* ownerLifetime);

}  // namespace mapservice
