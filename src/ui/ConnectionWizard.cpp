#include "ui/ConnectionWizard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHideEvent>

#include "android/AdbProgram.h"
#include "core/Console.h"
#include "core/DeviceRegistry.h"
#include "core/AppSession.h"
#include "core/DeviceKinds.h"
#include "core/DeviceModel.h"
#include "core/Format.h"
#include "core/Localizer.h"
#include "core/MainThread.h"
#include "core/ModalRun.h"
#include "core/NotificationNames.h"
#include "core/Resources.h"
#include "core/Settings.h"
#include "core/ScreenKinds.h"
#include "net/VersionModel.h"
#include "tunnel/DeviceToolRunner.h"

namespace {

// The page's word for a record's kind; the page takes a record that is none
// (no record, a number that is no kind) as it always has, as "android".
QString pageName(const DeviceModel* device) {
  const devicekind::Kind* kind = device ? devicekind::of(*device) : nullptr;
  return QLatin1String(kind ? kind->pageName : "android");
}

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

const QStringList& ConnectionWizard::messageNames() {
  static const QStringList names = {
      "CallbackWelcomeNext",       "CallbackWelcomeDis",     "CallbackToHome",     "CallbackConnectWaitWifi",
      "CallbackDeviceListDisplay", "CallbackDeviceListWifi", "CallbackDeviceNext", "CallbackDeviceTrustNext",
      "CallbackBackToWait",        "CallbackConnectingOk",   "CallbackFailedOk",   "CallbackBackApkOpenNext",
      "CallbackBeforeUsbDebug",    "CallbackConnectHelp"};
  return names;
}

QUrl ConnectionWizard::pageAddress() {
  return QUrl(QUrl::fromLocalFile(Resources::path(QStringLiteral("html/ui.html"))).toString() +
              QStringLiteral("?l=") + localized(QStringLiteral("lag")));
}

QString ConnectionWizard::getShowName(const DeviceModel& record) {
  QString name = record.name().value_or(QString());
  if (name.isEmpty())
    name = QLatin1String(devicekind::unnamedName(record)) + QStringLiteral(" [%1]").arg(record.udid());
  if (record.info() && !record.info()->isEmpty()) name += QStringLiteral(" [%1]").arg(*record.info());
  return name;
}

ConnectionWizard::ConnectionWizard(WebPage* page, QWidget* parent) : WizardView(parent), page_(page) {
  taskBridge_ = std::make_shared<TaskBridge>(this);
  showPassword = [this] {
    PasswordPrompt prompt(window());
    prompt.setDelegate(this);
    prompt.exec();
  };
  if (page_) {
    connect(page_, &WebPage::scriptMessage, this, &ConnectionWizard::userContentController);
    connect(page_, &WebPage::loadFinished, this, [this](bool) { setType(wizard::kWelcome); });
    page_->load(pageAddress());
  }
  connect(&installer_, &DriverInstaller::progress, this, &ConnectionWizard::setProcess);
  connect(&installer_, &DriverInstaller::mounted, this, [this] {
    if (delegate_) delegate_->nextFromWebUI();
  });
  connect(&installer_, &DriverInstaller::mountFailed, this, &ConnectionWizard::mountFailed);
  connect(&installer_, &DriverInstaller::downloadFailed, this,
          [this](const QString&, const QString&, const QString& reason) { connectFailed(reason); });
  connect(&installer_, &DriverInstaller::needsTool, this, [this] {
    if (!DeviceToolRunner::sharedInstance().udid().isEmpty())
      pyConnect();
    else
      setType(wizard::kDeviceList);
  });
}

ConnectionWizard::~ConnectionWizard() {
  closeTimer();
  stopWatchingPair();
}

Task& ConnectionWizard::task() {
  if (!task_) {
    task_ = std::make_unique<Task>();
    task_->setDelegate(taskBridge_);
  }
  return *task_;
}

void ConnectionWizard::runJS(const QString& call) {
  // Always later on the main loop, so calls keep the order they were made in.
  QPointer<WebPage> page = page_;
  runOnMain([page, call] {
    if (page) page->runJS(call);
  });
}

void ConnectionWizard::later(int ms, std::function<void()> fn) {
  // Delayed work waits for an open modal run to end.
  QPointer<ConnectionWizard> self(this);
  QTimer::singleShot(ms, this, [self, fn] {
    if (self) ModalRun::shared().whenIdle(self, fn);
  });
}

void ConnectionWizard::showPopup(int type, int width, int height) {
  consoleLog(lcUi(), QStringLiteral("show pupup"));
  if (delegate_) delegate_->showPopWebView(type, width, height);
}

void ConnectionWizard::addLsToWeb(const QString& key, const QString& value) {
  // Values can come from outside (a phone's name): one quoting for all of it.
  QString text = boundedText(value, 2000);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("<br/>"));
  runJS(QStringLiteral("addLsString(\"%1\",\"%2\")").arg(jsQuoted(key), jsQuoted(text)));
}

void ConnectionWizard::addLsToWeb(const QString& key) {
  addLsToWeb(key, localized(key));
}

void ConnectionWizard::setStartButtonEnable(bool enable) {
  runJS(QStringLiteral("app_SetStartEnable(%1)").arg(enable ? 1 : 0));
}

void ConnectionWizard::setProcess(double fraction) {
  runJS(cformat("app_SetProcess(\"%.2f\")", fraction * 100));
}

// ---------------------------------------------------------------- screens

void ConnectionWizard::setType(int type) {
  type_ = type;
  // A refused pair is only watched while its failure shows (the trust popup
  // opens over the connecting screen and leaves it).
  if (type != wizard::kTrust) stopWatchingPair();
  DeviceRegistry& data = DeviceRegistry::shared();
  const DeviceRef device = data.runDevice();
  switch (type) {
    case wizard::kWelcome:
      data.setRunDevice(nullptr);
      closeTimer();
      runJS(QStringLiteral("app_InitWelcome()"));
      break;
    case wizard::kWaitingForPhone:
      data.setRunDevice(nullptr);
      closeTimer();
      runJS(QStringLiteral("app_InitConnectWait()"));
      break;
    case wizard::kDeviceList: runJS(QStringLiteral("app_InitDeviceList()")); break;
    case wizard::kConnecting:
      runJS(QStringLiteral("app_InitConnect(\"%1\")").arg(pageName(device.get())));
      checkDeviceState();
      break;
    case wizard::kTrust: later(100, [this] { showPopup(popup::kTrust, 750, 640); }); break;
    case wizard::kAllowDebugging:
      addLsToWeb(QStringLiteral("trustform_title"), localized(QStringLiteral("trustform_title_android")));
      addLsToWeb(QStringLiteral("trustform_1"), localized(QStringLiteral("trustform_1_android")));
      addLsToWeb(QStringLiteral("trustform_2"), localized(QStringLiteral("trustform_2_android")));
      addLsToWeb(QStringLiteral("trustform_tips"), localized(QStringLiteral("trustform_tips_android")));
      runJS(QStringLiteral("app_InitAndroidTrust()"));
      break;
    case wizard::kInstallingApp:
      runJS(QStringLiteral("app_InitInstallApk()"));
      if (device) task().installApk(device->udid());
      break;
    case wizard::kDebuggingHelp: runJS(QStringLiteral("app_InitUsbDebug()")); break;
    case wizard::kAppInstalled:
      addLsToWeb(QStringLiteral("openapk_msg"), device ? device->name().value_or(QString()) : QString());
      runJS(QStringLiteral("app_InitOpenApk()"));
      if (device) task().openApk(device->udid());
      break;
    case wizard::kInstallFailed:
      addLsToWeb(QStringLiteral("error_head"), localized(QStringLiteral("install_apk_error_head")));
      addLsToWeb(QStringLiteral("error_title"), device ? device->name().value_or(QString()) : QString());
      addLsToWeb(QStringLiteral("error_msg"), localized(QStringLiteral("install_apk_error_message")));
      addLsToWeb(QStringLiteral("more_help"));
      runJS(QStringLiteral("app_InitInstallApkError()"));
      break;
    default: break;  // 0, 3 and anything else: no entry action
  }
}

void ConnectionWizard::showDevices() {
  DeviceRegistry& data = DeviceRegistry::shared();
  if (!data.deviceChanged()) return;
  runJS(QStringLiteral("app_InitDeviceList()"));
  showList_.clear();
  for (const DeviceRef& d : data.devices()) {
    bool merged = false;
    for (QVariant& entry : showList_) {
      QVariantMap e = entry.toMap();
      if (e.value(QStringLiteral("udid")).toString() != d->udid()) continue;
      e.insert(QStringLiteral("connectType"), QStringLiteral("2"));
      if (d->name() && !d->name()->isEmpty()) e.insert(QStringLiteral("showname"), getShowName(*d));
      entry = e;
      merged = true;
      break;
    }
    if (merged) continue;
    QVariantMap e{{QStringLiteral("showname"), getShowName(*d)},
                  {QStringLiteral("type"), pageName(d.get())},
                  {QStringLiteral("udid"), d->udid()},
                  {QStringLiteral("connectType"),
                   d->connectType() == DeviceModel::kWiFi ? QStringLiteral("1") : QStringLiteral("0")}};
    if (d->name()) e.insert(QStringLiteral("name"), *d->name());
    showList_.append(e);
  }
  for (const QVariant& entry : showList_) {
    const QVariantMap e = entry.toMap();
    // A phone's name is chosen by its owner: one string literal each.
    runJS(QStringLiteral("app_AddDevice(\"%1\",\"%2\",\"%3\")")
              .arg(jsQuoted(e.value(QStringLiteral("showname")).toString()),
                   jsQuoted(e.value(QStringLiteral("type")).toString()),
                   jsQuoted(e.value(QStringLiteral("connectType")).toString())));
  }
  data.setDeviceChanged(false);
}

// ---------------------------------------------------------------- messages

void ConnectionWizard::userContentController(const QString& name, const QVariant& body) {
  if (name == QLatin1String("CallbackWelcomeNext")) {
    setType(wizard::kWaitingForPhone);
    if (delegate_) delegate_->checkView();
  } else if (name == QLatin1String("CallbackWelcomeDis")) {
    showPopup(popup::kDisclaimer, 600, 250);
  } else if (name == QLatin1String("CallbackToHome")) {
    setType(wizard::kWelcome);
  } else if (name == QLatin1String("CallbackConnectWaitWifi") ||
             name == QLatin1String("CallbackDeviceListWifi")) {
    showPopup(popup::kWifiOn, 700, 460);
  } else if (name == QLatin1String("CallbackDeviceListDisplay")) {
    showPopup(popup::kDeviceDisplay, 900, 460);
  } else if (name == QLatin1String("CallbackDeviceNext")) {
    const QStringList fields = body.toString().split(QLatin1Char(','));
    if (fields.size() < 2) return;
    const int position = fields[0].trimmed().toInt();
    const bool usb = fields[1].trimmed().toInt() == 1;
    if (position < 0 || position >= showList_.size()) return;
    const QString udid = showList_.at(position).toMap().value(QStringLiteral("udid")).toString();
    for (const DeviceRef& d : DeviceRegistry::shared().devices()) {
      if (d->udid() == udid && d->connectType() == (usb ? 1 : 2)) {
        DeviceRegistry::shared().setRunDevice(d);
        setType(wizard::kConnecting);
        return;
      }
    }
  } else if (name == QLatin1String("CallbackDeviceTrustNext") || name == QLatin1String("CallbackFailedOk")) {
    if (type_ == wizard::kConnecting) {  // "Try again" on the connecting screen: a fresh start
      stopWatchingPair();
      addLsToWeb(QStringLiteral("connectError"), QString());
      setProcess(0);
    }
    checkDeviceState();
  } else if (name == QLatin1String("CallbackBackToWait")) {
    setType(wizard::kWaitingForPhone);
  } else if (name == QLatin1String("CallbackBackApkOpenNext")) {
    if (delegate_) delegate_->nextFromWebUI();
  } else if (name == QLatin1String("CallbackBeforeUsbDebug")) {
    setType(wizard::kDebuggingHelp);
  } else if (name == QLatin1String("CallbackConnectHelp")) {
    setType(wizard::kConnectionHelp);
  }
  // "CallbackConnectingOk" and any other name: nothing.
}

// ---------------------------------------------------------------- device state

void ConnectionWizard::connectFailed(const QString& reason, bool canRetry) {
  // The page turns the connecting screen into a failed one while a reason
  // shows: the reason stays on the screen until "Try again" clears it.
  addLsToWeb(QStringLiteral("connectError"), reason);
  runJS(QStringLiteral("app_SetRetryEnable(%1)").arg(canRetry ? 1 : 0));
}

namespace {

// What a folder's pair is right now: each file's presence, size and time.
QString pairState(const QString& folder) {
  QString state;
  for (const char* name : {ios::kImageFileName, ios::kSignatureFileName}) {
    const QFileInfo file(folder + QLatin1Char('/') + QLatin1String(name));
    state += file.exists() ? QStringLiteral("%1:%2:%3;")
                                 .arg(QLatin1String(name))
                                 .arg(file.size())
                                 .arg(file.lastModified().toMSecsSinceEpoch())
                           : QStringLiteral("%1:none;").arg(QLatin1String(name));
  }
  return state;
}

}  // namespace

void ConnectionWizard::watchRefusedPair(const QString& folder) {
  // Trying the same files again would only be refused again: "Try again" comes
  // once they were replaced or removed (removed ones are fetched again).
  stopWatchingPair();
  refusedPair_ = pairState(folder);
  pairWatch_ = new QTimer(this);
  pairWatch_->setInterval(1000);
  connect(pairWatch_, &QTimer::timeout, this, [this, folder] {
    if (pairState(folder) == refusedPair_) return;
    stopWatchingPair();
    runJS(QStringLiteral("app_SetRetryEnable(1)"));
  });
  pairWatch_->start();
}

void ConnectionWizard::stopWatchingPair() {
  delete pairWatch_;
  pairWatch_ = nullptr;
}

void ConnectionWizard::mountFailed(ios::MountOutcome::Kind kind, const QString& detail) {
  using Kind = ios::MountOutcome::Kind;
  // The connecting screen says that connecting failed and what stands in the
  // way; a popup that helps is shown once per failure, never by a timer.
  QString key;
  switch (kind) {
    case Kind::Rejected:
    case Kind::FilesUnreadable: {
      // The whole reason on the screen: which files, which folder, where they
      // came from, what to do.
      const QString folder = installer_.path();
      connectFailed(localized(kind == Kind::Rejected ? QStringLiteral("mount_rejected")
                                                     : QStringLiteral("mount_unreadable"))
                        .replace(QStringLiteral("{why}"), detail)
                        .replace(QStringLiteral("{folder}"), QDir::toNativeSeparators(folder))
                        .replace(QStringLiteral("{origin}"), installer_.pairOrigin())
                        .replace(QStringLiteral("{version}"), installer_.version()),
                    false);
      watchRefusedPair(folder);
      return;
    }
    case Kind::DeveloperModeOff:
      key = QStringLiteral("mount_devmode_off");
      later(100, [this] { showPopup(popup::kDeveloperMode, 960, 660); });
      break;
    case Kind::Locked:
      key = QStringLiteral("mount_locked");
      later(100, [this] { showPopup(popup::kUnlock, 600, 640); });
      break;
    case Kind::NoDevice: key = QStringLiteral("mount_no_device"); break;
    default: key = QStringLiteral("mount_other"); break;
  }
  connectFailed(localized(key).replace(QStringLiteral("{why}"), detail));
}

void ConnectionWizard::openTimer() {
  if (checkTimer_) return;
  checkTimer_ = new QTimer(this);
  checkTimer_->setInterval(1000);
  connect(checkTimer_, &QTimer::timeout, this, [this] {
    // A popup or the password prompt holds the check back.
    if (!ModalRun::shared().active()) checkDeviceState();
  });
  checkTimer_->start();
}

void ConnectionWizard::closeTimer() {
  delete checkTimer_;
  checkTimer_ = nullptr;
}

void ConnectionWizard::checkDeviceState() {
  DeviceRegistry& data = DeviceRegistry::shared();
  const DeviceRef device = data.runDevice();
  if (!device) {
    setType(data.devices().empty() ? 2 : 4);
    return;
  }
  const devicekind::Kind* kind = devicekind::of(*device);
  if (!kind) return;
  switch (kind->wizard) {
    case devicekind::WizardSteps::kDiskImage: checkiOSDeviceState(); break;
    case devicekind::WizardSteps::kCompanionApp: checkApkFile(); break;
  }
}

void ConnectionWizard::checkiOSDeviceState() {
  const DeviceRef record = DeviceRegistry::shared().runDevice();
  device_ = record ? record->iOSDevice() : nullptr;
  if (!device_) return;
  QPointer<ConnectionWizard> self(this);
  IosDevice::loadProperty(device_, QStringLiteral("ProductVersion"), std::nullopt,
                          [self](QVariant value, std::optional<ios::IosError> error) {
                            if (!self) return;
                            if (error) {
                              self->showError(error->localizedDescription);
                              self->openTimer();
                              return;
                            }
                            self->closeTimer();
                            self->installer_.checkDriver(value.toString());
                          });
}

void ConnectionWizard::showError(const std::optional<QString>& message) {
  consoleLog(lcUi(), QStringLiteral("---Error: %1").arg(message.value_or(QStringLiteral("(null)"))));
  if (message == QStringLiteral("Pairing dialog pending") || message == QStringLiteral("Invalid host ID"))
    setType(wizard::kTrust);
}

void ConnectionWizard::pyConnect() {
  DeviceToolRunner& runner = DeviceToolRunner::sharedInstance();
  // Only the kernel tunnel runs under sudo; the userspace tunnel asks for nothing.
  if (DeviceToolRunner::kernelTunnel() && !runner.password()) {
    later(100, [this] {
      if (showPassword) showPassword();
    });
    return;
  }
  runner.getDevStatus();
}

void ConnectionWizard::checkApkFile() {
  // No adb (or it cannot start): say what to install, once per check.
  const QString adbProblem = adb::availabilityMessage();
  if (!adbProblem.isEmpty()) postWarning(QStringLiteral("app_name"), adbProblem);
  const QString apk = Task::getApkPath();
  if (!Task::companionDownloaded()) {
    // The companion app built with this program, in the resource folder.
    if (QFile::exists(apk))
      checkAndroidDeviceState();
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
    checkAndroidDeviceState();
    return;
  }
  const auto& record = AppSession::shared().versionModel();
  const QString base =
      record && !record->driver_url.isEmpty() ? record->driver_url : Settings::config("TROVELA_DRIVER_URL");
  saveManager_ = std::make_unique<SaveManager>(base + QStringLiteral("trovela.apk"));
  saveManager_->setSavePath(folder);
  saveManager_->setDelegate(this);
  saveManager_->Download();
}

void ConnectionWizard::checkAndroidDeviceState() {
  const DeviceRef device = DeviceRegistry::shared().runDevice();
  if (!device) return;
  if (device->name())
    setType(wizard::kInstallingApp);
  else
    setType(device->trustStatus() == DeviceModel::kUnauthorized ? 7 : 9);
}

void ConnectionWizard::taskDone(bool success) {
  if (!task_ || task_->taskType() != Task::kInstall) return;  // reports of other commands change nothing
  setType(success ? wizard::kAppInstalled : wizard::kInstallFailed);
}

void ConnectionWizard::downloadingWithData(qint64 written, qint64 expected) {
  if (expected > 0) setProcess(static_cast<double>(written) / static_cast<double>(expected));
}

void ConnectionWizard::downloadCompleted(const QString&) {
  checkAndroidDeviceState();
}

void ConnectionWizard::downloadError() {
  // As for the disk image: the connecting screen names the file and the folder
  // it can be put into by hand.
  connectFailed(localized(QStringLiteral("download_failed_detail"))
                    .replace(QStringLiteral("{file}"), QStringLiteral("trovela.apk"))
                    .replace(QStringLiteral("{folder}"),
                             QDir::toNativeSeparators(Task::getApkPath().section(QLatin1Char('/'), 0, -2))));
}

// ---------------------------------------------------------------- lifecycle

void ConnectionWizard::showEvent(QShowEvent*) {
  if (!observers_.empty()) return;
  consoleLog(lcUi(), QStringLiteral("Web ui willAppear"));
  auto& center = NotificationCenter::defaultCenter();
  QPointer<ConnectionWizard> self(this);
  auto onMain = [self](std::function<void(ConnectionWizard*)> fn) {
    return [self, fn](const Notification&) {
      runOnMain([self, fn] {
        if (self) fn(self);
      });
    };
  };
  observers_.emplace_back(
      center, QString::fromLatin1(notification::kDeviceTrust),
      onMain([](ConnectionWizard* v) { v->later(100, [v] { v->showPopup(popup::kTrust, 750, 640); }); }));
  observers_.emplace_back(center, QString::fromLatin1(notification::kUnlock), onMain([](ConnectionWizard* v) {
                            v->later(100, [v] { v->showPopup(popup::kUnlock, 600, 640); });
                          }));
  observers_.emplace_back(
      center, QString::fromLatin1(notification::kToolNotFound), onMain([](ConnectionWizard* v) {
        // The tool itself missing: say what to put where.
        if (!QFileInfo(DeviceToolRunner::toolPath()).isFile()) {
          postWarning(
              QStringLiteral("tool_missing"),
              localized(QStringLiteral("tool_missing_detail"))
                  .replace(QStringLiteral("{path}"), QDir::toNativeSeparators(DeviceToolRunner::toolPath())));
          return;
        }
        if (v->type_ == wizard::kConnecting)
          v->later(500, [v] { v->showPopup(popup::kReconnect, 600, 640); });
      }));
  observers_.emplace_back(center, QString::fromLatin1(notification::kConnected), [self](const Notification&) {
    if (self && self->delegate_) self->delegate_->nextFromWebUI();
  });
  observers_.emplace_back(center, QString::fromLatin1(notification::kDevMode),
                          onMain([](ConnectionWizard* v) {
                            v->later(100, [v] { v->showPopup(popup::kDeveloperMode, 960, 660); });
                          }));
  // The developer-mode query or the tunnel ended without an answer: the
  // connecting screen says so and offers "Try again".
  observers_.emplace_back(center, QString::fromLatin1(notification::kToolFailed),
                          [self](const Notification& n) {
                            const QString text = n.object.toString();
                            runOnMain([self, text] {
                              if (self) self->addLsToWeb(QStringLiteral("connectError"), text);
                            });
                          });
  observers_.emplace_back(center, QString::fromLatin1(notification::kReConnect), [self](const Notification&) {
    const DeviceRef d = DeviceRegistry::shared().runDevice();
    if (self && d && devicekind::backendOf(*d) == devicekind::Backend::kDeviceServicesTool) self->pyConnect();
  });
}

void ConnectionWizard::hideEvent(QHideEvent* event) {
  // Minimising the window hides the wizard too (a spontaneous hide from the
  // window's state): it is still on its way to the phone and keeps listening.
  if (event->spontaneous()) return;
  consoleLog(lcUi(), QStringLiteral("Web ui willDisappear"));
  observers_.clear();
  closeTimer();
  stopWatchingPair();
}
