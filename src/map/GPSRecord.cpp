/*
 * Keeps one list of saved places per list type in memory, oldest first, and mirrors it to a JSON
 * file in the data folder. The file is read once, at construction; the mutating calls edit
 * records_ and then call saveRecords, which queues a snapshot on a serial writer. A shared
 * generation counter lets a queued write skip itself when a newer one follows. A file that existed
 * but could not be read is renamed aside before anything replaces it.
 */
#include "map/GPSRecord.h"

#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include "core/Console.h"
#include "core/UserData.h"
#include "core/Localizer.h"
#include "core/Logger.h"
#include "core/MBInfoModel.h"
#include "core/SerialQueue.h"
#include "net/TextUtil.h"

// ---------------------------------------------------------------- GPSRecordModel

GPSRecordModel::GPSRecordModel(const QString& name, const QString& gps)
    : guid_(textutil::newGuid()),
      name_(name),
      gps_(gps),
      time_(textutil::localDateTimeText(QDateTime::currentDateTime())) {}

// Missing keys give empty strings and an empty address list, so a damaged entry still yields a
// model.
GPSRecordModel GPSRecordModel::fromMap(const QVariantMap& dic) {
  GPSRecordModel m;
  m.guid_ = dic.value(QStringLiteral("guid")).toString();
  m.name_ = dic.value(QStringLiteral("name")).toString();
  m.gps_ = dic.value(QStringLiteral("gps")).toString();
  m.time_ = dic.value(QStringLiteral("time")).toString();
  m.address_ = dic.value(QStringLiteral("address")).toStringList();
  return m;
}

QVariantMap GPSRecordModel::toDictionary() const {
  return {{QStringLiteral("guid"), guid_},
          {QStringLiteral("name"), name_},
          {QStringLiteral("gps"), gps_},
          {QStringLiteral("address"), address_},
          {QStringLiteral("time"), time_}};
}

// ---------------------------------------------------------------- GPSRecordManager

GPSRecordManager::GPSRecordManager(qint64 type)
    : type_(type),
      filePath_(getFilePath()),
      generation_(std::make_shared<std::atomic<quint64>>(0)),
      writer_(std::make_unique<SerialQueue>("trovela.records")) {
  // In the body: loading sets keepAsideBeforeWrite_, whose own initializer
  // would otherwise run after it.
  records_ = loadRecords();
  // Only a failed read or parse sets the flag; a missing file is a first start and gives an empty
  // list with no warning.
  if (keepAsideBeforeWrite_) {
    // The user would otherwise just see an empty list.
    postWarning(QStringLiteral("list_unreadable"),
                localized(QStringLiteral("list_unreadable_detail"))
                    .replace(QStringLiteral("{file}"), QDir::toNativeSeparators(filePath_)));
  }
}

GPSRecordManager::~GPSRecordManager() = default;

void GPSRecordManager::flush() {
  writer_->drain();
}

// Types other than 1, 2 or 3, such as 0 or 7, use history.json.
QString GPSRecordManager::fileName(qint64 type) {
  switch (type) {
    case 1: return QStringLiteral("history_r.json");
    case 2: return QStringLiteral("favorite.json");
    case 3: return QStringLiteral("favorite_r.json");
    default: return QStringLiteral("history.json");
  }
}

QString GPSRecordManager::getFilePath() const {
  return userdata::dataFolder() + QLatin1Char('/') + fileName(type_);
}

QVariantList GPSRecordManager::loadRecords() {
  QFile file(filePath_);
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly)) {
    keepAsideBeforeWrite_ = true;
    return {};
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) {
    keepAsideBeforeWrite_ = true;
    return {};
  }
  return doc.array().toVariantList();
}

void GPSRecordManager::saveRecords() {
  // The aside name adds .unreadable- and the time to the millisecond. If the rename fails but the
  // file is gone, writing goes ahead; otherwise the save is dropped and the flag stays, so the
  // next save tries again.
  if (keepAsideBeforeWrite_) {
    // Never overwrite what we could not read: it may still be the user's places.
    const QString aside = filePath_ + QStringLiteral(".unreadable-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (QFile::rename(filePath_, aside) || !QFile::exists(filePath_)) {
      keepAsideBeforeWrite_ = false;
      Logger::shared().log(QStringLiteral("The list file %1 could not be read; it was kept as %2 "
                                          "and a new list was started.")
                               .arg(filePath_, aside));
    } else {
      Logger::shared().log(QStringLiteral("The list file %1 could not be read nor kept aside; "
                                          "the change was not written.")
                               .arg(filePath_));
      return;
    }
  }
  // The list is shared, not copied: the writer reads this version while the
  // main thread goes on changing its own.
  const QVariantList snapshot = records_;
  const QString path = filePath_;
  // With saves 1, 2 and 3 queued before the writer runs, tasks 1 and 2 find the counter at 3 and
  // return, so only 3 writes. Each task holds the counter by shared_ptr, so it stays valid while
  // tasks run.
  const quint64 generation = ++*generation_;
  const std::shared_ptr<std::atomic<quint64>> latest = generation_;
  writer_->async([snapshot, path, generation, latest] {
    if (generation != latest->load()) return;  // a newer list follows
    const QJsonArray array = QJsonArray::fromVariantList(snapshot);
    // A list that does not convert entry for entry is logged and not written, leaving the file as
    // it was.
    if (array.size() != snapshot.size()) {
      consoleLog(lcMap(), QStringLiteral("Error saving history records: %1")
                              .arg(QStringLiteral("the list cannot be written as JSON")));
      return;
    }
    // A new file replaces the old one only when complete.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(QJsonDocument(array).toJson(QJsonDocument::Indented));
      file.commit();
    }
  });
}

void GPSRecordManager::save(const GPSRecordModel& record) {
  // Entries are appended at the end, so with 2001 history entries the erase drops the first one,
  // the oldest.
  records_.append(record.toDictionary());
  // Histories grow with every position; only the newest entries are kept.
  if ((type_ == 0 || type_ == 1) && records_.size() > kMaxHistoryEntries)
    records_.erase(records_.begin(), records_.begin() + (records_.size() - kMaxHistoryEntries));
  saveRecords();
}

QVariantList GPSRecordManager::getAll() const {
  QVariantList newestFirst(records_.crbegin(), records_.crend());
  return newestFirst;
}

std::optional<GPSRecordModel> GPSRecordManager::getRecord(const QString& guid) const {
  for (const QVariant& r : records_)
    if (r.toMap().value(QStringLiteral("guid")).toString() == guid) return GPSRecordModel::fromMap(r.toMap());
  return std::nullopt;
}

// Location texts are compared exactly; the oldest match wins.
std::optional<QString> GPSRecordManager::getIdByGps(const QString& gps) const {
  for (const QVariant& r : records_) {
    const QVariantMap m = r.toMap();
    if (m.value(QStringLiteral("gps")).toString() == gps) return m.value(QStringLiteral("guid")).toString();
  }
  return std::nullopt;
}

bool GPSRecordManager::isExistId(const QString& guid) const {
  return getRecord(guid).has_value();
}

void GPSRecordManager::deleteRecord(const QString& guid) {
  for (const QVariant& r : records_) {
    if (r.toMap().value(QStringLiteral("guid")).toString() == guid) {
      // found is a copy because r refers into the list that removeAll changes, which is also why
      // the loop returns at once; an unknown guid saves nothing.
      const QVariant found = r;
      records_.removeAll(found);  // and every entry equal to it in all members
      saveRecords();
      return;
    }
  }
}

void GPSRecordManager::deleteAtIndex(qsizetype index) {
  // The index is in stored order, oldest first, not getAll's newest-first order; an index outside
  // the list changes and saves nothing.
  if (index < 0 || index >= records_.size()) return;
  records_.removeAt(index);
  saveRecords();
}

// Saves even when no guid matched; an empty guid list keeps every entry.
void GPSRecordManager::deleteWithGuids(const QStringList& guids) {
  QVariantList kept;
  for (const QVariant& r : records_)
    if (!guids.contains(r.toMap().value(QStringLiteral("guid")).toString())) kept.append(r);
  records_ = kept;
  saveRecords();
}

void GPSRecordManager::clearAll() {
  records_.clear();
  saveRecords();
}
