// trovelactl: the iOS device layer from a terminal, with the program's own code.
//   trovelactl list
//   trovelactl devices
//   trovelactl info <udid> [<key>] [--network]
//   trovelactl set-location <id>... | --all <lat> <lng> [--network]   (any phone below iOS 17)
//   trovelactl stop-location <udid> [--network]
//   trovelactl mount <udid> <image> <signature> [--network]
//   trovelactl play <id>... | --all <file.gpx> [--speed m/s | --recorded-pace] [--laps N] [--network]
//   trovelactl --help | --version
// Any command also takes --verbose (debug lines of the trovela.* logging
// categories on standard error; QT_LOGGING_RULES still decides over it).
// Exit status 0 on success, 1 on failure, 2 for a usage error; with several
// phones 3 when some took the positions and some did not (PlayStatus). The device library's "[ERROR]: ..."
// lines go to standard error; when lockdown or the device lookup refused, the
// refusal's message follows (for example "Pairing dialog pending").

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QEventLoop>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>
#include <optional>

#include "android/Task.h"
#include "app/TrackPlay.h"
#include "core/BuildConfig.h"
#include "core/DeviceRegistry.h"
#include "core/DeviceKinds.h"
#include "core/DeviceModel.h"
#include "core/Logger.h"
#include "core/MainThread.h"
#include "ios/DeveloperImage.h"
#include "ios/IosDevice.h"
#include "ios/IosDeviceWatcher.h"
#include "ios/SimulateLocation.h"
#include "movement/LocationDispatch.h"

namespace {

const char* kUsage =
    "usage: trovelactl list\n"
    "       trovelactl devices\n"

    "       trovelactl info <udid> [<key>] [--network]\n"
    "       trovelactl set-location <id>... | --all <lat> <lng> [--network]\n"
    "       trovelactl stop-location <udid> [--network]\n"
    "       trovelactl mount <udid> <image> <signature> [--network]\n"
    "       trovelactl play <id>... | --all <file.gpx> [--speed m/s | --recorded-pace] [--laps N] "
    "[--network]\n"
    "       trovelactl --help | --version\n"
    "Any command also takes --verbose: the debug lines of every part on standard error.\n"
    "set-location and play drive every phone named (--all: every phone but iPhones on iOS 17 or\n"
    "later) with the same positions at the same time; a phone that fails is named and the others\n"
    "go on. Exit status: 0 every phone took the positions, 3 some did and some did not, 1 none\n"
    "did (or the command failed), 2 a usage error, 130 play stopped with Ctrl+C.\n";

void printLine(std::FILE* stream, const QString& text) {
  std::fputs(text.toUtf8().constData(), stream);
  std::fputc('\n', stream);
}

void printError(const ios::IosError& error) {
  printLine(stderr, error.message().value_or(QStringLiteral("Device error %1").arg(error.code)));
}

// Runs the main loop until `done` is set by a completion.
void waitFor(const bool& done) {
  QEventLoop loop;
  while (!done) loop.processEvents(QEventLoop::WaitForMoreEvents);
}

struct Loaded {
  QVariant value;
  std::optional<ios::IosError> error;
};

Loaded load(const IosDeviceRef& device, const QString& key) {
  Loaded loaded;
  bool done = false;
  IosDevice::loadProperty(device, key, std::nullopt, [&](QVariant value, std::optional<ios::IosError> error) {
    loaded.value = std::move(value);
    loaded.error = std::move(error);
    done = true;
  });
  waitFor(done);
  return loaded;
}

// After a failed command: ask lockdown directly, so the user learns why
// (the location and mount functions only report that they failed).
void explainFailure(const QString& udid, bool network) {
  IosDeviceRef device = IosDevice::create(udid, !network);
  std::optional<ios::IosError> error;
  if (device->lockdownClient().connect(&error)) {
    device->lockdownClient().disconnect(&error);
    return;
  }
  if (error) printError(*error);
}

int list() {
  IosDeviceWatcher& manager = IosDeviceWatcher::sharedManager();
  // The first read's changes are queued to the main loop; anything queued
  // after them runs once they are applied.
  bool done = false;
  runOnMain([&] { done = true; });
  waitFor(done);
  if (manager.listError()) {
    // libimobiledevice only learns that usbmuxd did not answer; say what that
    // means and what to do, not the library's error code.
    const QString socket = qEnvironmentVariable("USBMUXD_SOCKET_ADDRESS");
    printLine(stderr,
              socket.isEmpty()
                  ? QStringLiteral("usbmuxd is not running, so no iPhone can be listed. Start it with "
                                   "'sudo systemctl start usbmuxd' (Debian package usbmuxd); plugging "
                                   "an iPhone in starts it too.")
                  : QStringLiteral("Nothing answers at USBMUXD_SOCKET_ADDRESS=%1, so no iPhone can be "
                                   "listed. Start usbmuxd (or the virtual iPhone) there, or unset the "
                                   "variable to use the system's usbmuxd.")
                        .arg(socket));
    return 1;
  }
  const auto devices = manager.devices();
  if (devices.empty()) printLine(stderr, QStringLiteral("No iPhone is attached (usbmuxd lists none)."));
  for (const auto& device : devices)
    printLine(stdout,
              device->UDID() + (device->isUSB() ? QStringLiteral(" usb") : QStringLiteral(" network")));
  return 0;
}

// The shared device list as the program builds it: iOS devices from the
// watcher (with name and iOS generation read from the phone), Android phones
// from adb's listing.
void loadSharedDevices() {
  IosDeviceWatcher& manager = IosDeviceWatcher::sharedManager();
  bool listed = false;
  runOnMain([&] { listed = true; });
  waitFor(listed);
  std::vector<DeviceRef> ios;
  for (const auto& device : manager.devices()) {
    auto record = std::make_shared<DeviceModel>();
    record->setType(DeviceModel::kIOS);
    record->setUdid(device->UDID());
    record->setConnectType(device->isUSB() ? DeviceModel::kUSB : DeviceModel::kWiFi);
    record->setIOSDevice(device);
    Loaded name = load(device, QStringLiteral("DeviceName"));
    if (name.value.isValid()) record->setName(name.value.toString());
    Loaded version = load(device, QStringLiteral("ProductVersion"));
    if (version.value.isValid()) ios::applyDriverChoice(*record, version.value.toString());
    ios.push_back(record);
  }
  DeviceRegistry::shared().addDevices(ios, DeviceModel::kIOS);
  Task adb;
  adb.setTaskType(Task::kDevices);
  adb.setArgument({QStringLiteral("devices")});
  adb.runADBCommand();  // on the main thread: the list is merged before it returns
}

int devices() {
  loadSharedDevices();
  for (const DeviceRef& d : DeviceRegistry::shared().devices()) {
    const devicekind::Kind* kind = devicekind::of(*d);
    QString platform = QStringLiteral("?");
    if (kind)
      platform =
          QLatin1String(d->iosType() == DeviceModel::kFrom17 ? kind->commandNameFrom17 : kind->commandName);
    const QString link =
        d->connectType() == DeviceModel::kWiFi ? QStringLiteral("wifi") : QStringLiteral("usb");
    printLine(stdout, QStringLiteral("%1\t%2\t%3\t%4").arg(d->udid(), platform, link, displayName(*d)));
  }
  return 0;
}

// The attached phones a location command drives, in the order given (or
// every phone that can be driven from here for --all); none, and said why,
// when an id is not attached or names a phone reached only through the
// device-services tool. --network picks an iPhone's Wi-Fi connection.
std::vector<DeviceRef> locationTargets(const QStringList& ids, bool all, bool network) {
  loadSharedDevices();
  std::vector<DeviceRef> targets;
  if (all) {
    for (const DeviceRef& d : DeviceRegistry::shared().devices()) {
      if (devicekind::backendOf(*d) == devicekind::Backend::kDeviceServicesTool)
        printLine(stderr, QStringLiteral("Left out %1: it runs iOS 17 or later and is reached through the "
                                         "device-services tool, which the program starts.")
                              .arg(d->udid()));
      else if (devicekind::of(*d))
        targets.push_back(d);
    }
    if (targets.empty()) printLine(stderr, QStringLiteral("No phone that trovelactl can drive is attached."));
  }
  for (const QString& id : ids) {
    DeviceRef target;
    for (const DeviceRef& d : DeviceRegistry::shared().devices())
      if (d->udid() == id) target = d;
    if (!target) {
      printLine(stderr, QStringLiteral("No phone with the id %1 is attached.").arg(id));
      return {};
    }
    if (devicekind::backendOf(*target) == devicekind::Backend::kDeviceServicesTool) {
      printLine(stderr, QStringLiteral("%1 runs iOS 17 or later: it is reached through the "
                                       "device-services tool, which the program starts.")
                            .arg(id));
      return {};
    }
    if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
  }
  if (network)
    for (const DeviceRef& target : targets)
      if (target->type() == DeviceModel::kIOS) target->setConnectType(DeviceModel::kWiFi);
  return targets;
}

// One dispatch per phone, each with its own worker and connection.
std::vector<std::unique_ptr<LocationDispatch>> dispatchesFor(const std::vector<DeviceRef>& targets) {
  std::vector<std::unique_ptr<LocationDispatch>> dispatches;
  for (const DeviceRef& target : targets) dispatches.push_back(std::make_unique<LocationDispatch>(target));
  return dispatches;
}

// A location goes out exactly as the map screen sends it: through the
// dispatch, to the back end of each phone's kind, all phones at once.
// `args` are the phones' ids (or --all) and then the latitude and longitude.
int dispatchLocation(QStringList args, bool network) {
  const bool all = args.removeAll(QStringLiteral("--all")) > 0;
  if (args.size() < 2 || (args.size() == 2) != all) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const QString lat = args[args.size() - 2];
  const QString lng = args[args.size() - 1];
  const std::vector<DeviceRef> targets = locationTargets(args.mid(0, args.size() - 2), all, network);
  if (targets.empty()) return 1;
  // Texts from the command line: what is no position is refused (and logged).
  const std::optional<MapPoint> point =
      MapPoint::validTexts(lat, lng) ? MapPoint::fromTexts(lat, lng) : std::nullopt;
  if (!point) {
    LocationDispatch::refused(lat, lng);
    printLine(stderr, QStringLiteral("%1, %2 is no position.").arg(lat, lng));
    return 1;
  }
  const auto dispatches = dispatchesFor(targets);
  std::vector<bool> handedOver;
  for (const auto& dispatch : dispatches) handedOver.push_back(dispatch->setLocation(*point).ok());
  // The phones' workers send it; do not leave before they are done.
  int phonesOk = 0;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (handedOver[i] && dispatches[i]->finish(std::chrono::seconds(30))) {
      ++phonesOk;
      continue;
    }
    if (targets.size() > 1)
      printLine(stderr, QStringLiteral("%1: the position did not reach it.").arg(targets[i]->udid()));
    if (devicekind::backendOf(*targets[i]) == devicekind::Backend::kLocationService)
      explainFailure(targets[i]->udid(), targets[i]->connectType() == DeviceModel::kWiFi);
  }
  return phonesStatus(static_cast<int>(targets.size()), phonesOk);
}

// A track marched from the terminal: the file is read before any phone is
// looked at, so a bad file touches nothing.
int play(const QStringList& rest, bool network) {
  QString why;
  const std::optional<PlayOptions> options = parsePlayArguments(rest, &why);
  if (!options) {
    printLine(stderr, why);
    return 2;
  }
  if (!QFileInfo::exists(options->file)) {
    printLine(stderr, QStringLiteral("%1: no such file").arg(options->file));
    return 1;
  }
  const std::vector<DeviceRef> targets = locationTargets(options->ids, options->all, network);
  if (targets.empty()) return 1;
  const auto dispatches = dispatchesFor(targets);
  std::vector<PlayTarget> phones;
  for (size_t i = 0; i < targets.size(); ++i) phones.push_back({targets[i]->udid(), dispatches[i].get()});
  return playTrack(phones, *options);
}

int info(const QString& udid, const std::optional<QString>& key, bool network) {
  IosDeviceRef device = IosDevice::create(udid, !network);
  const QStringList keys = key ? QStringList{*key}
                               : QStringList{QStringLiteral("DeviceName"), QStringLiteral("ProductType"),
                                             QStringLiteral("ProductVersion")};
  for (const QString& k : keys) {
    Loaded loaded = load(device, k);
    if (loaded.error) {
      printError(*loaded.error);
      return 1;
    }
    if (!loaded.value.isValid()) {
      printLine(stderr, QStringLiteral("%1: no value").arg(k));
      return 1;
    }
    printLine(stdout,
              key ? loaded.value.toString() : QStringLiteral("%1: %2").arg(k, loaded.value.toString()));
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("trovela");
  QCoreApplication::setApplicationName("trovela");

  QStringList args = app.arguments().mid(1);
  const bool network = args.removeAll(QStringLiteral("--network")) > 0;
  const bool verbose = args.removeAll(QStringLiteral("--verbose")) > 0;
  logging::setVerbose(verbose);
  qCDebug(lcApp).noquote() << "trovelactl" << buildconfig::kVersion
                           << "command:" << args.join(QLatin1Char(' '));
  if (args.value(0) == QLatin1String("--version")) {
    std::printf("trovelactl %s\n", buildconfig::kVersion);
    return 0;
  }
  if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h") ||
                           args[0] == QLatin1String("help"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const QString command = args.value(0);
  const QByteArray udid = args.value(1).toUtf8();
  const uint32_t options = network ? kLookupNetwork : kLookupUsbmux;

  // The listing commands say in words what the watcher's console lines say in
  // its own terms; those stay for --verbose.
  if (!verbose && (command == QLatin1String("list") || command == QLatin1String("devices")))
    QLoggingCategory::setFilterRules(QStringLiteral("trovela.ios.info=false"));
  if (command == QLatin1String("list") && args.size() == 1) return list();
  if (command == QLatin1String("devices") && args.size() == 1) return devices();
  if (command == QLatin1String("info") && (args.size() == 2 || args.size() == 3))
    return info(args[1], args.size() == 3 ? std::optional<QString>(args[2]) : std::nullopt, network);
  if (command == QLatin1String("set-location") && args.size() >= 3)
    return dispatchLocation(args.mid(1), network);
  if (command == QLatin1String("play") && args.size() >= 2) return play(args.mid(1), network);
  if (command == QLatin1String("stop-location") && args.size() == 2) {
    if (simulate_location_stop(udid.constData(), options)) return 0;
    explainFailure(args[1], network);
    return 1;
  }
  if (command == QLatin1String("mount") && args.size() == 4) {
    if (mountDeveloperImage(udid.constData(), args[2].toLocal8Bit().constData(),
                            args[3].toLocal8Bit().constData(), options))
      return 0;
    explainFailure(args[1], network);
    return 1;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
