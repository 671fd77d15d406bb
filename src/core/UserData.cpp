#include "core/UserData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>

#include <mutex>

#include "core/Languages.h"
#include "core/SerialQueue.h"
#include "core/Settings.h"

namespace userdata {

QString dataFolder() {
  // The log writer asks from worker threads too.
  static std::mutex mutex;
  static std::optional<QString> cached;
  std::lock_guard lock(mutex);
  if (cached) return *cached;
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString folder = QDir(base).filePath("trovela");
  // A failure is ignored here; whoever writes into the folder finds out.
  if (!QFileInfo::exists(folder)) QDir().mkpath(folder);
  cached = folder;
  return folder;
}

std::optional<QString> machineId() {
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

void setLanguage(const QString& code) {
  const auto language = languages::byCode(code);
  const QString stored = language ? QString::fromLatin1(language->stored) : code;
  Settings::setStoredLanguage(stored);
}

std::optional<QString> language() {
  const std::optional<QString> chosen = Settings::storedLanguage();
  if (!chosen) return std::nullopt;
  const QString& stored = *chosen;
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
    qAddPostRoutine([] { userdata::flushLastLocation(); });
    return new SerialQueue("trovela.settings");
  }();
  return *writer;
}
}  // namespace

void setLastLocation(const QString& latCommaLng) {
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
    Settings::setLastPoint(*text);
    std::lock_guard lock(pending.mutex);
    if (pending.text == text) pending.text.reset();  // else a newer one is on its way
  });
}

QString lastLocation() {
  {
    PendingLastLocation& pending = pendingLastLocation();
    std::lock_guard lock(pending.mutex);
    if (pending.text) return *pending.text;
  }
  return Settings::lastPoint();
}

void flushLastLocation() {
  {
    // Nothing pending: everything set is written (and the writer may not exist).
    PendingLastLocation& pending = pendingLastLocation();
    std::lock_guard lock(pending.mutex);
    if (!pending.text) return;
  }
  lastLocationWriter().sync([] {});
}

}  // namespace userdata
