#pragma once
// The kinds of phone the program serves, one row each, with everything the
// program does differently for a kind: how a position reaches it, which steps
// the wizard takes with it, how it is named. The location dispatch, the wizard,
// the device list and trovelactl read these rows instead of comparing kinds,
// so a new kind is one more name in `Type` and one more row in `kKinds`.

#include <QtGlobal>

#include <optional>

class DeviceModel;

namespace devicekind {

// What a DeviceModel says about its phone (DeviceModel::type(), connectType(),
// iosType(), trustStatus()). The numbers are the ones the pages and the log
// have always seen; a number is taken (static_cast) only where one goes out.
enum class Type : qint64 { kNone = 0, kIOS = 1, kAndroid = 2 };
enum class ConnectType : qint64 { kUnknown = 0, kUSB = 1, kWiFi = 2 };
enum class IosType : qint64 { kUndecided = 0, kBefore17 = 1, kFrom17 = 2 };            // iPhones only
enum class TrustStatus : qint64 { kUnknown = 0, kAuthorized = 1, kUnauthorized = 2 };  // Android only

// How a position reaches the phone (LocationDispatch).
enum class Backend {
  kLocationService,     // the phone's location service over usbmux or the network, on the phone's worker
  kDeviceServicesTool,  // the device-services tool's location process, one line per position
  kAdb,                 // the companion app through the phone's kept adb shell, on the phone's worker
};

// What the wizard's connecting screen does before the map (ConnectionWizard::checkDeviceState).
enum class WizardSteps {
  kDiskImage,     // version read, developer disk image checked and mounted (the tool's
                  // developer mode and tunnel from iOS 17 on); trust and unlock popups
  kCompanionApp,  // adb checked, companion app found or downloaded, debugging allowed,
                  // app installed and opened
};

struct Kind {
  Type type;
  const char* pageName;     // the wizard page's word for the kind: "apple", "android"
  const char* unnamedName;  // a record without a name is shown as this and " [udid]"
  const char* commandName;  // trovelactl's platform column
  const char* commandNameFrom17;
  Backend backend;
  Backend backendFrom17;  // for a record whose iosType is kFrom17
  WizardSteps wizard;
  bool asksBeforeClosing;  // a position sent to it turns the close confirmation on
  bool stopOnMapClose;     // told to give up its position when the map screen closes
                           // (the companion app re-sends it until told to stop)
};

inline constexpr Kind kKinds[] = {
    {Type::kIOS, "apple", "Apple iPhone", "ios", "ios17+", Backend::kLocationService,
     Backend::kDeviceServicesTool, WizardSteps::kDiskImage, true, false},
    {Type::kAndroid, "android", "Android Phone", "android", "android", Backend::kAdb, Backend::kAdb,
     WizardSteps::kCompanionApp, false, true},
};

// The row of kind `type`; null for kNone (or a number that is no kind).
constexpr const Kind* find(Type type) {
  for (const Kind& kind : kKinds)
    if (kind.type == type) return &kind;
  return nullptr;
}

// The row of a record's kind; null when its type is no kind.
const Kind* of(const DeviceModel& device);
// The back end a record's positions go through (its iosType picks the row's
// from-17 back end); none when its type is no kind.
std::optional<Backend> backendOf(const DeviceModel& device);
// The word shown for a record without a name: the row's, "Phone" for no kind.
const char* unnamedName(const DeviceModel& device);
// Marketing name of an iPhone product type ("iPhone14,5" -> "iPhone 13") from
// the resource iostype.json, or the argument.
QString iosMarketingName(const QString& productType);

}  // namespace devicekind
