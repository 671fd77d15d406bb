// The map screen's costs:
//   - one march tick on a 10 000-segment path (position, dispatch with no
//     phone, page call), through MapView with a page that drops its calls;
//   - one teleport through the dispatch to each back end's stand-in: an
//     iPhone before 17 (the virtual iPhone), the device-services tool
//     (hand-over to the location process), adb (until the stand-in has run).
//   map_bench [ticks]     prints median, p10 and p90 per operation.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "android/Task.h"
#include "core/DeviceRegistry.h"
#include "core/DeviceModel.h"
#include "movement/LocationDispatch.h"
#include "mapscreen/MapView.h"
#include "mapscreen/MarchController.h"
#include "tunnel/DeviceToolRunner.h"

namespace {

class NullPage : public WebPage {
 public:
  void load(const QUrl&) override {}
  void runJS(const QString&) override {}
};

void report(const char* what, int n, const std::function<void()>& prepare, const std::function<void()>& op) {
  std::vector<double> us;
  for (int i = 0; i < n; ++i) {
    prepare();
    auto t0 = std::chrono::steady_clock::now();
    op();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[static_cast<size_t>(q * (us.size() - 1))]; };
  std::printf("%-36s n %5d  median %10.1f us  p10 %10.1f us  p90 %10.1f us\n", what, n, at(0.5), at(0.1),
              at(0.9));
}

QString answer(QProcess& p) {
  while (!p.canReadLine())
    if (!p.waitForReadyRead(10000)) return {};
  return QString::fromUtf8(p.readLine()).trimmed();
}

std::shared_ptr<DeviceModel> record(qint64 type, qint64 iosType, const QString& udid) {
  auto d = std::make_shared<DeviceModel>();
  d->setType(static_cast<DeviceModel::Type>(type));
  d->setIosType(static_cast<DeviceModel::IosType>(iosType));
  d->setConnectType(DeviceModel::kUSB);
  d->setUdid(udid);
  return d;
}

}  // namespace

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir dir;
  // Own data, resources and stand-ins: nothing of the user's is touched.
  qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
  qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
  const QString resources = dir.filePath("resources");
  QDir().mkpath(resources + "/devtool");
  QDir().mkpath(resources + "/Drivers");
  QFile::link(SOURCE_DIR "/tests/peers/devtool/main", resources + "/devtool/trovela-devtool");
  QFile::link(SOURCE_DIR "/tests/peers/adb/adb", resources + "/Drivers/adb");
  qputenv("TROVELA_RESOURCE_DIR", resources.toUtf8());
  qputenv("FAKE_TOOL_STATE", dir.filePath("state").toUtf8());
  qputenv("FAKE_ADB_STATE", dir.filePath("state").toUtf8());
  qputenv("TROVELA_SUDO", SOURCE_DIR "/tests/peers/sudo/sudo");
  QDir().mkpath(dir.filePath("state"));
  QApplication app(argc, argv);
  const int ticks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;

  // A 10 000-segment path, 10 m per segment, northwards.
  NullPage page;
  MapView view(&page);
  std::vector<GeoPoint> points;
  for (int i = 0; i <= 10000; ++i) points.push_back({10.0 + i * 10.0 / 111000.0, 20.0});
  view.march().ways().setRoadPath(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat,
                                  MapHelper::shared().getLinesFromPoints(points));
  view.march().ways().setLength(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat, 100.0);
  view.march().setSpeed();
  view.march().walkClick();
  view.march().routeClick();
  view.march().pause();  // ticks are driven by hand
  view.march().player().setSpeed(4);
  double covered = 0;
  report(
      "march tick, 10 000 segments", ticks,
      [&] {
        covered = std::fmod(covered + 47.0, 99000.0);
        view.march().player().seek(covered);
      },
      [&] { view.march().tick(); });

  LocationDispatch dispatch;
  const MapPoint teleport = *MapPoint::fromTexts("22.55329", "113.88308");
  // iPhone before 17 on the virtual iPhone.
  QProcess phone;
  phone.start(VIRTUAL_IPHONE, {"--socket", "UNIX:" + dir.filePath("usbmuxd.sock"), "--log",
                               dir.filePath("virtual-iphone.log")});
  const QString udid = "00008101-0000000000000BE7";
  if (answer(phone).startsWith("ready")) {
    phone.write(QStringLiteral("mounted %1 yes\nplug %1 usb\n").arg(udid).toUtf8());
    answer(phone);
    answer(phone);
    qputenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + dir.filePath("usbmuxd.sock")).toUtf8());
    DeviceRegistry::shared().setRunDevice(record(1, 1, udid));
    report(
        "teleport, iPhone before 17", 30, [] {}, [&] { dispatch.setLocation(teleport); });
  } else {
    std::printf("teleport, iPhone before 17: the virtual iPhone did not start; skipped\n");
  }
  phone.kill();
  phone.waitForFinished();

  // iOS 17+: the first position starts the location process; later ones are
  // written to it.
  DeviceRegistry::shared().setRunDevice(record(1, 2, udid));
  dispatch.setLocation(*MapPoint::fromTexts("1", "2"));
  QEventLoop loop;
  for (int i = 0; i < 200 && DeviceToolRunner::sharedInstance().locationState() !=
                                 DeviceToolRunner::LocationState::Running;
       ++i) {
    loop.processEvents(QEventLoop::AllEvents, 20);
  }
  report(
      "teleport, iOS 17+ (hand-over)", 200, [] {}, [&] { dispatch.setLocation(teleport); });
  DeviceToolRunner::sharedInstance().stopAll();

  DeviceRegistry::shared().setRunDevice(record(2, 0, "R58M123ABC"));
  report(
      "teleport, Android (adb run)", 30, [] {},
      [&] {
        dispatch.setLocation(teleport);
        Task::waitForCommands(std::chrono::seconds(30));
      });
  return 0;
}
