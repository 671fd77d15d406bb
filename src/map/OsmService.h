#pragma once
// The open map services: address search and look-up from a Nominatim-compatible
// service, road routes from OSRM-compatible services. Their answers are turned
// into the shape the map screen already reads ("resourceSets"[0]["resources"]
// with the same members), so nothing above this layer knows which service
// answered. Fair use as the public services ask: one identifying User-Agent,
// at most one request per second to each service (queued, never dropped),
// identical searches and look-ups answered from a session cache.

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>

#include "map/MapService.h"
#include "net/WebServiceManager.h"

namespace mapservice {

QUrl searchUrl(const QString& words, const QString& culture);
QUrl reverseUrl(double lat, double lng, const QString& culture);
// Through `points`, back to the first one when `closed`.
QUrl routeUrl(const QList<MapPoint>& points, bool walking, bool closed);

// Answers in the map screen's shape; no resources when the answer is unusable.
QJsonObject searchAnswer(const QJsonValue& nominatim);
QJsonObject reverseAnswer(const QJsonValue& nominatim);
QJsonObject routeAnswer(const QJsonValue& osrm, bool walking);

QByteArray userAgent();

}  // namespace mapservice

// One request to an open map service on behalf of an owner. The owner hears it
// through its WebServiceDelegate like any map-service answer, from a client
// whose target is `tag`. The request deletes itself when done; a gone owner
// hears nothing.
class OsmRequest : public QObject, public WebServiceDelegate {
  Q_OBJECT
 public:
  enum class Kind { Search, Reverse, Route };
  static void start(WebServiceDelegate* owner, QObject* ownerLifetime, int tag, Kind kind, const QUrl& url,
                    bool walking = false);

  void requestDidStartLoad(const QString&) override {}
  void requestDidFinishLoad(WebServiceManager* client, const QNetworkRequest& request,
                            const WebResponse& response, const QJsonValue& responseObj) override;
  void requestFailLoad(WebServiceManager* client, const QNetworkRequest& request,
                       const std::optional<WebResponse>& response, const WebError& error) override;

  // Forgets the session cache and the pacing (for tests).
  static void resetSession();

 private:
  OsmRequest(WebServiceDelegate* owner, QObject* ownerLifetime, int tag, Kind kind, const QUrl& url,
             bool walking);
  void send();
  void deliver(const QJsonValue& raw);

  WebServiceDelegate* owner_;
  QPointer<QObject> ownerLifetime_;
  Kind kind_;
  QUrl url_;
  bool walking_;
  WebServiceManager* client_;
};

// The open map services as the map screen's MapService.
class OsmService : public MapService {
 public:
  OsmService(WebServiceDelegate* owner, QObject* ownerLifetime)
      : owner_(owner), ownerLifetime_(ownerLifetime) {}

  QString name() const override { return QStringLiteral("osm"); }
  void search(int tag, const QString& words, const QString& culture) override;
  void lookUp(int tag, double lat, double lng, const QString& culture) override;
  void route(int tag, const QList<MapPoint>& points, bool walking, bool closed) override;

 private:
  WebServiceDelegate* owner_;
  QObject* ownerLifetime_;
};
