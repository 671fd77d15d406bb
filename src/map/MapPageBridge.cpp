/*
 * Routes each message from the map page to one MapPageHandler call through a fixed table of names
 * and plain function pointers, reading the body into the call's arguments on the way. Whole
 * numbers go through intBody, comma-separated fields through part, and a click through
 * MapPoint::fromPage. messageNames lists the table once, and dispatch looks a name up and runs its
 * entry.
 */
#include "map/MapPageBridge.h"

#include <cmath>
#include <limits>

#include "core/Logger.h"
#include "core/MessageTable.h"

namespace mappage {

// Whole numbers are read first; otherwise a decimal is cut toward zero, e.g. " 2.9 " gives 2,
// while text, non-finite values or 1e10 give 0.
int intBody(const QVariant& body) {
  bool ok = false;
  const QString text = body.toString().trimmed();
  int n = text.toInt(&ok);
  if (ok) return n;
  const double d = text.toDouble(&ok);
  // Outside the range of int the conversion would be undefined: such a
  // number names no marker anyway.
  if (!ok || !std::isfinite(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
    return 0;
  return static_cast<int>(d);
}

namespace {

// Comma-separated field i, or an empty string when there is none: "3,true" gives "3" for 0 and
// "true" for 1.
QString part(const QVariant& body, int i) {
  return body.toString().section(QLatin1Char(','), i, i);
}

using Handle = void (*)(MapPageHandler& h, const QVariant& body);
// Plain function pointers, so only lambdas without captures fit the table.
struct Route {
  const char* name;
  Handle handle;
};

// Every message of the map page, and where it goes.
const Route kRoutes[] = {
    {"callbackPointClick",
     [](MapPageHandler& h, const QVariant& body) {
       const QVariantMap click = body.toMap();
       const auto point = MapPoint::fromPage(click, QStringLiteral("unknow"));
       if (!point) {
         Logger::shared().log(QStringLiteral("A marker that is not a valid position was left out."));
         return;
       }
       // firstMarker only when markIndex reads as exactly 1.
       h.pageClickedPoint(*point, intBody(click.value(QStringLiteral("markIndex"))) == 1);
     }},
    {"callbackUndo", [](MapPageHandler& h, const QVariant& body) { h.undoMarker(intBody(body)); }},
    {"callbackFavorite",
     [](MapPageHandler& h, const QVariant& body) {
       // Any second field other than exactly true, including a missing one, gives toFavorite
       // false.
       h.favoritePoint(intBody(part(body, 0)), part(body, 1) == QLatin1String("true"));
     }},
    {"callbackConfirm", [](MapPageHandler& h, const QVariant& body) { h.confirmMarker(intBody(body)); }},
    {"callbackRoute", [](MapPageHandler& h, const QVariant&) { h.callbackRoute(); }},
    {"callbackCopyGps", [](MapPageHandler& h, const QVariant& body) { h.copyGps(body.toString()); }},
    {"callbackSearchAddress",
     [](MapPageHandler& h, const QVariant& body) {
       // Fewer than three characters find too much to be of use.
       if (body.toString().size() >= 3) h.searchWithKey(body.toString());
     }},
    {"callbackSelectAddress",
     [](MapPageHandler& h, const QVariant& body) { h.selectAddress(intBody(body)); }},
    {"callbackGetHistory",
     [](MapPageHandler& h, const QVariant&) { h.showRecords(PlaceRecords::List::HistoryPoints); }},
    {"callbackGetFavorite",
     [](MapPageHandler& h, const QVariant&) { h.showRecords(PlaceRecords::List::FavoritePoints); }},
    {"callbackGetHistoryR",
     [](MapPageHandler& h, const QVariant&) { h.showRecords(PlaceRecords::List::HistoryRoutes); }},
    {"callbackGetFavoriteR",
     [](MapPageHandler& h, const QVariant&) { h.showRecords(PlaceRecords::List::FavoriteRoutes); }},
    {"callbackClear", [](MapPageHandler& h, const QVariant&) { h.clearAll(); }},
    {"callbackDeleteRecords",
     [](MapPageHandler& h, const QVariant& body) {
       // An empty body still gives one empty guid, and spaces after commas stay part of the guids.
       h.deleteRecords(body.toString().split(QLatin1Char(',')));
     }},
    {"callbackViewRecords", [](MapPageHandler& h, const QVariant& body) { h.viewRecords(body.toString()); }},
    {"callbackShowMarkerDone",
     [](MapPageHandler& h, const QVariant& body) { h.showMarkAddress(intBody(body)); }},
    {"callbackShowLastPoint", [](MapPageHandler& h, const QVariant&) { h.showLastPoint(); }},
    {"callbackMapMove", [](MapPageHandler& h, const QVariant& body) { h.callbackMapMove(body.toString()); }},
    {"callbackGameSet",
     [](MapPageHandler& h, const QVariant& body) { h.gameSet(part(body, 0), part(body, 1)); }},
    {"callbackClearTop", [](MapPageHandler& h, const QVariant&) { h.endGame(); }},
    {"callbackGameController", [](MapPageHandler& h, const QVariant&) { h.beginGame(); }},
};

}  // namespace

const QStringList& messageNames() {
  // Built on the first call and kept, in the table's order.
  static const QStringList names = messagetable::names(kRoutes);
  return names;
}

bool dispatch(MapPageHandler& handler, const QString& name, const QVariant& body) {
  const Route* route = messagetable::find(kRoutes, name);
  if (!route) return false;
  route->handle(handler, body);
  return true;
}

}  // namespace mappage
