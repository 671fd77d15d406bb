#pragma once
// The REST map service with a key (TROVELA_MAP_API_BASE, TROVELA_MAP_API_KEY):
// its Locations and Routes answers already have the shape the map screen reads.

#include "map/MapService.h"
#include "net/WebServiceManager.h"

class BingService : public MapService {
 public:
  BingService(WebServiceDelegate* owner, QObject* ownerLifetime)
      : owner_(owner), ownerLifetime_(ownerLifetime) {}

  QString name() const override { return QStringLiteral("bing"); }
  void search(int tag, const QString& words, const QString& culture) override;
  void lookUp(int tag, double lat, double lng, const QString& culture) override;
  void route(int tag, const QList<MapPoint>& points, bool walking, bool closed) override;

 private:
  void send(int tag, const QString& path, const QString& query);

  WebServiceDelegate* owner_;
  QObject* ownerLifetime_;
  WebServiceRef client_;
};
