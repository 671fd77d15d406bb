#include "core/DeviceRegistry.h"

#include <algorithm>

#include "core/DeviceKinds.h"
#include "core/MainThread.h"

QString displayName(const DeviceModel& device) {
  QString text;
  if (device.name() && !device.name()->isEmpty()) {
    text = *device.name();
  } else {
    text = QLatin1String(devicekind::unnamedName(device)) + " [" + device.udid() + "]";
  }
  if (device.info() && !device.info()->isEmpty()) text += " [" + *device.info() + "]";
  return text;
}

DeviceRegistry& DeviceRegistry::shared() {
  // Created exactly once, also under concurrent first calls, and never
  // destroyed: worker threads may still reach it while the process exits.
  static DeviceRegistry* const instance = new DeviceRegistry;
  return *instance;
}

void DeviceRegistry::addDevices(std::vector<DeviceRef> list, DeviceModel::Type type) {
  if (isMainThread()) {
    mergeDevices(list, type);
    return;
  }
  // The adb runner calls from its worker while the main thread reads the list:
  // the merge itself always happens on the main thread.
  runOnMain([list = std::move(list), type] { DeviceRegistry::shared().mergeDevices(list, type); });
}

void DeviceRegistry::mergeDevices(const std::vector<DeviceRef>& list, DeviceModel::Type type) {
  bool changed = false;

  // 1. Records of this platform that the new list no longer names go, all at once.
  const auto gone = [&](const DeviceRef& d) {
    if (d->type() != type) return false;
    return std::none_of(list.begin(), list.end(), [&](const DeviceRef& n) { return n->udid() == d->udid(); });
  };
  const auto firstGone = std::remove_if(devices_.begin(), devices_.end(), gone);
  if (firstGone != devices_.end()) {
    devices_.erase(firstGone, devices_.end());
    changed = true;
  }

  // 2. New phones are appended; known phones only take a changed name, so the
  //    record keeps its identity (and its place as runDevice).
  for (const DeviceRef& fresh : list) {
    auto known = std::find_if(devices_.begin(), devices_.end(),
                              [&](const DeviceRef& d) { return d->udid() == fresh->udid(); });
    if (known == devices_.end()) {
      devices_.push_back(fresh);
      changed = true;
    } else if ((*known)->name() != fresh->name()) {
      (*known)->setName(fresh->name());
      changed = true;
    }
  }

  // 3. The flag is only ever raised here; the wizard clears it.
  if (changed) deviceChanged_ = true;
}
