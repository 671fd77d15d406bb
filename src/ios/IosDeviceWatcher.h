#pragma once
// The device watcher: the iOS devices usbmuxd reports, over USB or the network.
// One phone on USB and Wi-Fi is two entries (same UDID, different isUSB), each
// announced and removed on its own.

#include <libimobiledevice/libimobiledevice.h>

#include <QMetaType>

#include <mutex>
#include <optional>
#include <vector>

#include "ios/DeviceError.h"
#include "ios/IosDevice.h"

class IosDeviceWatcher {
 public:
  using ErrorOut = std::optional<ios::IosError>*;

  // Created on first use; creating it reads the device list once. The watcher
  // is never destroyed: libimobiledevice's event thread may call into it until
  // the process ends.
  static IosDeviceWatcher& sharedManager();

  bool isSubscribedForNotifications() const;
  bool subscribeForNotifications(ErrorOut error);
  bool unsubscribeForNotifications(ErrorOut error);

  std::vector<IosDeviceRef> devices() const;
  IosDeviceRef deviceWithUDID(const QString& udid, bool isUSB) const;
  IosDeviceRef createDeviceFromUDID(const char* udid, bool isUSB) const;

  // Reads the whole list again; the changes follow on the main thread.
  void updateConnectedDevices();
  // Why the last read of the list failed (usbmuxd not reachable), or nothing
  // when it succeeded.
  std::optional<ios::IosError> listError() const;
  void checkNewDeviceEvent(const idevice_event_t* event, void* userData);

  // Main thread.
  void addDevices(const std::vector<IosDeviceRef>& list);
  void removeDevices(const std::vector<IosDeviceRef>& list);
  void addDevice(const IosDeviceRef& device);
  void removeDevice(const IosDeviceRef& device);

 private:
  IosDeviceWatcher() = default;
  IosDeviceRef findLocked(const QString& udid, bool isUSB) const;

  mutable std::mutex lock_;  // the watcher's lock: connectedDevices_
  std::vector<IosDeviceRef> connectedDevices_;
  std::optional<ios::IosError> listError_;
  mutable std::mutex subscriptionMutex_;
  bool subscribedForNotifications_ = false;
};

Q_DECLARE_METATYPE(IosDeviceWatcher*)
