#pragma once
#include <QString>

#include "core/DeviceKinds.h"

#include <memory>
#include <optional>

class IosDevice;

// One attached phone. Records are shared objects: the current device is the
// very record that stands in the device list, so a refresh that renames a phone
// is seen by everyone holding it. Used on the main thread only.
class DeviceModel {
 public:
  // The kind of phone; its numbers and what each kind means are in the
  // table of core/DeviceKinds.h.
  using Type = devicekind::Type;
  static constexpr Type kIOS = devicekind::kIOS;
  static constexpr Type kAndroid = devicekind::kAndroid;
  enum ConnectType : qint64 { kUSB = 1, kWiFi = 2 };
  enum IosType : qint64 { kUndecided = 0, kBefore17 = 1, kFrom17 = 2 };
  enum TrustStatus : qint64 { kAuthorized = 1, kUnauthorized = 2 };

  const std::optional<QString>& name() const { return name_; }
  void setName(std::optional<QString> v) { name_ = std::move(v); }
  const QString& udid() const { return udid_; }
  void setUdid(QString v) { udid_ = std::move(v); }
  const std::optional<QString>& info() const { return info_; }
  void setInfo(std::optional<QString> v) { info_ = std::move(v); }
  const std::optional<QString>& tag() const { return tag_; }
  void setTag(std::optional<QString> v) { tag_ = std::move(v); }
  qint64 type() const { return type_; }
  void setType(qint64 v) { type_ = v; }
  qint64 iosType() const { return iosType_; }
  void setIosType(qint64 v) { iosType_ = v; }
  qint64 connectType() const { return connectType_; }
  void setConnectType(qint64 v) { connectType_ = v; }
  qint64 trustStatus() const { return trustStatus_; }
  void setTrustStatus(qint64 v) { trustStatus_ = v; }
  const std::shared_ptr<IosDevice>& iOSDevice() const { return iOSDevice_; }
  void setIOSDevice(std::shared_ptr<IosDevice> v) { iOSDevice_ = std::move(v); }

 private:
  std::optional<QString> name_;
  QString udid_;
  std::optional<QString> info_;
  std::optional<QString> tag_;
  qint64 type_ = 0;
  qint64 iosType_ = kUndecided;
  qint64 connectType_ = 0;
  qint64 trustStatus_ = 0;
  std::shared_ptr<IosDevice> iOSDevice_;
};

using DeviceRef = std::shared_ptr<DeviceModel>;

// The name the wizard shows for a record: the name when there is one, else
// its kind's unnamed name and " [udid]" ("Apple iPhone [udid]", "Android Phone
// [udid]"), then " [info]" when info is set.
QString displayName(const DeviceModel& device);
