// Importing a 100 000-point GPX track on the map screen in the real web
// engine: reading the file (gpx::readFile alone), and the whole import up to
// the page's first drawing of the track (MapView::importGpxFile, then until
// the page has finished with it: a later evaluation comes back), and the same
// as a dropped file is imported, on the GPX worker, with the longest time the
// window's thread was kept from its events meanwhile. Offscreen,
// no tiles. The track is written to a temporary file first: a wiggly walk
// with a time and an elevation on every point, as a watch records it.
//   gpx_bench [repeats]

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "BenchSupport.h"
#include "PageBenchSupport.h"
#include "map/WebEnginePage.h"
#include "movement/Gpx.h"
#include "mapscreen/MapView.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/GpxControls.h"

namespace {

// CPU time of this thread: on a shared, loaded machine the wall clock also
// counts the time others had the cores.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char* argv[]) {
  QTemporaryDir dir;
  bench::prepareWebEngine(dir);
  QApplication app(argc, argv);
  const int repeats = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
  constexpr int kPoints = 100000;

  gpx::Track track;
  track.name = QStringLiteral("Long walk");
  const qint64 start = 1714546800000;  // 2024-05-01T07:00:00Z
  for (int i = 0; i < kPoints; ++i)
    track.points.push_back({48.0 + i * 2e-5 + 1e-4 * std::sin(i / 50.0), 2.0 + 3e-4 * std::sin(i / 700.0),
                            35.0 + std::fmod(i * 0.1, 20.0), start + i * 1000LL});
  const QString path = dir.filePath(QStringLiteral("long.gpx"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(gpx::write({track})) < 0) return 1;
  file.close();
  std::printf("track: %d points, %.1f MB\n", kPoints, static_cast<double>(QFile(path).size()) / 1e6);

  std::vector<double> reads, readsCpu;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = threadCpuMs();
    const gpx::ReadResult read = gpx::readFile(path);
    reads.push_back(msSince(t0));
    readsCpu.push_back(threadCpuMs() - cpu0);
    if (!read.ok() || read->front().points.size() != static_cast<std::size_t>(kPoints)) return 1;
  }
  bench::report("read 100 000-point GPX file", reads, 44);
  bench::report("read 100 000-point GPX file (thread CPU)", readsCpu, 44);

  WebEnginePage page(MapView::messageNames(), QVariantMap{{"tileUrl", ""}});
  page.view()->resize(1000, 700);
  MapView view(&page);
  while (!page.isLoaded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  bench::waitIdle(page);

  std::vector<double> imports, importsCpu, draws;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = threadCpuMs();
    if (!view.march().importGpxFile(path)) return 1;
    imports.push_back(msSince(t0));  // the window's thread is busy this long
    importsCpu.push_back(threadCpuMs() - cpu0);
    bench::waitIdle(page);
    draws.push_back(msSince(t0));
  }
  bench::report("import on the map screen (native side)", imports, 44);
  bench::report("import on the map screen (thread CPU)", importsCpu, 44);
  bench::report("import and first draw on the page", draws, 44);

  // As a dropped or chosen file is imported: read and prepared on the GPX
  // worker while a 1 ms heartbeat timer on the window's thread shows how long
  // that thread was ever kept from its events.
  std::vector<double> background, stalls;
  for (int r = 0; r < repeats; ++r) {
    double longest = 0;
    auto last = std::chrono::steady_clock::now();
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
      longest = std::max(longest, msSince(last));
      last = std::chrono::steady_clock::now();
    });
    heartbeat.start(1);
    const auto t0 = std::chrono::steady_clock::now();
    last = t0;
    view.gpxControls()->importInBackground(path);
    while (!view.gpxControls()->importButton()->isEnabled())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    bench::waitIdle(page);
    background.push_back(msSince(t0));
    heartbeat.stop();
    stalls.push_back(std::max(longest, msSince(last)));
  }
  bench::report("background import and first draw", background, 44);
  bench::report("longest window-thread stall meanwhile", stalls, 44);
  return 0;
}
