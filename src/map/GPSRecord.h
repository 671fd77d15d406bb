#pragma once
// History and favourites: one list of entries per JSON file in the data folder.

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class SerialQueue;

class GPSRecordModel {
 public:
  // A new entry: new guid, the given name and location text, no addresses, time now.
  GPSRecordModel(const QString& name, const QString& gps);
  static GPSRecordModel fromMap(const QVariantMap& dic);

  QVariantMap toDictionary() const;

  const QString& guid() const { return guid_; }
  const QString& name() const { return name_; }
  const QString& gps() const { return gps_; }
  const QString& time() const { return time_; }
  const QStringList& address() const { return address_; }
  void setGuid(const QString& v) { guid_ = v; }
  void setName(const QString& v) { name_ = v; }
  void setGps(const QString& v) { gps_ = v; }
  void setTime(const QString& v) { time_ = v; }
  void setAddress(const QStringList& v) { address_ = v; }

 private:
  GPSRecordModel() = default;
  QString guid_, name_, gps_, time_;
  QStringList address_;
};

class GPSRecordManager {
 public:
  // 0 history of points, 1 history of routes, 2 favourite points, 3 favourite routes.
  explicit GPSRecordManager(qint64 type = 0);
  // Writes what is still pending before it goes.
  ~GPSRecordManager();
  GPSRecordManager(const GPSRecordManager&) = delete;
  GPSRecordManager& operator=(const GPSRecordManager&) = delete;

  // The histories keep this many newest entries; favourites are never dropped.
  static constexpr qsizetype kMaxHistoryEntries = 2000;

  static QString fileName(qint64 type);
  QString getFilePath() const;
  qint64 type() const { return type_; }
  const QVariantList& records() const { return records_; }

  // Writes the list: serialised and written on the store's own writer thread,
  // in order; of saves that pile up only the newest is written.
  void saveRecords();
  // Waits until every save made so far is on disk.
  void flush();
  void save(const GPSRecordModel& record);
  QVariantList getAll() const;  // newest first
  std::optional<GPSRecordModel> getRecord(const QString& guid) const;
  std::optional<QString> getIdByGps(const QString& gps) const;
  bool isExistId(const QString& guid) const;
  void deleteRecord(const QString& guid);
  void deleteAtIndex(qsizetype index);
  void deleteWithGuids(const QStringList& guids);
  void clearAll();

 private:
  QVariantList loadRecords();

  qint64 type_;
  QString filePath_;
  QVariantList records_;
  // The file existed but held no list we could read. It is kept aside under
  // another name before the first write, so the user's places are not lost.
  bool keepAsideBeforeWrite_ = false;
  std::shared_ptr<std::atomic<quint64>> generation_;
  std::unique_ptr<SerialQueue> writer_;  // last: goes first, finishing its writes
};
