#include "android/Task.h"

#include <QDir>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "android/AdbOutput.h"
#include "android/AdbProgram.h"
#include "core/Console.h"
#include "core/DataCenter.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Process.h"

void Task::getDevices() {
  taskType_ = kDevices;
  argument_ = {QStringLiteral("devices")};
  asyncRun();
}

void Task::installApk(const QString& serial) {
  taskType_ = kInstall;
  argument_ = {QStringLiteral("-s"), serial, QStringLiteral("install"), QStringLiteral("-r"), getApkPath()};
  asyncRun();
}

void Task::openApk(const QString& serial) {
  taskType_ = kOpen;
  argument_ = {QStringLiteral("-s"), serial,
               QStringLiteral("shell"), QStringLiteral("am"),
               QStringLiteral("start"), QStringLiteral("-n"),
               QString::fromLatin1(kActivity)};
  asyncRun();
}

void Task::setLocation(const QString& serial, const QString& lat, const QString& lng) {
  taskType_ = kSetLocation;
  // The service reads an integer extra "type", then "lon" before "lat".
  argument_ = {QStringLiteral("-s"),   serial,
               QStringLiteral("shell"), QStringLiteral("am"),
               QStringLiteral("startservice"), QStringLiteral("-n"),
               QString::fromLatin1(kLocationService),
               QStringLiteral("--ei"), QStringLiteral("type"), QStringLiteral("2"),
               QStringLiteral("-e"),  QStringLiteral("lon"),  lng,
               QStringLiteral("-e"),  QStringLiteral("lat"),  lat};
  asyncRun();
}

QString Task::getApkPath() {
  return QDir(DataCenter::shared().getAppFolderURL()).filePath(QStringLiteral("apk/1.5/trovela.apk"));
}

namespace {
std::mutex g_commandsMutex;
std::condition_variable g_commandsDone;
int g_commandsRunning = 0;
}  // namespace

void Task::asyncRun() {
  {
    std::lock_guard lock(g_commandsMutex);
    ++g_commandsRunning;
  }
  std::thread([command = Command{argument_, taskType_, delegate_}] {
    run(command);
    std::lock_guard lock(g_commandsMutex);
    if (--g_commandsRunning == 0) g_commandsDone.notify_all();
  }).detach();
}

bool Task::waitForCommands(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_commandsMutex);
  return g_commandsDone.wait_for(lock, timeout, [] { return g_commandsRunning == 0; });
}

QString Task::runADBCommand() { return run(Command{argument_, taskType_, delegate_}); }

QString Task::run(const Command& command) {
  QString output;
  const QString adbPath = adb::program();
  if (adbPath.isEmpty()) {
    adb::reportAvailability(adb::Availability::NotInstalled, {});
  } else {
    const ProcessResult result = runProcess(adbPath, command.argument);
    if (result.ran()) {
      adb::reportAvailability(adb::Availability::Ready, adbPath);
      // Output that is not valid UTF-8 counts as no output at all.
      output = decodeUtf8Strict(result.standardOutput);
    } else {
      adb::reportAvailability(result.status == ProcessResult::Status::NotFound ? adb::Availability::NotInstalled
                                                                               : adb::Availability::CannotStart,
                              adbPath + QStringLiteral(": ") + result.errorText);
    }
  }
  // Without adb every command goes on as if adb had printed nothing: the
  // listing empties the Android list, an install fails, an open reports true.
  if (command.taskType == kDevices) GetDevices(output);
  callBack(command, output);
  return output;
}

void Task::GetDevices(const QString& output) {
  std::vector<DeviceRef> records = adb::parseDeviceListing(output);
  Task naming;  // one fresh runner names them all, one after the other
  for (const DeviceRef& record : records) naming.getDeviceName(*record);
  DataCenter::shared().addDevices(std::move(records), DeviceModel::kAndroid);
  NotificationCenter::defaultCenter().post(QString::fromLatin1(notification::kAndroidDevices));
}

void Task::getDeviceName(DeviceModel& device) {
  if (device.tag() == QStringLiteral("unauthorized")) {
    device.setTrustStatus(DeviceModel::kUnauthorized);
    return;
  }
  device.setTrustStatus(DeviceModel::kAuthorized);
  taskType_ = kDeviceName;
  const auto query = [&](const char* property) {
    argument_ = {QStringLiteral("-s"), device.udid(), QStringLiteral("shell"), QStringLiteral("getprop"),
                 QString::fromLatin1(property)};
    return adb::propertyValue(runADBCommand());
  };
  QString name = query("ro.product.marketname");
  if (name.isEmpty()) name = query("ro.product.model");
  consoleLog(name);
  device.setName(name);
}

void Task::callBack(const Command& command, const QString& output) {
  const std::shared_ptr<TaskDelegate> delegate = command.delegate.lock();
  if (command.taskType == kInstall) {
    const bool success = adb::installSucceeded(output);
    if (delegate) delegate->taskDone(success);
  } else if (command.taskType == kOpen) {
    if (delegate) delegate->taskDone(true);
  }
}
