/*
 * Hosts the window's content area, which shows either the connection wizard or the map. Both come
 * from factory functions, and the screen swaps between them. Added and removed iOS devices,
 * reported by the device watcher, update DeviceRegistry's list. Android devices are polled every
 * two seconds. Device events reach checkScreen after a 500 ms delay, and the Android poll's notice
 * reaches it directly; checkScreen picks the wizard's step or returns from the map to a new
 * wizard. build runs at construction, and start and stop add and drop the menu, message and
 * Android observers and the poll. Popups reuse one modal dialog, and alerts are window-modal
 * message boxes.
 */
#include "ui/MainScreen.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/Colors.h"
#include "controls/Controls.h"
#include "core/Console.h"
#include "core/DeviceRegistry.h"
#include "core/DeviceKinds.h"
#include "core/DeviceModel.h"
#include "core/Localizer.h"
#include "core/MainThread.h"
#include "core/NotificationNames.h"
#include "ios/IosDeviceWatcher.h"
#include "movement/GamepadManager.h"
#include "mapscreen/MapView.h"
#include "mapscreen/PhoneGroup.h"
#include "ui/PhoneJoin.h"
#include "core/ModalRun.h"
#include "core/Settings.h"
#include "core/ScreenKinds.h"

// ---------------------------------------------------------------- main screen

MainScreen::MainScreen(Factories factories, QWidget* parent)
    : QWidget(parent), factories_(std::move(factories)) {
  versionCheck_ = std::make_unique<VersionCheck>(this);
  // The dialogs call quitApplication and closeMainWindow through these members and check each one
  // for null before calling it.
  quitApplication = [] { QCoreApplication::quit(); };
  closeMainWindow = [this] {
    if (QWidget* w = window()) w->close();
  };
  build();
}

MainScreen::~MainScreen() {
  stop();
}

void MainScreen::build() {
  // Only notices from the device watcher itself count.
  IosDeviceWatcher* watcher = &IosDeviceWatcher::sharedManager();
  // Compares the notice's object with the shared watcher. A notice of the same name posted with
  // any other object is ignored.
  auto fromWatcher = [watcher](const Notification& n) {
    return n.object.value<IosDeviceWatcher*>() == watcher;
  };
  deviceObservers_.emplace_back(NotificationCenter::defaultCenter(),
                                QString::fromLatin1(notification::kDeviceAdded),
                                [this, fromWatcher](const Notification& n) {
                                  if (fromWatcher(n)) deviceAdded(n);
                                });
  deviceObservers_.emplace_back(NotificationCenter::defaultCenter(),
                                QString::fromLatin1(notification::kDeviceRemoved),
                                [this, fromWatcher](const Notification& n) {
                                  if (fromWatcher(n)) deviceRemoved(n);
                                });
  // Called only for its effect; the returned manager is not used here.
  GamepadManager::shared();
  // The content area: the wizard now, the map later.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  content_ = new QWidget(this);
  setBackgroundColor(content_, kBgColor());
  layout->addWidget(content_);
  auto* content = new QVBoxLayout(content_);
  content->setContentsMargins(0, 0, 0, 0);
  // Without a wizard factory, wizard_ stays null; every later use checks it first.
  wizard_ = factories_.wizard ? factories_.wizard(content_) : nullptr;
  if (wizard_) {
    wizard_->setDelegate(this);
    content->addWidget(wizard_);
  }
}

void MainScreen::start() {
  auto& center = NotificationCenter::defaultCenter();
  appearObservers_.emplace_back(center, QString::fromLatin1(notification::kMenu),
                                [this](const Notification& n) { clickMenu(n); });
  appearObservers_.emplace_back(center, QString::fromLatin1(notification::kMessage),
                                [this](const Notification& n) { showMessage(n); });
  appearObservers_.emplace_back(center, QString::fromLatin1(notification::kHideMessage),
                                [this](const Notification&) { hideMessage(); });
  // Posted on the adb runner's worker: checkScreen moves to the main thread.
  appearObservers_.emplace_back(center, QString::fromLatin1(notification::kAndroidDevices),
                                [this](const Notification&) {
                                  QPointer<MainScreen> self(this);
                                  // The notice is posted on the adb runner's worker thread, so
                                  // checkScreen is queued onto the main thread. The QPointer drops
                                  // the call if the screen is gone by then.
                                  runOnMain([self] {
                                    if (self) self->checkScreen();
                                  });
                                });
  // The guard keeps a second start from creating a second poll timer. stop deletes the timer and
  // clears the pointer, so a later start creates it again.
  if (!androidPoll_) {
    androidPoll_ = new QTimer(this);
    androidPoll_->setInterval(2000);
    connect(androidPoll_, &QTimer::timeout, this, &MainScreen::pollAndroidDevices);
    androidPoll_->start();
  }
  versionCheck_->webVersion();
}

void MainScreen::stop() {
  consoleLog(lcUi(), QStringLiteral("MainScreen.stop"));
  // Only the observers added by start are dropped; the device observers from build stay for the
  // screen's whole life.
  appearObservers_.clear();
  delete androidPoll_;
  androidPoll_ = nullptr;
}

Task& MainScreen::task() {
  // The task is created on the first poll and reused after that.
  if (!task_) task_ = std::make_unique<Task>();
  return *task_;
}

void MainScreen::pollAndroidDevices() {
  // A popup's modal run holds the poll back.
  if (ModalRun::shared().active()) return;
  task().getDevices();
}

// ---------------------------------------------------------------- screens

void MainScreen::wizardDone() {
  QPointer<MainScreen> self(this);
  // The switch to the map is queued rather than done inside the wizard's call, and it is skipped
  // if the screen is destroyed first.
  runOnMain([self] {
    if (self) self->showMap();
  });
}

void MainScreen::showMap() {
  if (!factories_.map) return;
  MapView* map = factories_.map(content_);
  // If the factory returns no map, the wizard stays on screen.
  if (!map) return;
  if (wizard_) {
    // The delegate is cleared before deleteLater, so calls the wizard makes before it is deleted
    // no longer reach this screen.
    wizard_->setDelegate(nullptr);
    wizard_->hide();
    wizard_->deleteLater();
    wizard_ = nullptr;
  }
  mapView_ = map;
  // A phone joins the map's group through the wizard's steps for its kind.
  map->group().setJoiner(&phonejoin::start);
  content_->layout()->addWidget(mapView_);
  mapView_->show();
}

void MainScreen::showWizard() {
  if (!factories_.wizard) return;
  WizardView* wizard = factories_.wizard(content_);
  if (!wizard) return;
  wizard->setDelegate(this);
  // The version check ran once, at start: its verdict holds for every new wizard.
  if (startEnabled_) wizard->setStartButtonEnable(true);
  if (mapView_) {
    mapView_->closeView();
    mapView_->hide();
    mapView_->deleteLater();
    mapView_ = nullptr;
  }
  wizard_ = wizard;
  content_->layout()->addWidget(wizard_);
  wizard_->show();
}

void MainScreen::stopForQuit() {
  if (mapView_) mapView_->closeView();
}

void MainScreen::checkScreen() {
  if (!isMainThread()) {
    QPointer<MainScreen> self(this);
    runOnMain([self] {
      if (self) self->checkScreen();
    });
    return;
  }
  DeviceRegistry& data = DeviceRegistry::shared();
  const auto& devices = data.devices();
  auto contains = [&](const DeviceRef& d) {
    return std::find(devices.begin(), devices.end(), d) != devices.end();
  };
  // left is the run device once it is no longer in the device list. It is cleared from the
  // registry here, but kept locally for the map's hand-over below.
  const DeviceRef left = data.runDevice() && !contains(data.runDevice()) ? data.runDevice() : nullptr;
  if (left) data.setRunDevice(nullptr);
  // With no wizard the screen counts as kLoading, so while the map is shown only the map branch at
  // the end applies.
  wizard::Screen screen = wizard_ ? wizard_->type() : wizard::kLoading;
  if (screen == wizard::kDebuggingHelp) return;
  // The help screen is part of the waiting: a phone arriving moves on as well.
  if ((screen == wizard::kWaitingForPhone || screen == wizard::kConnectionHelp) && !devices.empty()) {
    wizard_->setType(wizard::kDeviceList);
    data.setDeviceChanged(true);
    screen = wizard::kDeviceList;
  }
  if (screen == wizard::kDeviceList) {
    if (!devices.empty())
      wizard_->showDevices();
    else
      wizard_->setType(wizard::kWaitingForPhone);
    return;
  }
  if (screen == wizard::kWaitingForPhone && !data.runDevice()) {
    // Devices were found empty above, so this re-selects the waiting screen.
    wizard_->setType(devices.empty() ? wizard::kWaitingForPhone : wizard::kDeviceList);
    return;
  }
  if (mapView_) {
    // The map stays as long as its run device is still listed.
    if (!devices.empty() && data.runDevice() && contains(data.runDevice())) return;
    // The map's phone left: another phone of its group goes on in its place.
    if (left && mapView_->handOver(left)) return;
    QPointer<MainScreen> self(this);
    // When no other phone of the group takes over, the map gives way to a new wizard. The swap is
    // queued, like wizardDone's.
    runOnMain([self] {
      if (self) self->showWizard();
    });
  }
}

void MainScreen::checkScreenLater() {
  QPointer<MainScreen> self(this);
  // The 500 ms delay lets a burst of added or removed notices settle before the check. whenIdle
  // then waits for any modal run to close.
  QTimer::singleShot(500, this, [self] {
    // A modal run holds it back until it has closed.
    if (self) ModalRun::shared().whenIdle(self, [self] { self->checkScreen(); });
  });
}

// ---------------------------------------------------------------- devices

void MainScreen::deviceAdded(const Notification& n) {
  const QString udid = n.userInfo.value(QString::fromLatin1(notification::kDeviceKeyUDID)).toString();
  // The watcher marks USB as the string "1"; any other value counts as Wi-Fi.
  const bool usb =
      n.userInfo.value(QString::fromLatin1(notification::kDeviceKeyUSB)).toString() == QLatin1String("1");
  consoleLog(lcUi(), QStringLiteral("MainScreen.deviceAdded %1 %2")
                         .arg(udid, usb ? QStringLiteral("USB") : QStringLiteral("Wi-Fi")));
  DeviceRegistry& data = DeviceRegistry::shared();
  const DeviceModel::ConnectType connectType = usb ? DeviceModel::kUSB : DeviceModel::kWiFi;
  bool known = false;
  for (const DeviceRef& d : data.devices())
    if (d->type() == DeviceModel::kIOS && d->udid() == udid && d->connectType() == connectType) known = true;
  if (!known) {
    auto record = std::make_shared<DeviceModel>();
    record->setUdid(udid);
    record->setType(DeviceModel::kIOS);
    auto device = IosDevice::create(udid, usb);
    record->setIOSDevice(device);
    record->setConnectType(connectType);
    data.mutableDevices().push_back(record);
    consoleLog(lcUi(), QStringLiteral("MainScreen.deviceAdded new record %1").arg(udid));
    // The callback holds only a weak pointer, so a record removed in the meantime is not kept
    // alive and is not renamed.
    std::weak_ptr<DeviceModel> weak = record;
    IosDevice::loadBasicProperties(device, [weak, device] {
      if (auto r = weak.lock()) {
        r->setName(device->name());
        if (device->productType()) r->setInfo(devicekind::iosMarketingName(*device->productType()));
        DeviceRegistry::shared().setDeviceChanged(true);
      }
    });
  }
  data.setDeviceChanged(true);
  checkScreenLater();
}

void MainScreen::deviceRemoved(const Notification& n) {
  const QString udid = n.userInfo.value(QString::fromLatin1(notification::kDeviceKeyUDID)).toString();
  const bool usb =
      n.userInfo.value(QString::fromLatin1(notification::kDeviceKeyUSB)).toString() == QLatin1String("1");
  DeviceRegistry& data = DeviceRegistry::shared();
  auto& devices = data.mutableDevices();
  // Only the first record matching UDID and connect type is erased. A phone's record over the
  // other connection stays.
  for (auto it = devices.begin(); it != devices.end(); ++it) {
    if ((*it)->type() == DeviceModel::kIOS && (*it)->udid() == udid &&
        (*it)->connectType() == (usb ? DeviceModel::kUSB : DeviceModel::kWiFi)) {
      devices.erase(it);
      break;
    }
  }
  data.setDeviceChanged(true);
  checkScreenLater();
}

// ---------------------------------------------------------------- popups, menu

QRect MainScreen::popupFrame(const QRect& mainFrame, int width, int height) {
  // Centres the popup on the main frame. A 1200-wide frame at x 100 with a 600-wide popup gives x
  // = 100 + (1200 − 600) / 2 = 400.
  return QRect(mainFrame.x() + (mainFrame.width() - width) / 2,
               mainFrame.y() + (mainFrame.height() - height) / 2, width, height);
}

QDialog* MainScreen::modalWindow() {
  // One dialog is created on first use and reused by every popup.
  if (!modalWindow_) {
    modalWindow_ = new QDialog(window());
    modalWindow_->setModal(true);
    modalWindow_->resize(100, 100);
  }
  return modalWindow_;
}

void MainScreen::showPopup(popup::Type type, int width, int height) {
  QDialog* dialog = modalWindow();
  // The previous popup's widgets and layout are deleted before the new content goes in, so the
  // dialog never shows two popups at once.
  if (QLayout* old = dialog->layout()) {
    while (QLayoutItem* item = old->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    delete old;
  }
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  if (factories_.popup) {
    if (QWidget* content = factories_.popup(type, dialog)) layout->addWidget(content);
  }
  dialog->setGeometry(popupFrame(window()->frameGeometry(), width, height));
  ModalScope modal;
  // exec blocks until the popup closes; the ModalScope above is held for that whole time.
  dialog->exec();
}

void MainScreen::clickMenu(const Notification& n) {
  // A notice without a menuType reads as 0; if 0 matches no menu item, nothing happens.
  const int type = n.object.toMap().value(QStringLiteral("menuType")).toInt();
  switch (type) {
    case menu::kWifiHelp: showPopup(popup::kWifi, 600, 350); break;
    case menu::kCheckUpdate:
      // Without an update server nothing can be asked: say that, not "latest version".
      if (Settings::vendorApiBase().isEmpty()) {
        alert(localized(QStringLiteral("no_update_server")), QString(), {localized(QStringLiteral("ok"))},
              nullptr);
        break;
      }
      versionCheck_->setShowVersionResult(true);
      versionCheck_->webVersion();
      break;
    case menu::kControllerTest: showPopup(popup::kController, 500, 550); break;
    case menu::kAbout: showPopup(popup::kAbout, 480, 320); break;
    case menu::kLanguage: showLangChange(); break;
    default: break;
  }
}

void MainScreen::showMessage(const Notification& n) {
  if (!n.object.isValid() || !n.object.canConvert<MBInfoModel>()) return;
  overlay_ = new MessageOverlay(this, n.object.value<MBInfoModel>());
}

void MainScreen::hideMessage() {
  if (overlay_) overlay_->hideAnimated();
}

// ---------------------------------------------------------------- dialogs

void MainScreen::alert(const QString& text, const QString& informative, const QStringList& buttons,
                       std::function<void(int)> answer) {
  auto* box = new QMessageBox(QMessageBox::Information, QString(), text, QMessageBox::NoButton, window());
  box->setInformativeText(informative);
  std::vector<QAbstractButton*> made;
  // Every button gets AcceptRole. The answer callback receives the button's index in the order
  // given, so index 0 is the first entry of buttons.
  for (const QString& b : buttons) made.push_back(box->addButton(b, QMessageBox::AcceptRole));
  // The box deletes itself once closed, so nothing here keeps or frees it.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);  // a sheet on the main window
  connect(box, &QMessageBox::buttonClicked, box, [made, answer](QAbstractButton* clicked) {
    for (size_t i = 0; i < made.size(); ++i)
      if (made[i] == clicked && answer) answer(static_cast<int>(i));
  });
  box->open();
}

void MainScreen::showNoNetwork() {
  alert(localized(QStringLiteral("nonetworkform_title")), localized(QStringLiteral("nonetworkform_detail")),
        {localized(QStringLiteral("retry")), localized(QStringLiteral("close_app"))}, [this](int i) {
          // Index 0 is "retry", which runs the version check again; the other button closes the
          // main window.
          if (i == 0)
            versionCheck_->webVersion();
          else if (closeMainWindow)
            closeMainWindow();
        });
}

void MainScreen::showNetworkError(const QString& message) {
  alert(localized(QStringLiteral("network_error")), message,
        {localized(QStringLiteral("retry")), localized(QStringLiteral("close_app"))}, [this](int i) {
          if (i == 0)
            versionCheck_->webVersion();
          else if (closeMainWindow)
            closeMainWindow();
        });
}

void MainScreen::showLangChange() {
  alert(localized(QStringLiteral("lang_info")), QString(),
        {localized(QStringLiteral("yes")), localized(QStringLiteral("no"))}, [this](int i) {
          // Only "yes" quits the application; "no" just closes the alert.
          if (i == 0 && quitApplication) quitApplication();
        });
}

void MainScreen::showUpdateAlert(const QString& message, const QStringList& buttons,
                                 std::function<void(int)> answer) {
  alert(message, QString(), buttons, std::move(answer));
}

void MainScreen::showLastVersion() {
  alert(localized(QStringLiteral("last_version")), QString(), {localized(QStringLiteral("ok"))}, nullptr);
}

void MainScreen::setStartButtonEnable(bool enable) {
  // The value is remembered so that a wizard created later by showWizard gets the same state.
  startEnabled_ = enable;
  if (wizard_) wizard_->setStartButtonEnable(enable);
}

void MainScreen::openUrl(const QUrl& url) {
  // An empty URL is ignored rather than passed to the desktop services.
  if (!url.isEmpty()) QDesktopServices::openUrl(url);
}
