// The ways a march can follow, as planned: each way's lap and road path by
// loop mode.

#include <gtest/gtest.h>

#include "mapscreen/PlannedWays.h"

namespace {

using Way = PlannedWays::Way;
using LoopMode = PlannedWays::LoopMode;

// One segment due north from (10, 20), `metres` long by the march's own measure.
Path segment(double metres) {
  return MapHelper::shared().getLinesFromPoints(
      std::vector<GeoPoint>{{10.0, 20.0}, {10.0 + metres / 111000.0, 20.0}});
}

}  // namespace

TEST(PlannedWays, LapLengthAndPathByWayAndLoopMode) {
  PlannedWays ways;
  ways.setLength(Way::Driving, LoopMode::Repeat, 1);
  ways.setLength(Way::Driving, LoopMode::Loop, 2);
  ways.setLength(Way::Walking, LoopMode::Repeat, 3);
  ways.setLength(Way::Walking, LoopMode::Loop, 4);
  ways.setLength(Way::Straight, LoopMode::Repeat, 5);
  ways.setLength(Way::Straight, LoopMode::Loop, 6);
  ways.setRoadPath(Way::Driving, LoopMode::Repeat, segment(10));
  ways.setRoadPath(Way::Driving, LoopMode::Loop, segment(20));
  ways.setRoadPath(Way::Walking, LoopMode::Repeat, segment(30));
  ways.setRoadPath(Way::Walking, LoopMode::Loop, segment(40));
  // Ways without roads take none.
  ways.setRoadPath(Way::Straight, LoopMode::Repeat, segment(50));
  ways.setLength(Way::Track, LoopMode::Repeat, 7);
  struct Case {
    Way way;
    LoopMode loop;
    double km;
    double pathMetres;  // 0: no road path
  } cases[] = {{Way::Driving, LoopMode::Repeat, 1, 10}, {Way::Driving, LoopMode::Loop, 2, 20},
               {Way::Walking, LoopMode::Repeat, 3, 30}, {Way::Walking, LoopMode::Loop, 4, 40},
               {Way::Straight, LoopMode::Repeat, 5, 0}, {Way::Straight, LoopMode::Loop, 6, 0},
               {Way::None, LoopMode::Repeat, 0, 0},     {Way::Track, LoopMode::Loop, 0, 0},
               {Way::Track, LoopMode::Repeat, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.way) << "/" << static_cast<int>(c.loop));
    EXPECT_DOUBLE_EQ(ways.lapLength(c.way, c.loop), c.km);
    const Path path = ways.roadPath(c.way, c.loop);
    if (c.pathMetres == 0) {
      EXPECT_TRUE(path.empty());
    } else {
      ASSERT_EQ(path.size(), 1u);
      EXPECT_DOUBLE_EQ(path.front().distance, segment(c.pathMetres).front().distance);
    }
  }
  ways.clearRoadLengths();
  EXPECT_EQ(ways.lapLength(Way::Walking, LoopMode::Loop), 0);
  EXPECT_EQ(ways.lapLength(Way::Straight, LoopMode::Repeat), 5);      // the straight line is the markers'
  EXPECT_EQ(ways.roadPath(Way::Walking, LoopMode::Loop).size(), 1u);  // the paths stay until replaced
}
