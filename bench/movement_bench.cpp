// The march samples one position per second along paths of a few thousand
// segments; these show what one sample and one path build cost.
#include <benchmark/benchmark.h>

#include "movement/MapHelper.h"

namespace {

std::vector<GeoPoint> zigzag(int n) {
  std::vector<GeoPoint> points;
  for (int i = 0; i < n; ++i) points.push_back({48.85 + i * 1e-4, 2.35 + (i % 2) * 1e-4});
  return points;
}

void BM_GetLinesFromPoints(benchmark::State& state) {
  const auto points = zigzag(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(MapHelper::shared().getLinesFromPoints(points));
}
BENCHMARK(BM_GetLinesFromPoints)->Arg(100)->Arg(5000);

void BM_GetLocationAtPathEnd(benchmark::State& state) {
  const Path path = MapHelper::shared().getLinesFromPoints(zigzag(static_cast<int>(state.range(0))));
  double total = 0;
  for (const auto& l : path) total += l.distance;
  for (auto _ : state) benchmark::DoNotOptimize(MapHelper::shared().getLocation(path, 1, total - 2));
}
BENCHMARK(BM_GetLocationAtPathEnd)->Arg(100)->Arg(5000);

void BM_PointsDistance(benchmark::State& state) {
  const MapPoint a = MapPoint::fromValues(48.8566, 2.3522).value(),
                 b = MapPoint::fromValues(51.5074, -0.1278).value();
  for (auto _ : state) benchmark::DoNotOptimize(pointsDistance(a, b));
}
BENCHMARK(BM_PointsDistance);

}  // namespace

BENCHMARK_MAIN();
