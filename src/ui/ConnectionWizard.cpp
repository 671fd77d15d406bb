/*
 * Drives the wizard's web page: every page call goes through runJS, which queues it on the main
 * loop, and setType switches the page to a screen and runs that screen's entry action. showDevices
 * rebuilds showList_ from the registry, merging records that share a udid, and chooseDevice maps a
 * position in that list back to a registry record. checkDeviceState hands the chosen phone to its
 * kind's steps, and the one-second check timer repeats it while no modal run is open. The tool's
 * notifications are subscribed on the first show and dropped on a hide that was not spontaneous.
 */
#include "ui/ConnectionWizard.h"

#include <QDir>
#include <QFileInfo>
#include <QHideEvent>

#include "core/Console.h"
#include "core/DeviceKinds.h"
#include "core/DeviceModel.h"
#include "core/DeviceRegistry.h"
#include "core/Format.h"
#include "core/Localizer.h"
#include "core/MainThread.h"
#include "core/ModalRun.h"
#include "core/NotificationNames.h"
#include "core/Resources.h"
#include "tunnel/DeviceToolRunner.h"

namespace {

// The page's word for a record's kind; the page takes a record that is none
// (no record, a number that is no kind) as it always has, as "android".
QString pageName(const DeviceModel* device) {
  // devicekind::of gives null for a record whose number is no known kind, so both that and a
  // missing record end up as "android".
  const devicekind::Kind* kind = device ? devicekind::of(*device) : nullptr;
  return QLatin1String(kind ? kind->pageName : "android");
}

}  // namespace

// The local file's URL is turned into text so the language query ("?l=" plus the localized "lag"
// value) can be appended before it is parsed again.
QUrl ConnectionWizard::pageAddress() {
  return QUrl(QUrl::fromLocalFile(Resources::path(QStringLiteral("html/ui.html"))).toString() +
              QStringLiteral("?l=") + localized(QStringLiteral("lag")));
}

// Without a page, no page messages arrive and nothing is loaded, so the welcome screen is never
// set from here.
ConnectionWizard::ConnectionWizard(WebPage* page, QWidget* parent) : WizardView(parent), page_(page) {
  // The prompt runs modally with the wizard as its delegate, so a cancel lands in
  // passwordInputCancel and goes back to the waiting screen.
  showPassword = [this] {
    PasswordPrompt prompt(window());
    prompt.setDelegate(this);
    prompt.exec();
  };
  if (page_) {
    connect(page_, &WebPage::scriptMessage, this, &ConnectionWizard::pageMessage);
    // The welcome screen follows any finished load, since the success flag is ignored.
    connect(page_, &WebPage::loadFinished, this, [this](bool) { setType(wizard::kWelcome); });
    page_->load(pageAddress());
  }
  connect(&installer_, &DriverInstaller::progress, this, &ConnectionWizard::setProgress);
  connect(&installer_, &DriverInstaller::mounted, this, [this] {
    if (delegate_) delegate_->wizardDone();
  });
  connect(&installer_, &DriverInstaller::mountFailed, this, &ConnectionWizard::mountFailed);
  connect(&installer_, &DriverInstaller::downloadFailed, this,
          [this](const QString&, const QString&, const QString& reason) { connectFailed(reason); });
  // The tool is needed: with a udid already known to the runner the tool is started now, otherwise
  // the user picks a phone from the list first.
  connect(&installer_, &DriverInstaller::needsTool, this, [this] {
    if (!DeviceToolRunner::sharedInstance().udid().isEmpty())
      connectTool();
    else
      setType(wizard::kDeviceList);
  });
}

// Both timers are children of the wizard; stopping them here also clears checkTimer_ and the pair
// watch before the members go.
ConnectionWizard::~ConnectionWizard() {
  stopCheckTimer();
  stopWatchingPair();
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
  // The wizard is the timer's context, so a wizard destroyed before the delay ends never gets the
  // call; the QPointer covers its deletion while the call waits for the modal run.
  QTimer::singleShot(ms, this, [self, fn] {
    if (self) ModalRun::shared().whenIdle(self, fn);
  });
}

void ConnectionWizard::showPopup(popup::Type type, int width, int height) {
  consoleLog(lcUi(), QStringLiteral("show pupup"));
  if (delegate_) delegate_->showPopup(type, width, height);
}

void ConnectionWizard::setPageText(const QString& key, const QString& value) {
  // Values can come from outside (a phone's name): one quoting for all of it.
  QString text = boundedText(value, 2000);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("<br/>"));
  runJS(QStringLiteral("addLsString(\"%1\",\"%2\")").arg(jsQuoted(key), jsQuoted(text)));
}

void ConnectionWizard::setPageText(const QString& key) {
  setPageText(key, localized(key));
}

void ConnectionWizard::setStartButtonEnable(bool enable) {
  runJS(QStringLiteral("app_SetStartEnable(%1)").arg(enable ? 1 : 0));
}

void ConnectionWizard::setProgress(double fraction) {
  // The page wants a percentage as text with two decimals: a fraction of 0.5 becomes "50.00".
  runJS(cformat("app_SetProcess(\"%.2f\")", fraction * 100));
}

// ---------------------------------------------------------------- screens

void ConnectionWizard::setType(wizard::Screen type) {
  type_ = type;
  // A refused pair is only watched while its failure shows (the trust popup
  // opens over the connecting screen and leaves it).
  if (type != wizard::kTrust) stopWatchingPair();
  DeviceRegistry& data = DeviceRegistry::shared();
  const DeviceRef device = data.runDevice();
  switch (type) {
    case wizard::kWelcome:
      // Leaving for the welcome or waiting screen forgets the chosen phone and stops polling it.
      data.setRunDevice(nullptr);
      stopCheckTimer();
      runJS(QStringLiteral("app_InitWelcome()"));
      break;
    case wizard::kWaitingForPhone:
      data.setRunDevice(nullptr);
      stopCheckTimer();
      runJS(QStringLiteral("app_InitConnectWait()"));
      break;
    case wizard::kDeviceList: runJS(QStringLiteral("app_InitDeviceList()")); break;
    case wizard::kConnecting:
      // With no run device pageName still gives "android", so the screen opens in its Android
      // form.
      runJS(QStringLiteral("app_InitConnect(\"%1\")").arg(pageName(device.get())));
      // checkDeviceState may call setType again, for instance with no run device it moves on to
      // the waiting screen or the list.
      checkDeviceState();
      break;
    // The trust screen has no page call of its own: it only opens the trust popup after 100 ms.
    case wizard::kTrust: later(100, [this] { showPopup(popup::kTrust, 750, 640); }); break;
    case wizard::kAllowDebugging:
      setPageText(QStringLiteral("trustform_title"), localized(QStringLiteral("trustform_title_android")));
      setPageText(QStringLiteral("trustform_1"), localized(QStringLiteral("trustform_1_android")));
      setPageText(QStringLiteral("trustform_2"), localized(QStringLiteral("trustform_2_android")));
      setPageText(QStringLiteral("trustform_tips"), localized(QStringLiteral("trustform_tips_android")));
      runJS(QStringLiteral("app_InitAndroidTrust()"));
      break;
    case wizard::kInstallingApp:
      runJS(QStringLiteral("app_InitInstallApk()"));
      // task() creates the adb runner on first use; its report comes back through taskDone.
      if (device) task().installApk(device->udid());
      break;
    case wizard::kDebuggingHelp: runJS(QStringLiteral("app_InitUsbDebug()")); break;
    case wizard::kAppInstalled:
      setPageText(QStringLiteral("openapk_msg"), device ? device->name().value_or(QString()) : QString());
      runJS(QStringLiteral("app_InitOpenApk()"));
      if (device) task().openApk(device->udid());
      break;
    case wizard::kInstallFailed:
      setPageText(QStringLiteral("error_head"), localized(QStringLiteral("install_apk_error_head")));
      setPageText(QStringLiteral("error_title"), device ? device->name().value_or(QString()) : QString());
      setPageText(QStringLiteral("error_msg"), localized(QStringLiteral("install_apk_error_message")));
      setPageText(QStringLiteral("more_help"));
      runJS(QStringLiteral("app_InitInstallApkError()"));
      break;
    default: break;  // loading, connection help: no entry action
  }
}

void ConnectionWizard::showDevices() {
  DeviceRegistry& data = DeviceRegistry::shared();
  // Nothing is rebuilt unless the registry flagged a change; the flag is cleared only after the
  // page has the new list.
  if (!data.deviceChanged()) return;
  runJS(QStringLiteral("app_InitDeviceList()"));
  showList_.clear();
  for (const DeviceRef& d : data.devices()) {
    bool merged = false;
    for (QVariant& entry : showList_) {
      QVariantMap e = entry.toMap();
      // A later record with a udid already listed is the same phone seen a second way, for example
      // over USB after Wi-Fi: the entry becomes connectType "2", and its shown name changes only
      // when this record has a non-empty name.
      if (e.value(QStringLiteral("udid")).toString() != d->udid()) continue;
      e.insert(QStringLiteral("connectType"), QStringLiteral("2"));
      if (d->name() && !d->name()->isEmpty()) e.insert(QStringLiteral("showname"), displayName(*d));
      entry = e;
      merged = true;
      break;
    }
    if (merged) continue;
    // A first sighting is "1" for Wi-Fi and "0" for any other connect type.
    QVariantMap e{{QStringLiteral("showname"), displayName(*d)},
                  {QStringLiteral("type"), pageName(d.get())},
                  {QStringLiteral("udid"), d->udid()},
                  {QStringLiteral("connectType"),
                   d->connectType() == DeviceModel::kWiFi ? QStringLiteral("1") : QStringLiteral("0")}};
    if (d->name()) e.insert(QStringLiteral("name"), *d->name());
    showList_.append(e);
  }
  // Entries go to the page in showList_ order, so the position the page reports back in
  // chooseDevice indexes the same list.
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

void ConnectionWizard::pageMessage(const QString& name, const QVariant& body) {
  wizardpage::dispatch(*this, name, body);
}

void ConnectionWizard::leaveWelcome() {
  setType(wizard::kWaitingForPhone);
  if (delegate_) delegate_->checkScreen();
}

void ConnectionWizard::chooseDevice(int position, bool usb) {
  // A position outside the list, such as -1 or 3 for a list of three, is ignored.
  if (position < 0 || position >= showList_.size()) return;
  const QString udid = showList_.at(position).toMap().value(QStringLiteral("udid")).toString();
  const DeviceModel::ConnectType connectType = usb ? DeviceModel::kUSB : DeviceModel::kWiFi;
  // The record must match both the udid and the asked-for connect type; with no such record, for
  // example USB asked for a phone seen only over Wi-Fi, the screen stays as it is.
  for (const DeviceRef& d : DeviceRegistry::shared().devices()) {
    if (d->udid() == udid && d->connectType() == connectType) {
      DeviceRegistry::shared().setRunDevice(d);
      setType(wizard::kConnecting);
      return;
    }
  }
}

void ConnectionWizard::tryAgain() {
  // Elsewhere "Try again" only repeats the check; on the connecting screen the shown error, the
  // pair watch and the progress are reset first.
  if (type_ == wizard::kConnecting) {  // "Try again" on the connecting screen: a fresh start
    stopWatchingPair();
    setPageText(QStringLiteral("connectError"), QString());
    setProgress(0);
  }
  checkDeviceState();
}

void ConnectionWizard::finish() {
  if (delegate_) delegate_->wizardDone();
}

// ---------------------------------------------------------------- device state

void ConnectionWizard::connectFailed(const QString& reason, bool canRetry) {
  // The page turns the connecting screen into a failed one while a reason
  // shows: the reason stays on the screen until "Try again" clears it.
  setPageText(QStringLiteral("connectError"), reason);
  // The page takes 1 or 0 for whether "Try again" is enabled.
  runJS(QStringLiteral("app_SetRetryEnable(%1)").arg(canRetry ? 1 : 0));
}

void ConnectionWizard::startCheckTimer() {
  // A second start keeps the running timer, so checks never double up.
  if (checkTimer_) return;
  checkTimer_ = new QTimer(this);
  checkTimer_->setInterval(1000);
  connect(checkTimer_, &QTimer::timeout, this, [this] {
    // A popup or the password prompt holds the check back.
    if (!ModalRun::shared().active()) checkDeviceState();
  });
  checkTimer_->start();
}

void ConnectionWizard::stopCheckTimer() {
  // Deleting the timer also disconnects its timeout; with no timer this does nothing.
  delete checkTimer_;
  checkTimer_ = nullptr;
}

void ConnectionWizard::checkDeviceState() {
  DeviceRegistry& data = DeviceRegistry::shared();
  const DeviceRef device = data.runDevice();
  // No phone chosen: the waiting screen when the registry has none, the device list otherwise.
  if (!device) {
    setType(data.devices().empty() ? wizard::kWaitingForPhone : wizard::kDeviceList);
    return;
  }
  const devicekind::Kind* kind = devicekind::of(*device);
  // A record that is no known kind gets no step, and the screen stays as it is.
  if (!kind) return;
  switch (kind->wizard) {
    case devicekind::WizardSteps::kDiskImage: checkIosDevice(); break;
    case devicekind::WizardSteps::kCompanionApp: checkCompanionApp(); break;
  }
}

// ---------------------------------------------------------------- lifecycle

void ConnectionWizard::showEvent(QShowEvent*) {
  // Observers already present mean the wizard is still listening from an earlier show, so they are
  // not registered twice.
  if (!observers_.empty()) return;
  consoleLog(lcUi(), QStringLiteral("Web ui willAppear"));
  listenToTool();
}

void ConnectionWizard::listenToTool() {
  auto& center = NotificationCenter::defaultCenter();
  QPointer<ConnectionWizard> self(this);
  // Wraps a handler so it runs on the main loop and only while the wizard still exists.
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
  // This handler calls the delegate directly on the notifying thread, without the hop to the main
  // loop the others make.
  observers_.emplace_back(center, QString::fromLatin1(notification::kConnected), [self](const Notification&) {
    if (self && self->delegate_) self->delegate_->wizardDone();
  });
  observers_.emplace_back(center, QString::fromLatin1(notification::kDevMode),
                          onMain([](ConnectionWizard* v) {
                            v->later(100, [v] { v->showPopup(popup::kDeveloperMode, 960, 660); });
                          }));
  // The developer-mode query or the tunnel ended without an answer: the
  // connecting screen says so and offers "Try again".
  observers_.emplace_back(center, QString::fromLatin1(notification::kToolFailed),
                          [self](const Notification& n) {
                            // The message is taken out of the notification before the hop, so the
                            // queued call does not hold the notification.
                            const QString text = n.object.toString();
                            runOnMain([self, text] {
                              if (self) self->setPageText(QStringLiteral("connectError"), text);
                            });
                          });
  observers_.emplace_back(center, QString::fromLatin1(notification::kReConnect), [self](const Notification&) {
    const DeviceRef d = DeviceRegistry::shared().runDevice();
    // Only phones run through the device-services tool reconnect through it; other backends ignore
    // the notice.
    if (self && d && devicekind::backendOf(*d) == devicekind::Backend::kDeviceServicesTool)
      self->connectTool();
  });
}

void ConnectionWizard::hideEvent(QHideEvent* event) {
  // Minimising the window hides the wizard too (a spontaneous hide from the
  // window's state): it is still on its way to the phone and keeps listening.
  if (event->spontaneous()) return;
  consoleLog(lcUi(), QStringLiteral("Web ui willDisappear"));
  // With observers_ empty, the next showEvent subscribes again.
  observers_.clear();
  stopCheckTimer();
  stopWatchingPair();
}
