// Several phones driven at once, one dispatch each, against the virtual iPhone.
//   group_bench [ticks] [interval_ms]     (default 10 ticks, 1000 ms apart)
// For groups of 1, 2, 5, 10 and 20 iPhones (before iOS 17, each on its own kept
// connection and worker) it hands every phone the same position at each tick,
// as `trovelactl play` and a march do, and prints one line per group:
//   group N  handover_ms median=<> max=<>  arrival_ms median=<> max=<> first=<>  stall_ms max=<>  failures=<>
// handover: the main thread's time to hand one tick's position to every phone;
// arrival: from the tick until the phone's worker reported the position sent
// (seen on the main thread, so it includes the main loop's turn), over the
// ticks after the first, and `first` the slowest of the first tick, where each
// phone's worker also opens its connection; stall: the
// longest gap of a 1 ms main-thread timer over the whole run.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "core/DeviceModel.h"
#include "core/MapPoint.h"
#include "movement/LocationDispatch.h"

namespace {

double median(std::vector<double> ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

double most(const std::vector<double>& ms) {
  return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}

QString udidOf(int n) {
  return QStringLiteral("00008101-0000000000%1").arg(n, 4, 10, QLatin1Char('0'));
}

bool command(QProcess& phone, const QString& line) {
  phone.write((line + QLatin1Char('\n')).toUtf8());
  return bench::answer(phone) == QLatin1String("ok");
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const int ticks = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  const int interval = argc > 2 ? std::max(50, std::atoi(argv[2])) : 1000;
  QTemporaryDir dir;
  QProcess phone;
  if (!bench::startVirtualIphone(phone, QStringLiteral(VIRTUAL_IPHONE), dir, udidOf(0))) return 1;
  const int largest = 20;
  for (int n = 1; n < largest; ++n) {
    if (!command(phone, QStringLiteral("mounted %1 yes").arg(udidOf(n))) ||
        !command(phone, QStringLiteral("plug %1 usb").arg(udidOf(n)))) {
      std::fprintf(stderr, "the virtual iPhone did not take phone %d\n", n);
      return 1;
    }
  }

  QElapsedTimer clock;
  clock.start();
  int totalFailures = 0;
  for (const int size : {1, 2, 5, 10, 20}) {
    std::vector<std::unique_ptr<LocationDispatch>> dispatches;
    for (int n = 0; n < size; ++n) {
      auto device = std::make_shared<DeviceModel>();
      device->setType(DeviceModel::kIOS);
      device->setIosType(DeviceModel::kBefore17);
      device->setConnectType(DeviceModel::kUSB);
      device->setUdid(udidOf(n));
      dispatches.push_back(std::make_unique<LocationDispatch>(device));
    }
    std::vector<double> handover, arrival, firstArrival;
    int failures = 0, outstanding = 0;
    double stall = 0;
    qint64 lastBeat = clock.nsecsElapsed();
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      stall = std::max(stall, (now - lastBeat) / 1e6);
      lastBeat = now;
    });
    beat.start();
    for (int tick = 0; tick < ticks; ++tick) {
      const MapPoint point = MapPoint::computed(22.5 + tick * 1e-5, 113.88308);
      const qint64 start = clock.nsecsElapsed();
      for (const auto& dispatch : dispatches) {
        ++outstanding;
        const bool handed =
            dispatch
                ->setLocation(
                    point,
                    [&, start, tick](bool sent) {
                      (tick == 0 ? firstArrival : arrival).push_back((clock.nsecsElapsed() - start) / 1e6);
                      if (!sent) ++failures;
                      --outstanding;
                    })
                .ok();
        if (!handed) {
          ++failures;
          --outstanding;
        }
      }
      handover.push_back((clock.nsecsElapsed() - start) / 1e6);
      // The next tick comes `interval` after this one, whatever the phones do.
      const qint64 next = start + qint64(interval) * 1000000;
      while (clock.nsecsElapsed() < next) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    // The last answers.
    QElapsedTimer wait;
    wait.start();
    while (outstanding > 0 && wait.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    beat.stop();
    for (const auto& dispatch : dispatches) dispatch->close();
    failures += outstanding;
    totalFailures += failures;
    std::printf(
        "group %2d  handover_ms median=%.3f max=%.3f  arrival_ms median=%.1f max=%.1f first=%.1f  "
        "stall_ms max=%.1f  failures=%d\n",
        size, median(handover), most(handover), median(arrival), most(arrival), most(firstArrival), stall,
        failures);
    std::fflush(stdout);
  }
  phone.kill();
  phone.waitForFinished();
  return totalFailures == 0 ? 0 : 1;
}
