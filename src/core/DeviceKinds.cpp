#include "core/DeviceKinds.h"

#include "core/DeviceModel.h"

namespace devicekind {

const Kind* of(const DeviceModel& device) {
  return find(device.type());
}

std::optional<Backend> backendOf(const DeviceModel& device) {
  const Kind* kind = of(device);
  if (!kind) return std::nullopt;
  return device.iosType() == DeviceModel::kFrom17 ? kind->backendFrom17 : kind->backend;
}

const char* unnamedName(const DeviceModel& device) {
  const Kind* kind = of(device);
  return kind ? kind->unnamedName : "Phone";
}

}  // namespace devicekind
