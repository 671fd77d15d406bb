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
  // The kind of phone; what each kind means is in the table of
  // core/DeviceKinds.h. The short names stand for the enums' values.
  using Type = devicekind::Type;
  using ConnectType = devicekind::ConnectType;
  using IosType = devicekind::IosType;
  using TrustStatus = devicekind::TrustStatus;
  static constexpr Type kIOS = Type::kIOS;
  static constexpr Type kAndroid = Type::kAndroid;
  static constexpr ConnectType kUSB = ConnectType::kUSB;
  static constexpr ConnectType kWiFi = ConnectType::kWiFi;
  static constexpr IosType kUndecided = IosType::kUndecided;
  static constexpr IosType kBefore17 = IosType::kBefore17;
  static constexpr IosType kFrom17 = IosType::kFrom17;
  static constexpr TrustStatus kAuthorized = TrustStatus::kAuthorized;
  static constexpr TrustStatus kUnauthorized = TrustStatus::kUnauthorized;

  const std::optional<QString>& name() const { return name_; }
  void setName(std::optional<QString> v) { name_ = std::move(v); }
  const QString& udid() const { return udid_; }
  void setUdid(QString v) { udid_ = std::move(v); }
  const std::optional<QString>& info() const { return info_; }
  void setInfo(std::optional<QString> v) { info_ = std::move(v); }
  const std::optional<QString>& tag() const { return tag_; }
  void setTag(std::optional<QString> v) { tag_ = std::move(v); }
  Type type() const { return type_; }
  void setType(Type v) { type_ = v; }
  IosType iosType() const { return iosType_; }
  void setIosType(IosType v) { iosType_ = v; }
  ConnectType connectType() const { return connectType_; }
  void setConnectType(ConnectType v) { connectType_ = v; }
  TrustStatus trustStatus() const { return trustStatus_; }
  void setTrustStatus(TrustStatus v) { trustStatus_ = v; }
  const std::shared_ptr<IosDevice>& iOSDevice() const { return iOSDevice_; }
  void setIOSDevice(std::shared_ptr<IosDevice> v) { iOSDevice_ = std::move(v); }

 private:
  std::optional<QString> name_;
  QString udid_;
  std::optional<QString> info_;
  std::optional<QString> tag_;
  Type type_ = Type::kNone;
  IosType iosType_ = IosType::kUndecided;
  ConnectType connectType_ = ConnectType::kUnknown;
  TrustStatus trustStatus_ = TrustStatus::kUnknown;
  std::shared_ptr<IosDevice> iOSDevice_;
};

using DeviceRef = std::shared_ptr<DeviceModel>;

// The name the wizard shows for a record: the name when there is one, else
// its kind's unnamed name and " [udid]" ("Apple iPhone [udid]", "Android Phone
// [udid]"), then " [info]" when info is set.
QString displayName(const DeviceModel& device);
