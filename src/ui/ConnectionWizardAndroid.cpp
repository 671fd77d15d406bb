// The connection wizard's steps for Android phones: adb, the companion app
// (built with the program, or a vendor's downloaded once), USB debugging, and
// installing and opening the app.

#include <QDir>
#include <QFile>
#include <QPointer>

#include "android/AdbProgram.h"
#include "core/AppSession.h"
#include "core/DeviceModel.h"
#include "core/DeviceRegistry.h"
#include "core/Localizer.h"
#include "core/MainThread.h"
#include "core/Settings.h"
#include "net/VersionModel.h"
#include "ui/ConnectionWizard.h"

namespace {

// Carries the adb runner's reports (on its worker) to the wizard's main thread.
class TaskBridge : public TaskDelegate {
 public:
  explicit TaskBridge(ConnectionWizard* view) : view_(view) {}
  void taskDone(bool success) override {
    QPointer<ConnectionWizard> view = view_;
    runOnMain([view, success] {
      if (view) view->taskDone(success);
    });
  }

 private:
  QPointer<ConnectionWizard> view_;
};

}  // namespace

Task& ConnectionWizard::task() {
  if (!task_) {
    if (!taskBridge_) taskBridge_ = std::make_shared<TaskBridge>(this);
    task_ = std::make_unique<Task>();
    task_->setDelegate(taskBridge_);
  }
  return *task_;
}

void ConnectionWizard::checkCompanionApp() {
  // No adb (or it cannot start): say what to install, once per check.
  const QString adbProblem = adb::availabilityMessage();
  if (!adbProblem.isEmpty()) postWarning(QStringLiteral("app_name"), adbProblem);
  const QString apk = Task::getApkPath();
  if (!Task::companionDownloaded()) {
    // The companion app built with this program, in the resource folder.
    if (QFile::exists(apk))
      checkAndroidDevice();
    else
      postWarning(QStringLiteral("app_name"),
                  localized(QStringLiteral("companion_missing"))
                      .replace(QStringLiteral("{path}"), QDir::toNativeSeparators(apk)));
    return;
  }
  // A vendor's companion app, downloaded once into the data folder.
  const QString folder = apk.section(QLatin1Char('/'), 0, -2);
  QDir().mkpath(folder);
  if (QFile::exists(apk)) {
    checkAndroidDevice();
    return;
  }
  const auto& record = AppSession::shared().versionModel();
  const QString base = record && !record->driver_url.isEmpty() ? record->driver_url : Settings::driverUrl();
  saveManager_ = std::make_unique<SaveManager>(base + QStringLiteral("trovela.apk"));
  saveManager_->setSavePath(folder);
  saveManager_->setDelegate(this);
  saveManager_->Download();
}

void ConnectionWizard::checkAndroidDevice() {
  const DeviceRef device = DeviceRegistry::shared().runDevice();
  if (!device) return;
  if (device->name())
    setType(wizard::kInstallingApp);
  else
    setType(device->trustStatus() == DeviceModel::kUnauthorized ? wizard::kAllowDebugging
                                                                : wizard::kDebuggingHelp);
}

void ConnectionWizard::taskDone(bool success) {
  if (!task_ || task_->taskType() != Task::kInstall) return;  // reports of other commands change nothing
  setType(success ? wizard::kAppInstalled : wizard::kInstallFailed);
}

void ConnectionWizard::downloadingWithData(qint64 written, qint64 expected) {
  if (expected > 0) setProgress(static_cast<double>(written) / static_cast<double>(expected));
}

void ConnectionWizard::downloadCompleted(const QString&) {
  checkAndroidDevice();
}

void ConnectionWizard::downloadError() {
  // As for the disk image: the connecting screen names the file and the folder
  // it can be put into by hand.
  connectFailed(localized(QStringLiteral("download_failed_detail"))
                    .replace(QStringLiteral("{file}"), QStringLiteral("trovela.apk"))
                    .replace(QStringLiteral("{folder}"),
                             QDir::toNativeSeparators(Task::getApkPath().section(QLatin1Char('/'), 0, -2))));
}
