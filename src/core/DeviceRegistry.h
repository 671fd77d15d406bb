#pragma once
#include <vector>

#include "core/DeviceModel.h"

// The phones attached now and the one being driven.
//
// Threads: the list, runDevice and the flag belong to the main thread.
// addDevices() may be called from any thread; it performs the merge on the
// main thread.
class DeviceRegistry {
 public:
  static DeviceRegistry& shared();

  const std::vector<DeviceRef>& devices() const { return devices_; }
  std::vector<DeviceRef>& mutableDevices() { return devices_; }
  void setDevices(std::vector<DeviceRef> devices) { devices_ = std::move(devices); }

  const DeviceRef& runDevice() const { return runDevice_; }
  void setRunDevice(DeviceRef device) { runDevice_ = std::move(device); }

  // Raised when the list changed; the connection wizard clears it once shown.
  bool deviceChanged() const { return deviceChanged_; }
  void setDeviceChanged(bool v) { deviceChanged_ = v; }

  // Merges a freshly read list of one platform (1 iOS, 2 Android) into devices().
  // From the main thread the merge happens before the call returns; from any
  // other thread it is queued to the main thread.
  void addDevices(std::vector<DeviceRef> list, DeviceModel::Type type);

 private:
  DeviceRegistry() = default;
  void mergeDevices(const std::vector<DeviceRef>& list, DeviceModel::Type type);

  std::vector<DeviceRef> devices_;
  DeviceRef runDevice_;
  bool deviceChanged_ = false;
};
