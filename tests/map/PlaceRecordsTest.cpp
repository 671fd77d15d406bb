// The four record lists of the map screen, each in its own file.

#include <QFile>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "core/UserData.h"
#include "map/PlaceRecords.h"

namespace {

// Deletes the four list files from the data folder so every test starts from empty lists; a file
// that is not there is simply skipped.
void removeLists() {
  for (const char* name : {"history.json", "history_r.json", "favorite.json", "favorite_r.json"})
    QFile::remove(userdata::dataFolder() + "/" + name);
}

}  // namespace

TEST(PlaceRecords, EachListHasItsFileAndTheShownOneFollowsThePage) {
  removeLists();
  PlaceRecords records;
  const struct {
    PlaceRecords::List list;
    const char* file;
  } lists[] = {{PlaceRecords::List::HistoryPoints, "history.json"},
               {PlaceRecords::List::HistoryRoutes, "history_r.json"},
               {PlaceRecords::List::FavoritePoints, "favorite.json"},
               {PlaceRecords::List::FavoriteRoutes, "favorite_r.json"}};
  for (const auto& l : lists)
    EXPECT_TRUE(records.list(l.list).getFilePath().endsWith(QLatin1String(l.file))) << l.file;
  // A fresh PlaceRecords shows the history of points until told otherwise.
  EXPECT_EQ(records.shown(), PlaceRecords::List::HistoryPoints);
  records.addHistoryPoint("48.85660,2.35220", "Here");
  // Switching the shown list changes only which list shownList() returns: the point just added
  // stays in the history of points, and the favourite routes are still empty.
  records.show(PlaceRecords::List::FavoriteRoutes);
  EXPECT_EQ(&records.shownList(), &records.favoriteRoutes());
  EXPECT_TRUE(records.shownList().getAll().isEmpty());
  EXPECT_EQ(records.historyPoints().getAll().size(), 1);
}

TEST(PlaceRecords, FavouritesAreMarkedAndUnmarked) {
  removeLists();
  PlaceRecords records;
  const QString place = "48.85660,2.35220";
  // Unmarking a place that was never a favourite returns false and changes nothing.
  EXPECT_FALSE(records.setFavoritePoint(place, "Town hall", false));  // not marked: nothing to undo
  EXPECT_FALSE(records.isFavoritePoint(place));
  EXPECT_TRUE(records.setFavoritePoint(place, "Town hall", true));
  EXPECT_TRUE(records.isFavoritePoint(place));
  EXPECT_EQ(records.favoritePoints().getRecord(*records.favoritePoints().getIdByGps(place))->name(),
            "Town hall");
  // When unmarking, the name passed is not used, so an empty one will do.
  records.setFavoritePoint(place, QString(), false);
  EXPECT_FALSE(records.isFavoritePoint(place));

  // The route is looked up by this exact text, trailing "; " included, so the same string must be
  // used for every call below.
  const QString route = "48.85660,2.35220; 48.86060,2.33760; ";
  // The first toggle adds the route and returns true; here the saved name is "A", the first of the
  // addresses.
  EXPECT_TRUE(records.toggleFavoriteRoute(route, {"A", "B"}));
  ASSERT_TRUE(records.isFavoriteRoute(route));
  const auto saved = records.favoriteRoutes().getRecord(*records.favoriteRoutes().getIdByGps(route));
  EXPECT_EQ(saved->name(), "A");
  EXPECT_EQ(saved->address(), (QStringList{"A", "B"}));
  // The second toggle removes the route and returns false.
  EXPECT_FALSE(records.toggleFavoriteRoute(route, {"A", "B"}));
  EXPECT_FALSE(records.isFavoriteRoute(route));

  records.addHistoryRoute(route, {"A", "B"});
  ASSERT_EQ(records.historyRoutes().getAll().size(), 1);
  EXPECT_EQ(records.historyRoutes().getAll()[0].toMap()["address"].toStringList(), (QStringList{"A", "B"}));
}
