// The per-phone worker against the virtual iPhone and the adb stand-in.
//   device_bench [positions]     (default 60)
// Prints, last:
//   ios_position_ms ours=<median> idevicesetlocation=<median> ratio=<idevicesetlocation/ours>
//   main_thread_longest_stall_ms march=<max> mount=<max>
//   android_position_ms ours=<median> process_per_position=<median>
// "ours" for an iPhone is one position on the kept service connection; the
// stall is the longest gap of a 1 ms main-thread timer while a march of
// positions is handed to the dispatch as fast as it takes them, and while a
// 20 MB disk image is uploaded and mounted on the phone's worker. "ours" for
// Android is one position through the dispatch, a line on the phone's kept
// adb shell; process_per_position is one adb process per position.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "android/Task.h"
#include "core/MapPoint.h"
#include "core/DeviceRegistry.h"
#include "core/DeviceModel.h"
#include "core/SerialQueue.h"
#include "ios/DeveloperImage.h"
#include "BenchSupport.h"
#include "ios/SimulateLocation.h"
#include "movement/LocationDispatch.h"

namespace {

double median(std::vector<double> ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

std::vector<double> timeEach(int count, const std::function<bool(int)>& call, int* failures) {
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!call(i)) ++*failures;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return ms;
}

// Runs `work` (which calls `finished` when done) with a 1 ms heartbeat on the
// main thread; returns the longest gap between two beats in milliseconds.
double longestStall(const std::function<void(std::function<void()>)>& work) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  double longest = 0;
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  beat.setInterval(1);
  QObject::connect(&beat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, (now - last) / 1e6);
    last = now;
  });
  bool done = false;
  beat.start();
  work([&] { done = true; });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  beat.stop();
  return longest;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const int positions = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  QTemporaryDir dir;
  const QString udid = QStringLiteral("00008101-00000000000000BE");

  QProcess phone;
  if (!bench::startVirtualIphone(phone, QStringLiteral(VIRTUAL_IPHONE), dir, udid)) return 1;
  const std::string udidText = udid.toStdString();

  // One position on the kept connection (the first one opens it).
  int failures = 0;
  ios::LocationLink link(udidText, kLookupUsbmux);
  const MapPoint point = *MapPoint::fromTexts(QStringLiteral("22.55329"), QStringLiteral("113.88308"));
  link.set(point);
  const double ours = median(timeEach(
      positions, [&](int) { return link.set(point).ok(); }, &failures));
  link.close();
  double stock = 0;
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("idevicesetlocation"));
  if (!tool.isEmpty()) {
    stock = median(timeEach(
        positions,
        [&](int) {
          QProcess run;
          run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
          run.start(tool, {QStringLiteral("-u"), udid, QStringLiteral("--"), QStringLiteral("22.55329"),
                           QStringLiteral("113.88308")});
          return run.waitForFinished(30000) && run.exitCode() == 0;
        },
        &failures));
  }
  std::printf("ios kept connection: %d positions, %d failures%s\n", positions, failures,
              tool.isEmpty() ? " (idevicesetlocation not installed: package libimobiledevice-utils)" : "");

  // A march at full speed through the dispatch, then an image upload and mount.
  auto device = std::make_shared<DeviceModel>();
  device->setType(DeviceModel::kIOS);
  device->setIosType(DeviceModel::kBefore17);
  device->setConnectType(DeviceModel::kUSB);
  device->setUdid(udid);
  DeviceRegistry::shared().setRunDevice(device);
  LocationDispatch dispatch;
  const double march = longestStall([&](std::function<void()> finished) {
    for (int i = 0; i < positions; ++i) {
      dispatch.setLocation(
          *MapPoint::fromTexts(QString::number(22.5 + i * 1e-5, 'f', 5), QStringLiteral("113.88308")));
      QCoreApplication::processEvents();
    }
    // Done once the phone's worker reaches this, without the main thread waiting for it.
    phoneQueue(udidText)->async(
        [&app, finished] { QMetaObject::invokeMethod(&app, finished, Qt::QueuedConnection); });
  });
  dispatch.close();

  const QString image = dir.filePath(QStringLiteral("inject.dmg"));
  const QString signature = image + QStringLiteral(".signature");
  {
    QFile f(image);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(20 * 1024 * 1024, 'x'));
    QFile s(signature);
    s.open(QIODevice::WriteOnly);
    s.write(QByteArray(128, 's'));
  }
  phone.write(QStringLiteral("mounted %1 no\n").arg(udid).toUtf8());
  bench::answer(phone);
  bool mounted = false;
  auto queue = phoneQueue(udidText);
  const double mount = longestStall([&](std::function<void()> finished) {
    queue->async([&, finished] {
      mounted = mountDeveloperImage(udidText.c_str(), image.toLocal8Bit().constData(),
                                    signature.toLocal8Bit().constData(), kLookupUsbmux);
      QMetaObject::invokeMethod(&app, finished, Qt::QueuedConnection);
    });
  });
  queue.reset();
  std::printf("mount of a 20 MB image on the phone's worker: %s\n", mounted ? "mounted" : "failed");
  DeviceRegistry::shared().setRunDevice(nullptr);

  // Android through the adb stand-in: a position on the phone's worker (its
  // kept shell), and one adb process run directly.
  qputenv("FAKE_ADB_STATE", dir.filePath(QStringLiteral("adb")).toUtf8());
  QDir().mkpath(dir.filePath(QStringLiteral("res/Drivers")));
  QFile::link(QStringLiteral(ADB_STANDIN_DIR "/adb"), dir.filePath(QStringLiteral("res/Drivers/adb")));
  qputenv("TROVELA_RESOURCE_DIR", dir.filePath(QStringLiteral("res")).toUtf8());
  auto android = std::make_shared<DeviceModel>();
  android->setType(DeviceModel::kAndroid);
  android->setUdid(QStringLiteral("R58M123ABC"));
  DeviceRegistry::shared().setRunDevice(android);
  LocationDispatch androidDispatch;
  int androidFailures = 0;
  const double androidOurs = median(timeEach(
      positions / 3 + 1,
      [&](int i) {
        androidDispatch.setLocation(*MapPoint::fromTexts(QString::number(10 + i), QStringLiteral("20")));
        return androidDispatch.finish(std::chrono::seconds(30));
      },
      &androidFailures));
  androidDispatch.close();
  // The positions on the worker took one adb process in all.
  QFile adbRuns(dir.filePath(QStringLiteral("adb/argv.log")));
  const qsizetype keptRuns = adbRuns.open(QIODevice::ReadOnly) ? adbRuns.readAll().count('\n') : -1;
  std::printf("android positions on the kept shell: %d, adb processes: %lld\n", positions / 3 + 1,
              static_cast<long long>(keptRuns));
  if (keptRuns != 1) ++androidFailures;
  const double perProcess = median(timeEach(
      positions / 3 + 1,
      [&](int i) {
        return Task::runSetLocation(QStringLiteral("R58M123ABC"), MapPoint::computed(10 + i, 20));
      },
      &androidFailures));
  DeviceRegistry::shared().setRunDevice(nullptr);
  phone.kill();
  phone.waitForFinished();

  std::printf("ios_position_ms ours=%.3f idevicesetlocation=%.3f ratio=%.1f\n", ours, stock,
              ours > 0 ? stock / ours : 0.0);
  std::printf("main_thread_longest_stall_ms march=%.2f mount=%.2f\n", march, mount);
  std::printf("android_position_ms ours=%.3f process_per_position=%.3f\n", androidOurs, perProcess);
  return failures + androidFailures == 0 && mounted ? 0 : 1;
}
