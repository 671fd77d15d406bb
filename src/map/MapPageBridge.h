#pragma once
// The map page's messages and where each goes: the page posts to 21 names
// (window.webkit.messageHandlers.<name>.postMessage), and MapPageBridge.cpp
// holds the one table from each name to the MapPageHandler operation that
// handles it, with the body read into that operation's arguments. A message
// the page gains is one line of that table and one operation here.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "core/MapPoint.h"
#include "map/PlaceRecords.h"

// What the map page's messages ask of the map screen (MapView implements it).
// Marker numbers count from 1 as the page shows them; they are not checked
// here against the markers there are.
class MapPageHandler {
 public:
  virtual ~MapPageHandler() = default;
  // "callbackPointClick": a click on the map; `point` has the page's "lat"
  // and "lng" and the address "unknow" until it is looked up; `firstMarker`
  // when the page numbers it 1 (the page started a new set of markers). A
  // click that is no position does not come here.
  virtual void pageClickedPoint(const MapPoint& point, bool firstMarker) = 0;
  virtual void undoMarker(int marker) = 0;                      // "callbackUndo"
  virtual void favoritePoint(int marker, bool toFavorite) = 0;  // "callbackFavorite" ("n,true"/"n,false")
  virtual void confirmMarker(int marker) = 0;                   // "callbackConfirm": teleport there
  virtual void callbackRoute() = 0;                             // "callbackRoute": plan the routes
  virtual void copyGps(const QString& text) = 0;                // "callbackCopyGps"
  virtual void searchWithKey(const QString& words) = 0;   // "callbackSearchAddress", 3 characters or more
  virtual void selectAddress(int index) = 0;              // "callbackSelectAddress": a search result, from 0
  virtual void showRecords(PlaceRecords::List list) = 0;  // "callbackGetHistory" and its three siblings
  virtual void clearAll() = 0;                            // "callbackClear"
  virtual void deleteRecords(const QStringList& guids) = 0;          // "callbackDeleteRecords" ("g1,g2")
  virtual void viewRecords(const QString& guid) = 0;                 // "callbackViewRecords"
  virtual void showMarkAddress(int marker) = 0;                      // "callbackShowMarkerDone"
  virtual void showLastPoint() = 0;                                  // "callbackShowLastPoint"
  virtual void callbackMapMove(const QString& headingAndSpeed) = 0;  // "callbackMapMove" ("heading,speed")
  virtual void gameSet(const QString& lat, const QString& lng) = 0;  // "callbackGameSet" ("lat,lng")
  virtual void endGame() = 0;                                        // "callbackClearTop"
  virtual void beginGame() = 0;                                      // "callbackGameController"
};

namespace mappage {

// The 21 message names, in the table's order.
const QStringList& messageNames();
// Hands one message to its operation; false (and nothing done) for a name
// that is not one of ours.
bool dispatch(MapPageHandler& handler, const QString& name, const QVariant& body);
// A number in a body: a number, or a text that reads as one; 0 otherwise.
int intBody(const QVariant& body);

}  // namespace mappage
