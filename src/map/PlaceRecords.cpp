/*
 * Keeps the four record lists and does the marking, unmarking and history saving on top of
 * GPSRecordManager. Records are found by their location text through getIdByGps, and a route
 * record is named after its first address.
 */
#include "map/PlaceRecords.h"

namespace {
// A route's record: named after its first address, with all of them.
GPSRecordModel routeRecord(const QString& gps, const QStringList& addresses) {
  // With no addresses the name is empty, because value(0) on an empty list gives a default string.
  GPSRecordModel record(addresses.value(0), gps);
  record.setAddress(addresses);
  return record;
}
}  // namespace

PlaceRecords::PlaceRecords() {
  // The index is both the array slot and the list's file type, matching the List numbers 0 to 3.
  for (int type = 0; type < 4; ++type)
    lists_[static_cast<std::size_t>(type)] = std::make_unique<GPSRecordManager>(type);
}

bool PlaceRecords::setFavoritePoint(const QString& gps, const QString& address, bool favorite) {
  if (favorite) {
    favoritePoints().save(GPSRecordModel(address, gps));
    return true;
  }
  // Unmarking a place that is not in the list changes nothing and still returns false.
  if (auto id = favoritePoints().getIdByGps(gps)) favoritePoints().deleteRecord(*id);
  return false;
}

bool PlaceRecords::toggleFavoriteRoute(const QString& gps, const QStringList& addresses) {
  if (auto id = favoriteRoutes().getIdByGps(gps)) {
    favoriteRoutes().deleteRecord(*id);
    return false;
  }
  favoriteRoutes().save(routeRecord(gps, addresses));
  return true;
}

void PlaceRecords::addHistoryPoint(const QString& gps, const QString& address) {
  historyPoints().save(GPSRecordModel(address, gps));
}

void PlaceRecords::addHistoryRoute(const QString& gps, const QStringList& addresses) {
  historyRoutes().save(routeRecord(gps, addresses));
}
