#include "movement/LocationDispatch.h"

#include <cmath>

#include "android/Task.h"
#include "core/DataCenter.h"
#include "core/DeviceModel.h"
#include "core/Format.h"
#include "core/Localizer.h"
#include "core/Logger.h"
#include "ios/SimulateLocation.h"
#include "tunnel/PyTask.h"

LocationDispatch::LocationDispatch() = default;
LocationDispatch::~LocationDispatch() = default;

QString coordinateText(double value) { return numberText(value); }

bool validCoordinates(const QString& lat, const QString& lng) {
  auto number = [](const QString& text, double limit) {
    if (text.isEmpty() || text.size() > 64 || text.trimmed() != text) return false;
    bool ok = false;
    const double value = text.toDouble(&ok);  // C locale, the whole text or nothing
    return ok && std::isfinite(value) && value >= -limit && value <= limit;
  };
  return number(lat, 90.0) && number(lng, 180.0);
}

Task& LocationDispatch::task() {
  if (!task_) task_ = std::make_unique<Task>();
  return *task_;
}

void LocationDispatch::pySetLocation(const QString& lat, const QString& lng) {
  PyTask::sharedInstance().setLoc(lat + QLatin1Char(' ') + lng);
}

bool LocationDispatch::setLocation(const QString& lat, const QString& lng) {
  lastFailure_.clear();
  if (!validCoordinates(lat, lng)) {
    Logger::shared().log(QStringLiteral("A position that is not a valid coordinate was refused: %1, %2")
                             .arg(lat.left(80), lng.left(80)));
    lastFailure_ = localized(QStringLiteral("location_invalid"));
    return false;
  }
  lastPoint_ = QVariantMap{{QStringLiteral("lat"), lat}, {QStringLiteral("lng"), lng}};
  DataCenter& data = DataCenter::shared();
  data.setLastLocation(lat + QLatin1Char(',') + lng);
  const auto device = data.runDevice();
  if (!device) {
    lastFailure_ = localized(QStringLiteral("location_no_phone"));
    return false;
  }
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
      const bool sent = simulate_location_set(latBytes.constData(), lngBytes.constData(), udid.constData(),
                                              device->connectType() == 2 ? kLookupNetwork : kLookupUsbmux);
      if (!sent) lastFailure_ = localized(QStringLiteral("location_phone_refused"));
      return sent;
    }
    return true;
  }
  if (device->type() == 2) {
    task().setLocation(device->udid(), lat, lng);
    return true;
  }
  lastFailure_ = localized(QStringLiteral("location_no_phone"));
  return false;
}
