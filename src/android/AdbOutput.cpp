#include "android/AdbOutput.h"

#include <QStringList>

namespace adb {

std::vector<DeviceRef> parseDeviceListing(const QString& output) {
  std::vector<DeviceRef> records;
  for (QString line : output.split('\n')) {
    // Some adb builds end lines with CR LF; a CR left on the state word would
    // make an "unauthorized\r" phone look authorised.
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty() || line == QLatin1String("List of devices attached")) continue;
    const QStringList parts = line.split('\t');
    if (parts.size() != 2) continue;
    auto record = std::make_shared<DeviceModel>();
    record->setType(DeviceModel::kAndroid);
    record->setInfo(QStringLiteral("Android"));
    record->setUdid(parts[0]);
    record->setTag(parts[1]);
    record->setConnectType(DeviceModel::kUSB);
    records.push_back(std::move(record));
  }
  return records;
}

QString propertyValue(const QString& output) {
  QString value = output;
  value.remove(QStringLiteral("\r\n"));
  value.remove('\n');
  return value;
}

bool installSucceeded(const QString& output) {
  // Installs through "pm install" on the phone's shell (older adb and phones)
  // come through a terminal that ends lines with CR LF.
  for (QString line : output.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (line == QLatin1String("Success")) return true;
  }
  return false;
}

bool serviceStartRefused(const QString& output) {
  return output.contains(QLatin1String("app is in background")) ||
         output.contains(QLatin1String("Not allowed to start service"));
}

}  // namespace adb
