#pragma once
// The map screen's four record lists (history of places, history of routes,
// favourite places, favourite routes), each in its own file, and which of
// them the page's record panel shows now. Main thread only.

#include <QString>
#include <QStringList>

#include <array>
#include <memory>

#include "map/GPSRecord.h"

class PlaceRecords {
 public:
  // The numbers are the lists' file types (GPSRecordManager).
  enum class List : int { HistoryPoints = 0, HistoryRoutes = 1, FavoritePoints = 2, FavoriteRoutes = 3 };

  PlaceRecords();

  GPSRecordManager& list(List which) { return *lists_[static_cast<std::size_t>(which)]; }
  GPSRecordManager& historyPoints() { return list(List::HistoryPoints); }
  GPSRecordManager& historyRoutes() { return list(List::HistoryRoutes); }
  GPSRecordManager& favoritePoints() { return list(List::FavoritePoints); }
  GPSRecordManager& favoriteRoutes() { return list(List::FavoriteRoutes); }

  // The list the page asked for last; history of places until it asks.
  List shown() const { return shown_; }
  void show(List which) { shown_ = which; }
  GPSRecordManager& shownList() { return list(shown_); }

  // A place is a favourite when its location text ("%.5f,%.5f") is in the list.
  bool isFavoritePoint(const QString& gps) { return favoritePoints().getIdByGps(gps).has_value(); }
  // Marks or unmarks a place; true when it was marked.
  bool setFavoritePoint(const QString& gps, const QString& address, bool favorite);
  // A route by its location text ("lat,lng; " each) and its addresses:
  // marked when it was not, unmarked when it was. True when it is now marked.
  bool toggleFavoriteRoute(const QString& gps, const QStringList& addresses);
  bool isFavoriteRoute(const QString& gps) { return favoriteRoutes().getIdByGps(gps).has_value(); }
  void addHistoryPoint(const QString& gps, const QString& address);
  void addHistoryRoute(const QString& gps, const QStringList& addresses);

 private:
  std::array<std::unique_ptr<GPSRecordManager>, 4> lists_;
  List shown_ = List::HistoryPoints;
};
