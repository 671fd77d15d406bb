#pragma once
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

#include "companion/CompanionApp.h"
#include "core/DeviceModel.h"
#include "core/MapPoint.h"

namespace android {
class ShellSession;
}

// Receives the results of installs and opens, on the command's worker thread.
class TaskDelegate {
 public:
  virtual ~TaskDelegate() = default;
  // After an install: true when adb reported "Success". After an open: always true.
  virtual void taskDone(bool success) = 0;
};

// Runs adb. Each owner (device poll, wizard, location dispatch) holds its own.
//
// Every command runs on a new thread of its own with the arguments and type
// set by the call that started it, so commands started one after another run
// in parallel. The listing parser, name queries, the hand-over to the shared
// device list, "Notification_AndroidDevices" and taskDone() all happen on that
// worker; the merge itself is moved to the main thread by DeviceRegistry.
// A Task may be destroyed while its commands still run: they hold only copies.
// A command's thread is joined once it has ended (at the next command or
// waitForCommands), and the program waits for the ones still running when it
// ends.
class Task {
 public:
  enum Type : qint64 {
    kDevices = 1,
    kDeviceName = 2,
    kInstall = 3,
    kOpen = 4,
    kSetLocation = 5,
    kStopLocation = 6,
  };

  // The companion app's names come from the file the app is built from
  // (companion/companion.properties), never written here by hand.
  static constexpr const char* kActivity = companion::kActivityComponent;
  static constexpr const char* kLocationService = companion::kServiceComponent;

  Task() = default;

  void setDelegate(std::weak_ptr<TaskDelegate> delegate) { delegate_ = std::move(delegate); }
  qint64 taskType() const { return taskType_; }
  void setTaskType(qint64 type) { taskType_ = type; }
  const QStringList& argument() const { return argument_; }
  void setArgument(QStringList argument) { argument_ = std::move(argument); }

  // Background commands.
  void getDevices();
  // Installs ("install -r") and, when adb reports "Success", grants the app
  // the mock-location app-op ("shell appops set <package> android:mock_location
  // allow") on the same worker before taskDone().
  void installApk(const QString& serial);
  void openApk(const QString& serial);
  // "am startservice" with the position; when Android 8+ refuses to start a
  // service of an app in the background, again as "am start-foreground-service".
  void setLocation(const QString& serial, const MapPoint& point);
  // Tells the companion app to stop and give the phone its own position back.
  void stopLocation(const QString& serial);
  // The same two commands run on the calling thread, for a caller that keeps
  // the positions of one phone in order on a worker of its own (the location
  // dispatch): as lines of the phone's kept shell when one is given and it
  // works, else as one adb process each. True when adb ran.
  static bool runSetLocation(const QString& serial, const MapPoint& point,
                             android::ShellSession* shell = nullptr);
  static bool runStopLocation(const QString& serial, android::ShellSession* shell = nullptr);

  // Fills trustStatus and name of an Android record, synchronously.
  void getDeviceName(DeviceModel& device);

  // The companion app package. Built with this program, it is
  // <resource folder>/apk/trovela.apk. Only with a vendor API configured is it
  // the vendor's, downloaded into <data folder>/apk/<version>/trovela.apk.
  static QString getApkPath();
  // True when the companion app comes from the vendor's download server (a
  // vendor API is configured), false when it is the one built with this program.
  static bool companionDownloaded();

  // Starts runADBCommand with the current argument and type on a new thread.
  void asyncRun();
  // Waits until every command started with asyncRun has ended, at most
  // `timeout`; true when none is left. For short-lived callers (trovelactl)
  // that must not exit while adb is still being run for them.
  static bool waitForCommands(std::chrono::milliseconds timeout);
  // Runs adb with the current argument and type, processes the output by type
  // and returns it (the empty text when adb is missing or printed no valid UTF-8).
  QString runADBCommand();

  // The listing parser: records, names, hand-over, notification.
  static void GetDevices(const QString& output);

 private:
  struct Command {
    QStringList argument;
    qint64 taskType;
    std::weak_ptr<TaskDelegate> delegate;
  };
  static QString run(const Command& command);
  // The words of the location service's command after "adb shell" (set, with
  // the point's texts as they came, or stop), and the adb arguments that run them.
  static QStringList setLocationWords(const MapPoint& point);
  static QStringList stopLocationWords();
  static QStringList shellArguments(const QString& serial, const QStringList& words);
  // What the words printed (standard error included), through `shell` when it
  // can run them, else through one adb process.
  static QString runShellCommand(const QString& serial, const QStringList& words,
                                 android::ShellSession* shell);
  static QString runAdb(const QStringList& argument, QByteArray* standardError = nullptr);
  static void allowMockLocation(const QString& serial);
  static void callBack(const Command& command, const QString& output);

  QStringList argument_;
  qint64 taskType_ = 0;
  std::weak_ptr<TaskDelegate> delegate_;
};

// A word for the phone's shell behind "adb shell": returned as it is when it
// holds only characters the shell leaves alone, otherwise in single quotes.
QString shellQuoted(const QString& word);
