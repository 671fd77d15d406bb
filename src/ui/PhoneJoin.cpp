/*
 * Joins one phone for use and answers done once with success or a Failure. phonejoin::start makes
 * a self-owned JoinSteps and begins it; begin picks the route by device kind. Companion-app phones
 * get the APK installed and then opened through a Task. Other phones have their ProductVersion
 * read; then either a DriverInstaller mounts the image, or a per-phone DeviceToolRunner is asked
 * for the development status and its notifications decide. answer() is the single exit: it drops
 * the observers, logs a failure, calls done, releases the self hold and schedules deletion, and
 * answered_ turns every later result away.
 */
#include "ui/PhoneJoin.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

#include "android/Task.h"
#include "core/Console.h"
#include "core/DeviceKinds.h"
#include "core/Localizer.h"
#include "core/Logger.h"
#include "core/MainThread.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "ios/DeveloperImage.h"
#include "ios/IosDevice.h"
#include "tunnel/DeviceToolRunner.h"
#include "ui/DriverInstaller.h"

namespace {

// A join under way; it deletes itself once it has answered.
class JoinSteps : public QObject, public TaskDelegate {
 public:
  JoinSteps(DeviceRef device, std::function<void(const Result<void>&)> done)
      : device_(std::move(device)), done_(std::move(done)) {}

  void begin() {
    const devicekind::Kind* kind = devicekind::of(*device_);
    // An unknown kind fails at once, so done can run before phonejoin::start returns.
    if (!kind) return fail(Failure::Kind::kUnsupported, localized(QStringLiteral("location_no_phone")));
    // Only kCompanionApp takes the Android route; every other known kind goes the iPhone way.
    if (kind->wizard == devicekind::WizardSteps::kCompanionApp)
      companionApp();
    else
      iphone();
  }

  // Android: the adb runner reports on its worker.
  void taskDone(bool success) override {
    // The report may come on the runner's worker; the QPointer drops it if this join is already
    // deleted.
    QPointer<JoinSteps> self(this);
    runOnMain([self, success] {
      if (self) self->installed(success);
    });
  }

 private:
  void iphone() {
    const IosDeviceRef phone = device_->iOSDevice();
    // No iOS device behind the ref means kNotConnected.
    if (!phone) return fail(Failure::Kind::kNotConnected, localized(QStringLiteral("mount_no_device")));
    QPointer<JoinSteps> self(this);
    IosDevice::loadProperty(phone, QStringLiteral("ProductVersion"), std::nullopt,
                            [self](QVariant value, std::optional<ios::IosError> error) {
                              if (!self) return;
                              if (error) {
                                // A trust error gets the assistant text, any other error the
                                // no-device text; the error's own kind is passed on either way.
                                const bool trust = error->failure.kind == Failure::Kind::kNeedsUser;
                                return self->fail(error->failure.kind,
                                                  localized(trust ? QStringLiteral("group_needs_assistant")
                                                                  : QStringLiteral("mount_no_device")));
                              }
                              self->version(value.toString());
                            });
  }

  void version(const QString& productVersion) {
    // From iOS 17 on the phone gets a runner of its own for the tool; the
    // shared one stays with the map's own phone.
    if (ios::chooseDriver(productVersion).kind == ios::DriverChoice::Kind::Tool) {
      consoleLog(lcIos(), QStringLiteral("version: %1").arg(productVersion));
      // The device is marked as from iOS 17 before the tool route starts.
      device_->setIosType(DeviceModel::kFrom17);
      return tool();
    }
    // The installer is owned here, and its connections use this as context, so they end with this
    // object.
    installer_ = std::make_unique<DriverInstaller>();
    installer_->setDevice(device_);
    connect(installer_.get(), &DriverInstaller::mounted, this, [this] { succeed(); });
    connect(installer_.get(), &DriverInstaller::mountFailed, this,
            [this](Failure::Kind kind, const QString& why) {
              fail(kind, DriverInstaller::mountFailureText(kind, why));
            });
    connect(installer_.get(), &DriverInstaller::downloadFailed, this,
            [this](const QString&, const QString&, const QString& reason) {
              fail(Failure::Kind::kFailed, reason);
            });
    // The installer can also hand the join to the tool route.
    connect(installer_.get(), &DriverInstaller::needsTool, this, [this] { tool(); });
    // The result arrives through the signals connected above.
    installer_->checkDriver(productVersion);
  }

  void tool() {
    // The kernel tunnel needs the password, which only the wizard asks for.
    const std::optional<QString> password = DeviceToolRunner::sharedInstance().password();
    if (DeviceToolRunner::kernelTunnel() && !password)
      return fail(Failure::Kind::kNeedsUser, localized(QStringLiteral("group_needs_assistant")));
    // A runner for this phone's udid.
    DeviceToolRunner& runner = DeviceToolRunner::forPhone(device_->udid());
    runner.setConnectType(device_->connectType());
    if (password) runner.setPassword(password);
    // The tool's notices name their phone: only this one's count here.
    auto& center = NotificationCenter::defaultCenter();
    // Each Observation is kept in observers_, so answer() ends them all at once.
    const auto on = [&](const char* name, std::function<void(JoinSteps*, const Notification&)> act) {
      QPointer<JoinSteps> self(this);
      observers_.emplace_back(
          center, QString::fromLatin1(name), [self, act, udid = device_->udid()](const Notification& n) {
            if (n.userInfo.value(QString::fromLatin1(notification::kDeviceKeyUDID)).toString() != udid)
              return;
            // The notification is copied into the main-thread call; the QPointer drops it if the
            // join is already deleted.
            runOnMain([self, act, n] {
              if (self) act(self, n);
            });
          });
    };
    // The first of these notices to arrive decides; later ones meet answered_.
    on(notification::kConnected, [](JoinSteps* s, const Notification&) { s->succeed(); });
    on(notification::kDevMode, [](JoinSteps* s, const Notification&) {
      s->fail(Failure::Kind::kNeedsUser, localized(QStringLiteral("mount_devmode_off")));
    });
    on(notification::kUnlock, [](JoinSteps* s, const Notification&) {
      s->fail(Failure::Kind::kLocked, localized(QStringLiteral("mount_locked")));
    });
    on(notification::kDeviceTrust, [](JoinSteps* s, const Notification&) {
      s->fail(Failure::Kind::kNeedsUser, localized(QStringLiteral("group_needs_assistant")));
    });
    on(notification::kToolNotFound, [](JoinSteps* s, const Notification&) {
      s->fail(Failure::Kind::kFailed, localized(QStringLiteral("mount_no_device")));
    });
    on(notification::kToolFailed,
       [](JoinSteps* s, const Notification& n) { s->fail(Failure::Kind::kFailed, n.object.toString()); });
    // The observers are in place before the question is asked, so a quick reply is not missed.
    runner.getDevStatus();
  }

  void companionApp() {
    // A phone without a name or not yet authorised needs the user first.
    if (!device_->name() || device_->trustStatus() == DeviceModel::kUnauthorized)
      return fail(Failure::Kind::kNeedsUser, localized(QStringLiteral("group_needs_assistant")));
    // The APK must be present locally; its path is shown with native separators in the failure.
    const QString apk = Task::getApkPath();
    if (!QFile::exists(apk))
      return fail(Failure::Kind::kMissing,
                  localized(QStringLiteral("companion_missing"))
                      .replace(QStringLiteral("{path}"), QDir::toNativeSeparators(apk)));
    // The deleter does nothing, so this shared_ptr never deletes the object; deletion stays with
    // deleteLater.
    self_ = std::shared_ptr<JoinSteps>(this, [](JoinSteps*) {});  // a hold for the runner's weak delegate
    task_ = std::make_unique<Task>();
    task_->setDelegate(self_);
    // The first report comes through taskDone into installed.
    task_->installApk(device_->udid());
  }

  void installed(bool success) {
    // Only the companion-app route has a task; reports without one are ignored.
    if (!task_) return;
    // A report after openApk ends the join; one after installApk moves on to opening.
    if (task_->taskType() == Task::kOpen) return succeed();
    if (!success) return fail(Failure::Kind::kFailed, localized(QStringLiteral("install_apk_error_head")));
    task_->openApk(device_->udid());
  }

  void succeed() { answer(Result<void>{}); }
  void fail(Failure::Kind kind, const QString& why) { answer(Failure{kind, why}); }
  void answer(const Result<void>& outcome) {
    // answered_ makes answer run once, whatever path reports first.
    if (answered_) return;
    answered_ = true;
    // Clearing the observers stops further tool notices reaching this join.
    observers_.clear();
    if (!outcome)
      Logger::shared().log(QStringLiteral("Joining %1: %2").arg(device_->udid(), outcome.failure().detail));
    done_(outcome);
    self_.reset();
    // Deletion waits for the event loop, so the callback or signal that led here still finishes
    // with a live object.
    deleteLater();
  }

  DeviceRef device_;
  std::function<void(const Result<void>&)> done_;
  std::unique_ptr<DriverInstaller> installer_;
  std::unique_ptr<Task> task_;
  std::shared_ptr<JoinSteps> self_;
  std::vector<Observation> observers_;
  bool answered_ = false;
};

}  // namespace

namespace phonejoin {

// Nothing keeps the pointer; the JoinSteps deletes itself after answering.
void start(const DeviceRef& device, std::function<void(const Result<void>&)> done) {
  (new JoinSteps(device, std::move(done)))->begin();
}

}  // namespace phonejoin
