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
#include "ios/KivoDevice.h"

class KivoDeviceManager {
 public:
  using ErrorOut = std::optional<ios::KivoError>*;

  // Created on first use; creating it reads the device list once. The watcher
  // is never destroyed: libimobiledevice's event thread may call into it until
  // the process ends.
  static KivoDeviceManager& sharedManager();

  bool isSubscribedForNotifications() const;
  bool subscribeForNotifications(ErrorOut error);
  bool unsubscribeForNotifications(ErrorOut error);

  std::vector<KivoDeviceRef> devices() const;
  KivoDeviceRef deviceWithUDID(const QString& udid, bool isUSB) const;
  KivoDeviceRef createDeviceFromUDID(const char* udid, bool isUSB) const;

  // Reads the whole list again; the changes follow on the main thread.
  void updateConnectedDevices();
  // Why the last read of the list failed (usbmuxd not reachable), or nothing
  // when it succeeded.
  std::optional<ios::KivoError> listError() const;
  void checkNewDeviceEvent(const idevice_event_t* event, void* userData);

  // Main thread.
  void addDevices(const std::vector<KivoDeviceRef>& list);
  void removeDevices(const std::vector<KivoDeviceRef>& list);
  void addDevice(const KivoDeviceRef& device);
  void removeDevice(const KivoDeviceRef& device);

 private:
  KivoDeviceManager() = default;
  KivoDeviceRef findLocked(const QString& udid, bool isUSB) const;

  mutable std::mutex lock_;  // the watcher's lock: connectedDevices_
  std::vector<KivoDeviceRef> connectedDevices_;
  std::optional<ios::KivoError> listError_;
  mutable std::mutex subscriptionMutex_;
  bool subscribedForNotifications_ = false;
};

Q_DECLARE_METATYPE(KivoDeviceManager*)
