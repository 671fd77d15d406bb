/*
 * Keeps the list of iOS devices that usbmuxd reports and announces changes to it. Library events
 * arrive through eventCallback at checkNewDeviceEvent, and each one re-reads the whole list. Under
 * lock_, updateConnectedDevices matches list entries to known devices by UDID and transport,
 * reusing known objects and creating new ones. It then posts removals and additions to the main
 * thread, where addDevice and removeDevice edit connectedDevices_ and post a notification for each
 * change. Subscription state is kept under its own mutex, separate from the list.
 */
#include "ios/IosDeviceWatcher.h"

#include <QVariantMap>

#include <algorithm>

#include "core/Console.h"
#include "core/MainThread.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"

namespace {

// Registered with null user data; it runs on the library's event thread and forwards to the shared
// watcher.
void eventCallback(const idevice_event_t* event, void* userData) {
  IosDeviceWatcher::sharedManager().checkNewDeviceEvent(event, userData);
}

// The USB flag travels as the string "1" or "0", and the sender is the watcher itself.
void announce(const char* name, const IosDeviceRef& device) {
  QVariantMap info;
  info.insert(QString::fromLatin1(notification::kDeviceKeyUDID), device->UDID());
  info.insert(QString::fromLatin1(notification::kDeviceKeyUSB),
              device->isUSB() ? QStringLiteral("1") : QStringLiteral("0"));
  NotificationCenter::defaultCenter().post(QString::fromLatin1(name),
                                           QVariant::fromValue(&IosDeviceWatcher::sharedManager()), info);
}

}  // namespace

IosDeviceWatcher& IosDeviceWatcher::sharedManager() {
  static IosDeviceWatcher* manager = [] {
    auto* created = new IosDeviceWatcher();
    return created;
  }();
  // The first read happens once the static is set, so an event or a hop to
  // the main thread that asks for sharedManager() finds this same object.
  static const bool firstRead = [] {
    manager->updateConnectedDevices();
    return true;
  }();
  (void)firstRead;
  return *manager;
}

bool IosDeviceWatcher::isSubscribedForNotifications() const {
  std::lock_guard lock(subscriptionMutex_);
  return subscribedForNotifications_;
}

// Subscribing again while subscribed returns true and changes nothing; the flag changes only when
// the library call succeeds.
bool IosDeviceWatcher::subscribeForNotifications(ErrorOut error) {
  std::lock_guard lock(subscriptionMutex_);
  if (subscribedForNotifications_) return true;
  idevice_error_t result = idevice_event_subscribe(eventCallback, nullptr);
  if (result != IDEVICE_E_SUCCESS) {
    if (error) *error = ios::errorWithDeviceErrorCode(result);
    return false;
  }
  subscribedForNotifications_ = true;
  return true;
}

bool IosDeviceWatcher::unsubscribeForNotifications(ErrorOut error) {
  std::lock_guard lock(subscriptionMutex_);
  if (!subscribedForNotifications_) return true;
  idevice_error_t result = idevice_event_unsubscribe();
  if (result != IDEVICE_E_SUCCESS) {
    if (error) *error = ios::errorWithDeviceErrorCode(result);
    return false;
  }
  subscribedForNotifications_ = false;
  return true;
}

std::vector<IosDeviceRef> IosDeviceWatcher::devices() const {
  std::lock_guard lock(lock_);
  return connectedDevices_;
}

std::optional<ios::IosError> IosDeviceWatcher::listError() const {
  std::lock_guard lock(lock_);
  return listError_;
}

// The caller must hold lock_. A match needs both the UDID and the transport, so a phone's USB and
// network entries stay apart.
IosDeviceRef IosDeviceWatcher::findLocked(const QString& udid, bool isUSB) const {
  for (const auto& device : connectedDevices_)
    if (device->UDID() == udid && device->isUSB() == isUSB) return device;
  return nullptr;
}

IosDeviceRef IosDeviceWatcher::deviceWithUDID(const QString& udid, bool isUSB) const {
  std::lock_guard lock(lock_);
  return findLocked(udid, isUSB);
}

// Returns the tracked object when there is one; otherwise returns a new object, which is not added
// to the list.
IosDeviceRef IosDeviceWatcher::createDeviceFromUDID(const char* udid, bool isUSB) const {
  const QString text = QString::fromUtf8(udid);
  if (auto existing = deviceWithUDID(text, isUSB)) return existing;
  return IosDevice::create(text, isUSB);
}

void IosDeviceWatcher::checkNewDeviceEvent(const idevice_event_t* event, void*) {
  // An event without a udid gives empty text, which is only logged.
  const QString udid = QString::fromUtf8(event->udid ? event->udid : "");
  if (event->event == IDEVICE_DEVICE_ADD)
    consoleLog(lcIos(),
               QStringLiteral("KivoDeviceManager.checkNewDeviceEvent: device added UDID: %1").arg(udid));
  else if (event->event == IDEVICE_DEVICE_REMOVE)
    consoleLog(lcIos(),
               QStringLiteral("KivoDeviceManager.checkNewDeviceEvent: device removed UDID: %1").arg(udid));
  // Whatever the event says, the whole list is read again.
  updateConnectedDevices();
}

void IosDeviceWatcher::updateConnectedDevices() {
  std::vector<IosDeviceRef> departing;
  std::vector<IosDeviceRef> present;
  {
    std::lock_guard lock(lock_);
    departing = connectedDevices_;
    idevice_info_t* raw = nullptr;
    int count = 0;
    // lock_ stays held through the usbmuxd round trip, so devices() and deviceWithUDID() wait for
    // it.
    idevice_error_t result = idevice_get_device_list_extended(&raw, &count);
    ios::DeviceList list(raw);
    listError_.reset();
    if (result != IDEVICE_E_SUCCESS) {
      listError_ = ios::errorWithDeviceErrorCode(result);
      consoleLog(
          lcIos(),
          QStringLiteral("KivoDeviceManager.updateConnectedDevices error %1").arg(listError_->description()));
      // A failed read is treated as an empty list, so every known device ends up in departing and
      // is removed.
      count = 0;
    }
    // A null list also ends the loop, even when the result was success.
    for (int i = 0; i < count && list; ++i) {
      const bool isUSB = list.get()[i]->conn_type == CONNECTION_USBMUXD;
      // The lock is already held: look the entry up directly.
      const QString udid = QString::fromUtf8(list.get()[i]->udid);
      IosDeviceRef device = findLocked(udid, isUSB);
      if (!device) device = IosDevice::create(udid, isUSB);
      // Each device that is found leaves departing. For example, with A and B known and B and C
      // listed, departing ends as {A} and present as {B, C}.
      departing.erase(std::remove(departing.begin(), departing.end(), device), departing.end());
      present.push_back(device);
    }
  }
  // Capturing this relies on the watcher never being destroyed. Removals run before additions, and
  // present includes devices that are already tracked, which addDevice skips.
  runOnMain([this, departing = std::move(departing), present = std::move(present)] {
    removeDevices(departing);
    addDevices(present);
  });
}

void IosDeviceWatcher::addDevices(const std::vector<IosDeviceRef>& list) {
  for (const auto& device : list) addDevice(device);
}

void IosDeviceWatcher::removeDevices(const std::vector<IosDeviceRef>& list) {
  for (const auto& device : list) removeDevice(device);
}

// The duplicate check uses the same UDID and transport match, so a device that is already tracked
// is logged and not announced again.
void IosDeviceWatcher::addDevice(const IosDeviceRef& device) {
  {
    std::lock_guard lock(lock_);
    if (findLocked(device->UDID(), device->isUSB())) {
      consoleLog(lcIos(), QStringLiteral("KivoDeviceManager.addDevice Cannot add device as _connectedDevices "
                                         "already contains device UDID (%1)")
                              .arg(device->UDID()));
      return;
    }
    connectedDevices_.push_back(device);
  }
  // The announcement is posted after lock_ is released, so an observer that calls devices() does
  // not block on the lock.
  announce(notification::kDeviceAdded, device);
}

void IosDeviceWatcher::removeDevice(const IosDeviceRef& device) {
  {
    std::lock_guard lock(lock_);
    auto it = std::find_if(connectedDevices_.begin(), connectedDevices_.end(), [&](const auto& d) {
      return d->UDID() == device->UDID() && d->isUSB() == device->isUSB();
    });
    if (it != connectedDevices_.end()) connectedDevices_.erase(it);
  }
  // Removal is announced even when no entry matched.
  announce(notification::kDeviceRemoved, device);
}
