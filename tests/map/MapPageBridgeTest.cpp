// The map page's messages: each of the 21 names reaches its one operation
// with its body read as the page writes it.

#include <QSet>

#include <gtest/gtest.h>

#include "map/MapPageBridge.h"

namespace {

// Writes down each operation called, with its arguments.
class Recorder : public MapPageHandler {
 public:
  // One line per operation called. The position is printed as the MapPoint's own texts, so the
  // tests see whether the page's digits survived.
  QStringList calls;
  void pageClickedPoint(const MapPoint& p, bool first) override {
    calls << QStringLiteral("click %1,%2 %3 first=%4").arg(p.latText(), p.lngText(), p.address()).arg(first);
  }
  void undoMarker(int n) override { calls << QStringLiteral("undo %1").arg(n); }
  void favoritePoint(int n, bool on) override { calls << QStringLiteral("favorite %1 %2").arg(n).arg(on); }
  void confirmMarker(int n) override { calls << QStringLiteral("confirm %1").arg(n); }
  void callbackRoute() override { calls << "route"; }
  void copyGps(const QString& t) override { calls << "copy " + t; }
  void searchWithKey(const QString& w) override { calls << "search " + w; }
  void selectAddress(int i) override { calls << QStringLiteral("select %1").arg(i); }
  void showRecords(PlaceRecords::List l) override {
    calls << QStringLiteral("records %1").arg(static_cast<int>(l));
  }
  void clearAll() override { calls << "clear"; }
  void deleteRecords(const QStringList& g) override { calls << "delete " + g.join('|'); }
  void viewRecords(const QString& g) override { calls << "view " + g; }
  void showMarkAddress(int n) override { calls << QStringLiteral("address %1").arg(n); }
  void showLastPoint() override { calls << "last point"; }
  void callbackMapMove(const QString& t) override { calls << "move " + t; }
  void gameSet(const QString& lat, const QString& lng) override { calls << "game set " + lat + " " + lng; }
  void endGame() override { calls << "game end"; }
  void beginGame() override { calls << "game begin"; }
};

}  // namespace

// markIndex 1 gives first=1, and the text "3" gives first=0. The address is always "unknow", even
// when the body has one. A latitude of 90.5, a "nan", a missing lat or a plain string body calls
// nothing. "2.9" truncates to 2, a favourite with no flag is off, " 4 " is trimmed, and a search
// of under three characters calls nothing.
TEST(MapPageBridge, EachMessageReachesItsOperation) {
  struct Case {
    const char* name;
    QVariant body;
    QString expected;  // empty: nothing is called
  } cases[] = {
      {"callbackPointClick", QVariantMap{{"lat", 48.5}, {"lng", "2.25"}, {"markIndex", 1}},
       "click 48.5,2.25 unknow first=1"},
      {"callbackPointClick", QVariantMap{{"lat", 1}, {"lng", 2}, {"markIndex", "3"}, {"address", "x"}},
       "click 1,2 unknow first=0"},
      // Texts go on as the page wrote them; a click that is no position goes nowhere.
      {"callbackPointClick", QVariantMap{{"lat", "48.85660"}, {"lng", "-0.10"}, {"markIndex", 2}},
       "click 48.85660,-0.10 unknow first=0"},
      {"callbackPointClick", QVariantMap{{"lat", 90.5}, {"lng", 2}, {"markIndex", 1}}, ""},
      {"callbackPointClick", QVariantMap{{"lat", "nan"}, {"lng", 2}, {"markIndex", 1}}, ""},
      {"callbackPointClick", QVariantMap{{"lng", 2}, {"markIndex", 1}}, ""},
      {"callbackPointClick", "48.5,2.25", ""},
      {"callbackUndo", 2, "undo 2"},
      {"callbackUndo", "2.9", "undo 2"},
      {"callbackFavorite", "3,true", "favorite 3 1"},
      {"callbackFavorite", "3,false", "favorite 3 0"},
      {"callbackFavorite", "3", "favorite 3 0"},
      {"callbackConfirm", " 4 ", "confirm 4"},
      {"callbackRoute", QVariant(), "route"},
      {"callbackCopyGps", "48.85660,2.35220", "copy 48.85660,2.35220"},
      {"callbackSearchAddress", "Rue", "search Rue"},
      {"callbackSearchAddress", "Ru", ""},  // fewer than three characters
      {"callbackSelectAddress", 0, "select 0"},
      {"callbackGetHistory", QVariant(), "records 0"},
      {"callbackGetHistoryR", QVariant(), "records 1"},
      {"callbackGetFavorite", QVariant(), "records 2"},
      {"callbackGetFavoriteR", QVariant(), "records 3"},
      {"callbackClear", QVariant(), "clear"},
      {"callbackDeleteRecords", "G-1,G-2", "delete G-1|G-2"},
      {"callbackViewRecords", "G-1", "view G-1"},
      {"callbackShowMarkerDone", 5, "address 5"},
      {"callbackShowLastPoint", QVariant(), "last point"},
      {"callbackMapMove", "1.57,12", "move 1.57,12"},
      {"callbackGameSet", "48.1,2.2", "game set 48.1 2.2"},
      {"callbackClearTop", QVariant(), "game end"},
      {"callbackGameController", QVariant(), "game begin"},
  };
  QSet<QString> reached;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder handler;
    // dispatch returns true for each known name, even when it refuses the body and calls nothing.
    EXPECT_TRUE(mappage::dispatch(handler, QString::fromLatin1(c.name), c.body));
    // A message calls at most one operation, once.
    EXPECT_EQ(handler.calls, c.expected.isEmpty() ? QStringList() : QStringList{c.expected});
    reached.insert(QString::fromLatin1(c.name));
  }
  // The table names exactly these 21 messages, each once.
  const QStringList& names = mappage::messageNames();
  EXPECT_EQ(names.size(), 21);
  // 21 names matching the set of 21 distinct names in the table means messageNames() holds each of
  // them exactly once.
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()), reached);
}

// Names must match exactly: case counts, nothing is trimmed, and an empty name is not known. An
// unknown name returns false and calls nothing.
TEST(MapPageBridge, OtherNamesAreNotOurs) {
  Recorder handler;
  for (const char* name : {"", "callbackpointclick", "CallbackRoute", "callbackRoute ", "app_GameController"})
    EXPECT_FALSE(mappage::dispatch(handler, QString::fromLatin1(name), "1")) << name;
  EXPECT_TRUE(handler.calls.isEmpty());
}

// intBody trims text and truncates toward zero. A non-number, a null body, anything outside int's
// range, nan and inf all give 0, while 2147483647 is kept.
TEST(MapPageBridge, NumbersInBodies) {
  struct Case {
    QVariant body;
    int expected;
  } cases[] = {{7, 7},        {"7", 7},   {" 7 ", 7},      {"7.9", 7},
               {"-2", -2},    {"abc", 0}, {QVariant(), 0}, {"1e300", 0},
               {"-1e300", 0}, {"nan", 0}, {"inf", 0},      {"2147483647", 2147483647}};
  for (const auto& c : cases)
    EXPECT_EQ(mappage::intBody(c.body), c.expected) << c.body.toString().toStdString();
}
