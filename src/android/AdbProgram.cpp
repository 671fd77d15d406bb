/*
 * Finds the adb to run (the bundled resource first, else the search path) and keeps one
 * process-wide availability state that any thread reads atomically. reportAvailability stores each
 * outcome and writes a log line only when the state changes, so polls that keep failing report
 * once.
 */
#include "android/AdbProgram.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <mutex>

#include "core/Localizer.h"
#include "core/Logger.h"
#include "core/Resources.h"

namespace adb {

namespace {
std::atomic<Availability> current{Availability::Unknown};
std::mutex reportMutex;  // one log line per change, even from parallel commands
}  // namespace

QString program() {
  const QString bundled = Resources::path(QStringLiteral("Drivers/adb"));
  if (QFileInfo(bundled).isFile()) return bundled;
  return QStandardPaths::findExecutable(QStringLiteral("adb"));
}

Availability availability() {
  return current.load();
}

QString availabilityMessage() {
  switch (availability()) {
    case Availability::NotInstalled: return localized(QStringLiteral("adb_not_installed"));
    case Availability::CannotStart: return localized(QStringLiteral("adb_cannot_start"));
    default: return {};
  }
}

void reportAvailability(Availability state, const QString& detail) {
  std::lock_guard lock(reportMutex);
  // exchange stores the new state and returns the old one in one step; the mutex also keeps the
  // log lines in the same order as the stores.
  const Availability before = current.exchange(state);
  if (before == state) return;
  switch (state) {
    case Availability::Ready:
      // Only worth a line when it was missing before.
      if (before != Availability::Unknown)
        Logger::shared().log(QStringLiteral("adb is available again: %1").arg(detail));
      break;
    case Availability::NotInstalled:
      Logger::shared().log(
          QStringLiteral("adb is not installed: no %1 and no adb on the search path; Android phones "
                         "cannot be used until it is (Debian: apt install adb)")
              .arg(Resources::path(QStringLiteral("Drivers/adb"))));
      break;
    case Availability::CannotStart:
      Logger::shared().log(QStringLiteral("adb could not be started: %1").arg(detail));
      break;
    // Unknown is only the starting value, so nothing is logged for it.
    case Availability::Unknown: break;
  }
}

}  // namespace adb
