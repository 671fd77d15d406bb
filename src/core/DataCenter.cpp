#include "core/DataCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>

#include <algorithm>

#include "core/Languages.h"
#include "core/DeviceKinds.h"
#include "core/MainThread.h"
#include "core/Resources.h"
#include "core/SerialQueue.h"
#include "core/Settings.h"

QString displayName(const DeviceModel& device) {
  QString text;
  if (device.name() && !device.name()->isEmpty()) {
    text = *device.name();
  } else {
    text = QLatin1String(devicekind::unnamedName(device)) + " [" + device.udid() + "]";
  }
  if (device.info() && !device.info()->isEmpty()) text += " [" + *device.info() + "]";
  return text;
}

DataCenter& DataCenter::shared() {
  // Created exactly once, also under concurrent first calls, and never
  // destroyed: worker threads may still reach it while the process exits.
  static DataCenter* const instance = new DataCenter;
  return *instance;
}

void DataCenter::addDevices(std::vector<DeviceRef> list, qint64 type) {
  if (isMainThread()) {
    mergeDevices(list, type);
    return;
  }
  // The adb runner calls from its worker while the main thread reads the list:
  // the merge itself always happens on the main thread.
  runOnMain([list = std::move(list), type] { DataCenter::shared().mergeDevices(list, type); });
}

void DataCenter::mergeDevices(const std::vector<DeviceRef>& list, qint64 type) {
  bool changed = false;

  // 1. Records of this platform that the new list no longer names go, all at once.
  const auto gone = [&](const DeviceRef& d) {
    if (d->type() != type) return false;
    return std::none_of(list.begin(), list.end(), [&](const DeviceRef& n) { return n->udid() == d->udid(); });
  };
  const auto firstGone = std::remove_if(devices_.begin(), devices_.end(), gone);
  if (firstGone != devices_.end()) {
    devices_.erase(firstGone, devices_.end());
    changed = true;
  }

  // 2. New phones are appended; known phones only take a changed name, so the
  //    record keeps its identity (and its place as runDevice).
  for (const DeviceRef& fresh : list) {
    auto known = std::find_if(devices_.begin(), devices_.end(),
                              [&](const DeviceRef& d) { return d->udid() == fresh->udid(); });
    if (known == devices_.end()) {
      devices_.push_back(fresh);
      changed = true;
    } else if ((*known)->name() != fresh->name()) {
      (*known)->setName(fresh->name());
      changed = true;
    }
  }

  // 3. The flag is only ever raised here; the wizard clears it.
  if (changed) deviceChanged_ = true;
}

QString DataCenter::getAppFolderURL() {
  std::lock_guard lock(cacheMutex_);
  if (appFolderURL_) return *appFolderURL_;
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString folder = QDir(base).filePath("trovela");
  // A failure is ignored here; whoever writes into the folder finds out.
  if (!QFileInfo::exists(folder)) QDir().mkpath(folder);
  appFolderURL_ = folder;
  return folder;
}

std::optional<QString> DataCenter::getUUID() const {
  const QByteArray id = QSysInfo::machineUniqueId();
  if (id.isEmpty()) return std::nullopt;
  QString hex = QString::fromLatin1(id).toUpper();
  // Written the way a platform UUID is shown: 8-4-4-4-12 hexadecimal digits.
  if (hex.size() == 32) {
    hex =
        hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20);
  }
  return hex;
}

QString DataCenter::getiOSName(const QString& productType) {
  std::lock_guard lock(cacheMutex_);
  if (iOSTypeDic_.isEmpty()) {
    // A failed load leaves the cache empty, so the next call tries again.
    QFile file(Resources::path("iostype.json"));
    if (file.open(QIODevice::ReadOnly)) {
      const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
      if (doc.isObject()) {
        const QJsonObject table = doc.object();
        for (auto it = table.begin(); it != table.end(); ++it) {
          if (it.value().isString()) iOSTypeDic_.insert(it.key(), it.value().toString());
        }
      }
    }
  }
  return iOSTypeDic_.value(productType, productType);
}

void DataCenter::setLS(const QString& code) {
  const auto language = languages::byCode(code);
  const QString stored = language ? QString::fromLatin1(language->stored) : code;
  Settings::setValue("lang", stored);
  Settings::setValue("AppleLanguages", QStringList{stored});
  Settings::sync();
}

std::optional<QString> DataCenter::getLS() const {
  const QVariant v = Settings::value("lang");
  if (!v.isValid()) return std::nullopt;
  const QString stored = v.toString();
  if (const auto language = languages::byStored(stored)) return QString::fromLatin1(language->code);
  return stored;
}

namespace {
// The last location set and not yet written to the settings file.
struct PendingLastLocation {
  std::mutex mutex;
  std::optional<QString> text;
};

PendingLastLocation& pendingLastLocation() {
  static PendingLastLocation* const pending = new PendingLastLocation;
  return *pending;
}

// The queue that writes it, made when the first location is set. Never
// destroyed: a write may still be queued while the process exits (the
// application object's destructor waits for it first).
SerialQueue& lastLocationWriter() {
  static SerialQueue* const writer = [] {
    qAddPostRoutine([] { DataCenter::shared().flushLastLocation(); });
    return new SerialQueue("trovela.settings");
  }();
  return *writer;
}
}  // namespace

void DataCenter::setLastLocation(const QString& latCommaLng) {
  PendingLastLocation& pending = pendingLastLocation();
  {
    std::lock_guard lock(pending.mutex);
    pending.text = latCommaLng;
  }
  lastLocationWriter().asyncLatest("lastpoint", [&pending] {
    std::optional<QString> text;
    {
      std::lock_guard lock(pending.mutex);
      text = pending.text;
    }
    if (!text) return;
    Settings::setValue("lastpoint", *text);
    std::lock_guard lock(pending.mutex);
    if (pending.text == text) pending.text.reset();  // else a newer one is on its way
  });
}

QString DataCenter::getLastLocation() const {
  {
    PendingLastLocation& pending = pendingLastLocation();
    std::lock_guard lock(pending.mutex);
    if (pending.text) return *pending.text;
  }
  const QString stored = Settings::value("lastpoint").toString();
  return stored.isNull() ? QString("") : stored;  // the empty text, never none
}

void DataCenter::flushLastLocation() {
  {
    // Nothing pending: everything set is written (and the writer may not exist).
    PendingLastLocation& pending = pendingLastLocation();
    std::lock_guard lock(pending.mutex);
    if (!pending.text) return;
  }
  lastLocationWriter().sync([] {});
}
