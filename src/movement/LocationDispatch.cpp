#include "movement/LocationDispatch.h"

#include "android/Task.h"
#include "core/DataCenter.h"
#include "core/DeviceModel.h"
#include "core/Format.h"
#include "ios/SimulateLocation.h"
#include "tunnel/PyTask.h"

LocationDispatch::LocationDispatch() = default;
LocationDispatch::~LocationDispatch() = default;

QString coordinateText(double value) { return numberText(value); }

Task& LocationDispatch::task() {
  if (!task_) task_ = std::make_unique<Task>();
  return *task_;
}

void LocationDispatch::pySetLocation(const QString& lat, const QString& lng) {
  PyTask::sharedInstance().setLoc(lat + QLatin1Char(' ') + lng);
}

bool LocationDispatch::setLocation(const QString& lat, const QString& lng) {
  lastPoint_ = QVariantMap{{QStringLiteral("lat"), lat}, {QStringLiteral("lng"), lng}};
  DataCenter& data = DataCenter::shared();
  data.setLastLocation(lat + QLatin1Char(',') + lng);
  const auto device = data.runDevice();
  if (!device) return false;
  if (device->type() == 1) {
    data.setShowCloseMessage(true);
    if (device->iosType() == 2) {
      pySetLocation(lat, lng);
    } else {
      const QByteArray latBytes = lat.toUtf8();
      const QByteArray lngBytes = lng.toUtf8();
      const QByteArray udid = device->udid().toUtf8();
      // Blocks for one full connection. A failure is not retried: the next
      // position simply tries again.
      return simulate_location_set(latBytes.constData(), lngBytes.constData(), udid.constData(),
                            device->connectType() == 2 ? kLookupNetwork : kLookupUsbmux);
    }
    return true;
  }
  if (device->type() == 2) {
    task().setLocation(device->udid(), lat, lng);
    return true;
  }
  return false;
}
