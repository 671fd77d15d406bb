// The map page in the real web engine: drawing a 10 000-point route sent by
// addLines, and redrawing 200 markers (reShowAllMarks). Each figure runs from
// the call to the moment the page has finished with it (a later evaluation
// comes back). Offscreen, no tiles.
//   page_bench [repeats]

#include <QApplication>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "PageBenchSupport.h"
#include "map/WebEnginePage.h"
#include "mapscreen/MapView.h"
#include "mapscreen/PlacesController.h"

int main(int argc, char* argv[]) {
  QTemporaryDir dir;
  bench::prepareWebEngine(dir);
  QApplication app(argc, argv);
  const int repeats = argc > 1 ? std::max(3, std::atoi(argv[1])) : 10;

  WebEnginePage page(MapView::messageNames(), QVariantMap{{"tileUrl", ""}});
  page.view()->resize(1000, 700);
  MapView view(&page);
  while (!page.isLoaded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  bench::waitIdle(page);

  QVariantList route;
  for (int i = 0; i < 10000; ++i) route << QVariant(QVariantList{48.0 + i * 1e-4, 2.0 + (i % 100) * 1e-4});
  std::vector<double> lines;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    view.places().addLines(route, r % 2);
    view.runJS(QStringLiteral("showLinesType(%1)").arg(r % 2 ? 2 : 1));
    bench::waitIdle(page);
    lines.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  bench::report("addLines, 10 000 points", lines);

  QList<MapPoint> markers;
  for (int i = 0; i < 200; ++i)
    markers << MapPoint::fromValues(48.0 + i * 1e-3, 2.0, QStringLiteral("Marker %1").arg(i)).value();
  view.places().setPoints(std::move(markers));
  std::vector<double> redraws;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    view.places().reShowAllMarks();
    bench::waitIdle(page);
    redraws.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  bench::report("reShowAllMarks, 200 markers", redraws);
  return 0;
}
