/*
 * Builds the map service's request path and query for each operation and hands them to a new web
 * client, which answers the owner under the caller's tag. Search, look-up and route differ only in
 * path and query.
 */
#include "map/BingService.h"

#include "core/Format.h"
#include "core/Settings.h"
#include "map/MapModels.h"

void BingService::send(int tag, const QString& path, const QString& query) {
  // Every request has a client of its own; the one it replaces still answers,
  // under its own tag.
  client_.reset(new WebServiceManager(owner_, ownerLifetime_));
  client_->setTarget(tag);
  client_->sendMapRequest(path, query);
}

void BingService::search(int tag, const QString& words, const QString& culture) {
  send(tag, QStringLiteral("Locations"), AddressRequestModel(words, culture).getRequestStr());
}

// Five decimals, e.g. 48.8583701, 2.2944813 give the path Locations/48.85837,2.29448.
void BingService::lookUp(int tag, double lat, double lng, const QString& culture) {
  send(tag, QStringLiteral("Locations/") + cformat("%.5f,%.5f", lat, lng),
       QStringLiteral("culture=") + culture + QStringLiteral("&key=") + Settings::mapApiKey());
}

void BingService::route(int tag, const QList<MapPoint>& points, bool walking, bool closed) {
  send(tag, walking ? QStringLiteral("Routes/walking") : QStringLiteral("Routes/driving"),
       RouteRequestModel(&points).getRequestStr(closed));
}
