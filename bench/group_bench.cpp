// Several phones driven at once, one dispatch each: iPhones before iOS 17 on
// the virtual iPhone, Android phones on the adb stand-in, and the two mixed.
//   group_bench [ticks] [interval_ms] [ios|android|mixed|all]
//   (default 10 ticks, 1000 ms apart, all three kinds of group)
// For groups of 1, 2, 5, 10 and 20 phones (each on its own kept connection or
// adb shell, and its own worker) it hands every phone the same position at
// each tick, as `trovelactl play` and the map's march do, and prints one line
// per group:
//   KIND group N  handover_ms median=<> max=<>  arrival_ms median=<> max=<> first=<>
//                 stall_ms max=<> first=<>  failures=<>
// handover: the main thread's time to hand one tick's position to every phone;
// arrival: from the tick until the position left for the phone, over the
// ticks after the first; `first` the slowest of the first tick, where each
// phone's worker also opens its connection or shell. An iPhone's position has
// left when its worker reported it sent (seen on the main thread, so it
// includes the main loop's turn); an Android phone's when the stand-in's
// shell has read its line (a watcher thread looks at the shell's log every
// half millisecond). stall: the longest gap of a 1 ms main-thread timer after
// the first tick, and `first` over the first tick.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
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

QString iphoneOf(int n) {
  return QStringLiteral("00008101-0000000000%1").arg(n, 4, 10, QLatin1Char('0'));
}

QString androidOf(int n) {
  return QStringLiteral("R58BENCH%1").arg(n, 2, 10, QLatin1Char('0'));
}

bool command(QProcess& phone, const QString& line) {
  phone.write((line + QLatin1Char('\n')).toUtf8());
  return bench::answer(phone) == QLatin1String("ok");
}

DeviceRef phoneRecord(bool android, int n) {
  auto device = std::make_shared<DeviceModel>();
  device->setType(android ? DeviceModel::kAndroid : DeviceModel::kIOS);
  device->setConnectType(DeviceModel::kUSB);
  if (!android) device->setIosType(DeviceModel::kBefore17);
  device->setUdid(android ? androidOf(n) : iphoneOf(n));
  return device;
}

// Watches the adb stand-in's shell log: when each line arrived, by the
// latitude it carries.
class ShellLog {
 public:
  ShellLog(QString path, const QElapsedTimer& clock) : path_(std::move(path)), clock_(clock) {
    thread_ = std::thread([this] { watch(); });
  }
  ~ShellLog() {
    stop_ = true;
    thread_.join();
  }
  // The arrival times (ns on the clock) of the lines for `lat`.
  std::vector<qint64> arrivals(const QString& lat) {
    std::lock_guard lock(mutex_);
    return seen_[lat];
  }

 private:
  void watch() {
    qint64 read = 0;
    QByteArray partial;
    while (!stop_) {
      QFile log(path_);
      if (log.open(QIODevice::ReadOnly) && log.size() > read && log.seek(read)) {
        const QByteArray more = log.readAll();
        const qint64 now = clock_.nsecsElapsed();
        read += more.size();
        partial += more;
        qsizetype end;
        while ((end = partial.indexOf('\n')) >= 0) {
          const QString line = QString::fromUtf8(partial.left(end));
          partial.remove(0, end + 1);
          const qsizetype at = line.indexOf(QLatin1String(" -e lat "));
          if (at < 0) continue;
          std::lock_guard lock(mutex_);
          seen_[line.mid(at + 8).section(QLatin1Char(' '), 0, 0)].push_back(now);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  QString path_;
  const QElapsedTimer& clock_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<QString, std::vector<qint64>> seen_;
  std::thread thread_;
};

struct Figures {
  std::vector<double> handover, arrival, firstArrival;
  double stall = 0, firstStall = 0;
  int failures = 0;
};

// One group of `size` phones; `android(n)` says whether phone n is an Android phone.
Figures runGroup(int size, const std::function<bool(int)>& android, int ticks, int interval,
                 const QElapsedTimer& clock, ShellLog& shellLog) {
  Figures f;
  std::vector<std::unique_ptr<LocationDispatch>> dispatches;
  for (int n = 0; n < size; ++n)
    dispatches.push_back(std::make_unique<LocationDispatch>(phoneRecord(android(n), n)));
  int outstanding = 0, androids = 0;
  for (int n = 0; n < size; ++n) androids += android(n) ? 1 : 0;
  int tick = 0;
  qint64 lastBeat = clock.nsecsElapsed();
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  beat.setInterval(1);
  QObject::connect(&beat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    double& worst = tick == 0 ? f.firstStall : f.stall;
    worst = std::max(worst, (now - lastBeat) / 1e6);
    lastBeat = now;
  });
  beat.start();
  std::vector<std::pair<QString, qint64>> tickStarts;
  for (; tick < ticks; ++tick) {
    const MapPoint point = MapPoint::computed(22.5 + tick * 1e-5 + size * 1e-3, 113.88308);
    const qint64 start = clock.nsecsElapsed();
    tickStarts.emplace_back(point.latText(), start);
    for (int n = 0; n < size; ++n) {
      // An Android phone's hand-over says nothing of its arrival: the shell's log does.
      if (android(n)) {
        if (!dispatches[n]->setLocation(point)) ++f.failures;
        continue;
      }
      ++outstanding;
      const bool handed =
          dispatches[n]
              ->setLocation(
                  point,
                  [&, start, first = tick == 0](bool sent) {
                    (first ? f.firstArrival : f.arrival).push_back((clock.nsecsElapsed() - start) / 1e6);
                    if (!sent) ++f.failures;
                    --outstanding;
                  })
              .ok();
      if (!handed) {
        ++f.failures;
        --outstanding;
      }
    }
    f.handover.push_back((clock.nsecsElapsed() - start) / 1e6);
    // The next tick comes `interval` after this one, whatever the phones do.
    const qint64 next = start + qint64(interval) * 1000000;
    while (clock.nsecsElapsed() < next) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  // The last answers.
  QElapsedTimer wait;
  wait.start();
  const auto androidLines = [&] { return shellLog.arrivals(tickStarts.back().first).size(); };
  while ((outstanding > 0 || androidLines() < size_t(androids)) && wait.elapsed() < 30000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  beat.stop();
  for (const auto& dispatch : dispatches) dispatch->close();
  f.failures += outstanding;
  for (size_t t = 0; t < tickStarts.size(); ++t) {
    const auto lines = shellLog.arrivals(tickStarts[t].first);
    for (const qint64 at : lines)
      (t == 0 ? f.firstArrival : f.arrival).push_back((at - tickStarts[t].second) / 1e6);
    f.failures += std::max(0, androids - int(lines.size()));
  }
  return f;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const int ticks = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  const int interval = argc > 2 ? std::max(50, std::atoi(argv[2])) : 1000;
  const QString kinds = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("all");
  QTemporaryDir dir;
  QProcess phone;
  if (!bench::startVirtualIphone(phone, QStringLiteral(VIRTUAL_IPHONE), dir, iphoneOf(0))) return 1;
  const int largest = 20;
  for (int n = 1; n < largest; ++n) {
    if (!command(phone, QStringLiteral("mounted %1 yes").arg(iphoneOf(n))) ||
        !command(phone, QStringLiteral("plug %1 usb").arg(iphoneOf(n)))) {
      std::fprintf(stderr, "the virtual iPhone did not take phone %d\n", n);
      return 1;
    }
  }
  // The adb stand-in, found where the program looks for its own adb.
  const QString state = dir.filePath(QStringLiteral("adb"));
  QDir().mkpath(state);
  QDir().mkpath(dir.filePath(QStringLiteral("res/Drivers")));
  QFile::link(QStringLiteral(ADB_STANDIN_DIR "/adb"), dir.filePath(QStringLiteral("res/Drivers/adb")));
  qputenv("FAKE_ADB_STATE", state.toUtf8());
  qputenv("TROVELA_RESOURCE_DIR", dir.filePath(QStringLiteral("res")).toUtf8());

  QElapsedTimer clock;
  clock.start();
  ShellLog shellLog(state + QStringLiteral("/shell.log"), clock);
  const std::pair<const char*, std::function<bool(int)>> groups[] = {
      {"ios", [](int) { return false; }},
      {"android", [](int) { return true; }},
      {"mixed", [](int n) { return n % 2 == 1; }},
  };
  int totalFailures = 0;
  for (const auto& [kind, android] : groups) {
    if (kinds != QLatin1String("all") && kinds != QLatin1String(kind)) continue;
    for (const int size : {1, 2, 5, 10, 20}) {
      const Figures f = runGroup(size, android, ticks, interval, clock, shellLog);
      totalFailures += f.failures;
      std::printf(
          "%-7s group %2d  handover_ms median=%.3f max=%.3f  arrival_ms median=%.1f max=%.1f first=%.1f  "
          "stall_ms max=%.1f first=%.1f  failures=%d\n",
          kind, size, median(f.handover), most(f.handover), median(f.arrival), most(f.arrival),
          most(f.firstArrival), f.stall, f.firstStall, f.failures);
      std::fflush(stdout);
    }
  }
  phone.kill();
  phone.waitForFinished();
  return totalFailures == 0 ? 0 : 1;
}
