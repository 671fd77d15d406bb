// trovelactl: the iOS device layer from a terminal, with the program's own code.
//   trovelactl list
//   trovelactl info <udid> [<key>] [--network]
//   trovelactl set-location <udid> <lat> <lng> [--network]
//   trovelactl stop-location <udid> [--network]
//   trovelactl mount <udid> <image> <signature> [--network]
// Exit status 0 on success, 1 on failure. The device library's "[ERROR]: ..."
// lines go to standard error; when lockdown or the device lookup refused, the
// refusal's message follows (for example "Pairing dialog pending").

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>
#include <optional>

#include "core/BuildConfig.h"
#include "core/MainThread.h"
#include "ios/DeveloperImage.h"
#include "ios/KivoDevice.h"
#include "ios/KivoDeviceManager.h"
#include "ios/SimulateLocation.h"

namespace {

const char* kUsage =
    "usage: trovelactl list\n"
    "       trovelactl info <udid> [<key>] [--network]\n"
    "       trovelactl set-location <udid> <lat> <lng> [--network]\n"
    "       trovelactl stop-location <udid> [--network]\n"
    "       trovelactl mount <udid> <image> <signature> [--network]\n";

void printLine(std::FILE* stream, const QString& text) {
  std::fputs(text.toUtf8().constData(), stream);
  std::fputc('\n', stream);
}

void printError(const ios::KivoError& error) {
  printLine(stderr, error.localizedDescription.value_or(
                        QStringLiteral("Device error %1").arg(error.code)));
}

// Runs the main loop until `done` is set by a completion.
void waitFor(const bool& done) {
  QEventLoop loop;
  while (!done) loop.processEvents(QEventLoop::WaitForMoreEvents);
}

struct Loaded {
  QVariant value;
  std::optional<ios::KivoError> error;
};

Loaded load(const KivoDeviceRef& device, const QString& key) {
  Loaded loaded;
  bool done = false;
  KivoDevice::loadProperty(device, key, std::nullopt,
                           [&](QVariant value, std::optional<ios::KivoError> error) {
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
  KivoDeviceRef device = KivoDevice::initWithUDID(udid, !network);
  std::optional<ios::KivoError> error;
  if (device->lockdownClient().connect(&error)) {
    device->lockdownClient().disconnect(&error);
    return;
  }
  if (error) printError(*error);
}

int list() {
  KivoDeviceManager& manager = KivoDeviceManager::sharedManager();
  // The first read's changes are queued to the main loop; anything queued
  // after them runs once they are applied.
  bool done = false;
  runOnMain([&] { done = true; });
  waitFor(done);
  for (const auto& device : manager.devices())
    printLine(stdout, device->UDID() + (device->isUSB() ? QStringLiteral(" usb")
                                                        : QStringLiteral(" network")));
  return 0;
}

int info(const QString& udid, const std::optional<QString>& key, bool network) {
  KivoDeviceRef device = KivoDevice::initWithUDID(udid, !network);
  const QStringList keys = key ? QStringList{*key}
                               : QStringList{QStringLiteral("DeviceName"),
                                             QStringLiteral("ProductType"),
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
    printLine(stdout, key ? loaded.value.toString()
                          : QStringLiteral("%1: %2").arg(k, loaded.value.toString()));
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
  if (args.value(0) == QLatin1String("--version")) {
    std::printf("trovelactl %s\n", buildconfig::kVersion);
    return 0;
  }
  const QString command = args.value(0);
  const QByteArray udid = args.value(1).toUtf8();
  const uint32_t options = network ? kLookupNetwork : kLookupUsbmux;

  if (command == QLatin1String("list") && args.size() == 1) return list();
  if (command == QLatin1String("info") && (args.size() == 2 || args.size() == 3))
    return info(args[1], args.size() == 3 ? std::optional<QString>(args[2]) : std::nullopt,
                network);
  if (command == QLatin1String("set-location") && args.size() == 4) {
    if (simulate_location_set(args[2].toUtf8().constData(), args[3].toUtf8().constData(),
                              udid.constData(), options))
      return 0;
    explainFailure(args[1], network);
    return 1;
  }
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
  return 1;
}
