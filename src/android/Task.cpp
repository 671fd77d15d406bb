#include "android/Task.h"

#include <QDir>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "android/AdbOutput.h"
#include "android/AdbProgram.h"
#include "android/ShellSession.h"
#include "core/Console.h"
#include "core/DeviceRegistry.h"
#include "core/UserData.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Process.h"
#include "core/Resources.h"
#include "core/Settings.h"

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
  argument_ = {QStringLiteral("-s"),          serial,
               QStringLiteral("shell"),       QStringLiteral("am"),
               QStringLiteral("start"),       QStringLiteral("-n"),
               QString::fromLatin1(kActivity)};
  asyncRun();
}

QString shellQuoted(const QString& word) {
  // adb joins the words after "shell" with blanks and hands them to the
  // phone's shell: anything but a plain number or name is put in single
  // quotes there, so it stays one word and is never run.
  static const QString plain =
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,_+-/:=@%");
  bool safe = !word.isEmpty();
  for (QChar c : word) safe = safe && plain.contains(c);
  if (safe) return word;
  QString quoted = word;
  quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

namespace {
// The service reads an integer extra "type" first.
QStringList serviceWords(int type) {
  return {QStringLiteral("am"),   QStringLiteral("startservice"),
          QStringLiteral("-n"),   QString::fromLatin1(Task::kLocationService),
          QStringLiteral("--ei"), QString::fromLatin1(companion::kExtraType),
          QString::number(type)};
}
}  // namespace

QStringList Task::setLocationWords(const MapPoint& point) {
  // Then "lon" before "lat".
  return serviceWords(companion::kTypeSet)
         << QStringLiteral("-e") << QString::fromLatin1(companion::kExtraLon) << point.lngText()
         << QStringLiteral("-e") << QString::fromLatin1(companion::kExtraLat) << point.latText();
}

QStringList Task::stopLocationWords() {
  return serviceWords(companion::kTypeStop);
}

QStringList Task::shellArguments(const QString& serial, const QStringList& words) {
  QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("shell")};
  for (const QString& word : words) arguments << shellQuoted(word);
  return arguments;
}

void Task::setLocation(const QString& serial, const MapPoint& point) {
  taskType_ = kSetLocation;
  argument_ = shellArguments(serial, setLocationWords(point));
  asyncRun();
}

void Task::stopLocation(const QString& serial) {
  taskType_ = kStopLocation;
  argument_ = shellArguments(serial, stopLocationWords());
  asyncRun();
}

QString Task::runShellCommand(const QString& serial, const QStringList& words, android::ShellSession* shell) {
  if (shell) {
    if (std::optional<QString> said = shell->run(words)) return *said;
  }
  QByteArray errors;
  const QString output = runAdb(shellArguments(serial, words), &errors);
  return output + QString::fromUtf8(errors);
}

bool Task::runSetLocation(const QString& serial, const MapPoint& point, android::ShellSession* shell) {
  QStringList words = setLocationWords(point);
  if (adb::serviceStartRefused(runShellCommand(serial, words, shell))) {
    // Refused in the background: started in the foreground (see run()).
    words.replace(1, QStringLiteral("start-foreground-service"));
    runShellCommand(serial, words, shell);
  }
  return adb::availability() == adb::Availability::Ready;
}

bool Task::runStopLocation(const QString& serial, android::ShellSession* shell) {
  runShellCommand(serial, stopLocationWords(), shell);
  return adb::availability() == adb::Availability::Ready;
}

bool Task::companionDownloaded() {
  return !Settings::vendorApiBase().isEmpty();
}

QString Task::getApkPath() {
  const QString file = QString::fromLatin1(companion::kApkFile);
  if (!companionDownloaded()) return Resources::path(QStringLiteral("apk/") + file);
  return QDir(userdata::dataFolder())
      .filePath(QStringLiteral("apk/%1/%2").arg(QString::fromLatin1(companion::kVersionName), file));
}

namespace {
// The commands started with asyncRun, each on a thread of its own. A thread
// whose command has ended is joined by the next asyncRun or waitForCommands;
// the ones still running when the program ends are waited for then, so no
// command outlives the objects it uses.
class Commands {
 public:
  ~Commands() {
    for (;;) {
      std::map<quint64, std::thread> all;
      {
        std::lock_guard lock(mutex_);
        all.swap(threads_);
        ended_.clear();
      }
      if (all.empty()) return;
      for (auto& entry : all) entry.second.join();
    }
  }

  void start(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    joinEnded();
    const quint64 id = ++next_;
    ++running_;
    threads_.emplace(id, std::thread([this, id, fn = std::move(fn)] {
                       fn();
                       std::lock_guard lock(mutex_);
                       ended_.push_back(id);
                       if (--running_ == 0) done_.notify_all();
                     }));
  }

  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const bool none = done_.wait_for(lock, timeout, [this] { return running_ == 0; });
    joinEnded();
    return none;
  }

 private:
  // Under the lock. An ended thread has left the lock for good: joining it
  // only waits for its last return.
  void joinEnded() {
    for (quint64 id : ended_) {
      const auto it = threads_.find(id);
      if (it == threads_.end()) continue;
      it->second.join();
      threads_.erase(it);
    }
    ended_.clear();
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::map<quint64, std::thread> threads_;
  std::vector<quint64> ended_;
  quint64 next_ = 0;
  int running_ = 0;
};

Commands& commands() {
  // What a command looks up is made before the list, so that it is still
  // there while the program waits for the commands at its end.
  static const bool lookedUp = [] {
    adb::program();
    Task::companionDownloaded();
    return true;
  }();
  (void)lookedUp;
  static Commands instance;
  return instance;
}
}  // namespace

void Task::asyncRun() {
  commands().start([command = Command{argument_, taskType_, delegate_}] { run(command); });
}

bool Task::waitForCommands(std::chrono::milliseconds timeout) {
  return commands().wait(timeout);
}

QString Task::runADBCommand() {
  return run(Command{argument_, taskType_, delegate_});
}

QString Task::runAdb(const QStringList& argument, QByteArray* standardError) {
  const QString adbPath = adb::program();
  if (adbPath.isEmpty()) {
    adb::reportAvailability(adb::Availability::NotInstalled, {});
    return {};
  }
  ProcessOptions options;
  options.captureStderr = standardError != nullptr;
  const ProcessResult result = runProcess(adbPath, argument, options);
  if (const std::optional<Failure>& failure = result.failure) {
    adb::reportAvailability(failure->kind == Failure::Kind::kMissing ? adb::Availability::NotInstalled
                                                                     : adb::Availability::CannotStart,
                            adbPath + QStringLiteral(": ") + failure->detail);
    return {};
  }
  adb::reportAvailability(adb::Availability::Ready, adbPath);
  if (standardError) *standardError = result.standardError;
  // Output that is not valid UTF-8 counts as no output at all.
  return decodeUtf8Strict(result.standardOutput);
}

QString Task::run(const Command& command) {
  QString output;
  if (command.taskType == kSetLocation) {
    QByteArray errors;
    output = runAdb(command.argument, &errors);
    if (adb::serviceStartRefused(output + QString::fromUtf8(errors))) {
      // Android 8+ does not start a service of an app in the background (not
      // opened since the phone started, or put to sleep). It does accept a
      // foreground start, and the companion's service goes to the foreground
      // at once; from then on the plain start works again.
      QStringList argument = command.argument;
      argument.replace(argument.indexOf(QStringLiteral("startservice")),
                       QStringLiteral("start-foreground-service"));
      output = runAdb(argument);
    }
  } else {
    output = runAdb(command.argument);
  }
  if (command.taskType == kInstall && adb::installSucceeded(output))
    allowMockLocation(command.argument.value(1));
  // Without adb every command goes on as if adb had printed nothing: the
  // listing empties the Android list, an install fails, an open reports true.
  if (command.taskType == kDevices) GetDevices(output);
  callBack(command, output);
  return output;
}

void Task::allowMockLocation(const QString& serial) {
  // Test providers need the mock-location app-op. Granting it here spares the
  // user Developer options > Select mock location app. "appops set" prints
  // nothing when it works; what it prints otherwise goes to the log, and the
  // wizard's texts tell the user how to choose the app by hand.
  QByteArray errors;
  const QString output =
      runAdb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("appops"),
              QStringLiteral("set"), QString::fromLatin1(companion::kPackage),
              QStringLiteral("android:mock_location"), QStringLiteral("allow")},
             &errors);
  const QString said = (output + QString::fromUtf8(errors)).trimmed();
  if (!said.isEmpty())
    Logger::shared().log(
        QStringLiteral("Could not allow mock locations for the companion app on %1: %2").arg(serial, said));
}

void Task::GetDevices(const QString& output) {
  std::vector<DeviceRef> records = adb::parseDeviceListing(output);
  Task naming;  // one fresh runner names them all, one after the other
  for (const DeviceRef& record : records) naming.getDeviceName(*record);
  DeviceRegistry::shared().addDevices(std::move(records), DeviceModel::kAndroid);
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
  consoleLog(lcAndroid(), name);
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
