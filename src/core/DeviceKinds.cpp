/*
 * Finds a phone record's row in the kind table and reads its back end and its unnamed word from
 * that row. Also loads iPhone marketing names once from a JSON resource into a cache behind a
 * mutex.
 */
#include "core/DeviceKinds.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

#include "core/DeviceModel.h"
#include "core/Resources.h"

namespace devicekind {

const Kind* of(const DeviceModel& device) {
  return find(device.type());
}

std::optional<Backend> backendOf(const DeviceModel& device) {
  const Kind* kind = of(device);
  if (!kind) return std::nullopt;
  // Only kFrom17 picks the row's from-17 back end; kUndecided and kBefore17 take the plain one, so
  // an iPhone whose version is not yet read goes through kLocationService.
  return device.iosType() == DeviceModel::kFrom17 ? kind->backendFrom17 : kind->backend;
}

const char* unnamedName(const DeviceModel& device) {
  const Kind* kind = of(device);
  return kind ? kind->unnamedName : "Phone";
}

QString iosMarketingName(const QString& productType) {
  // Asked from worker threads too (the device watcher).
  static std::mutex mutex;
  static QHash<QString, QString> names;
  std::lock_guard lock(mutex);
  if (names.isEmpty()) {
    // A failed load leaves the cache empty, so the next call tries again.
    QFile file(Resources::path("iostype.json"));
    if (file.open(QIODevice::ReadOnly)) {
      const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
      if (doc.isObject()) {
        const QJsonObject table = doc.object();
        for (auto it = table.begin(); it != table.end(); ++it) {
          // Entries whose value is not a string are skipped.
          if (it.value().isString()) names.insert(it.key(), it.value().toString());
        }
      }
    }
  }
  // An unknown product type comes back unchanged.
  return names.value(productType, productType);
}

}  // namespace devicekind
