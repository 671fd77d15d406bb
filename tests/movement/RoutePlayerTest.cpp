// The march without a screen: positions, laps and the end as the player's
// signals tell them, at a speed read at every tick.

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "movement/RoutePlayer.h"

namespace {

// Everything the player told, in order: "at M" (covered metres, -1 at a
// lap's end), "lap N/L", "end".
struct Heard {
  explicit Heard(RoutePlayer& player) {
    QObject::connect(&player, &RoutePlayer::position, [this](double, double lng, double covered) {
      lngs.push_back(lng);
      events << QStringLiteral("at %1").arg(covered < 0 ? -1 : qRound(covered));
    });
    QObject::connect(&player, &RoutePlayer::lapStarted,
                     [this](int lap, int laps) { events << QStringLiteral("lap %1/%2").arg(lap).arg(laps); });
    QObject::connect(&player, &RoutePlayer::finished, [this] { events << QStringLiteral("end"); });
  }
  QStringList events;
  std::vector<double> lngs;
};

// One segment due north from (10, 20), `metres` long by the march's own measure.
Path segment(double metres) {
  const Path path = MapHelper::shared().getLinesFromPoints(
      std::vector<GeoPoint>{{10.0, 20.0}, {10.0 + metres / 111000.0, 20.0}});
  return path;
}

void ticks(RoutePlayer& player, int n) {
  for (int i = 0; i < n; ++i) player.tick();
}

}  // namespace

TEST(RoutePlayer, RunsEachLapThenEnds) {
  // A 10-metre segment at 4 m/s: 4 m, 8 m, the end; one tick without a
  // position starts the next lap or ends the march.
  struct Case {
    int laps;
    QStringList expected;
  } cases[] = {
      {1, {"at 4", "at 8", "at -1", "end"}},
      {2, {"at 4", "at 8", "at -1", "lap 2/2", "at 4", "at 8", "at -1", "end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.laps);
    RoutePlayer player;
    Heard heard(player);
    player.setSpeed(4);
    player.setLaps(c.laps);
    player.play(segment(10));
    EXPECT_TRUE(player.isPlaying());
    ticks(player, static_cast<int>(c.expected.size()));
    EXPECT_EQ(heard.events, c.expected);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.currentLap(), c.laps + 1);
  }
}

TEST(RoutePlayer, SpeedAndStepAreReadAtEveryTick) {
  RoutePlayer player;
  Heard heard(player);
  player.setSpeed(2);
  player.play(segment(100));
  player.tick();
  player.setSpeed(10);  // the slider moved
  player.tick();
  // A recorded pace decides the step from the distance covered so far.
  std::vector<double> asked;
  player.setStep([&](double covered) {
    asked.push_back(covered);
    return 30.0;
  });
  player.tick();
  EXPECT_EQ(heard.events, (QStringList{"at 2", "at 12", "at 42"}));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_DOUBLE_EQ(asked[0], 12);
}

TEST(RoutePlayer, PauseKeepsTheCoveredDistanceAndLapsMayChangeUnderway) {
  RoutePlayer player;
  Heard heard(player);
  player.setSpeed(4);
  player.play(segment(10));
  player.tick();
  player.pause();
  EXPECT_FALSE(player.isPlaying());
  EXPECT_DOUBLE_EQ(player.covered(), 4);
  player.resume();
  EXPECT_TRUE(player.isPlaying());
  player.tick();
  EXPECT_EQ(heard.events.last(), "at 8");
  // One more lap asked for during the first one.
  player.setLaps(2);
  ticks(player, 2);
  EXPECT_EQ(heard.events.last(), "lap 2/2");
  EXPECT_TRUE(player.isPlaying());
  // Playing again starts at lap 1 from where the distance stands; rewinding
  // puts it to the start.
  player.tick();
  player.play(segment(10));
  EXPECT_EQ(player.currentLap(), 1);
  EXPECT_DOUBLE_EQ(player.covered(), 4);
  player.rewind();
  player.tick();
  EXPECT_EQ(heard.events.last(), "at 4");
}

TEST(RoutePlayer, AnEmptyPathEndsAfterItsLapsWithoutAPosition) {
  RoutePlayer player;
  Heard heard(player);
  player.setLaps(3);
  player.play({});
  ticks(player, 3);
  EXPECT_EQ(heard.events, (QStringList{"lap 2/3", "lap 3/3", "end"}));
  EXPECT_TRUE(heard.lngs.empty());
}

TEST(RoutePlayer, ItsOwnTimerTicksOnceASecond) {
  RoutePlayer player;
  Heard heard(player);
  player.setSpeed(4);
  player.play(segment(10));
  EXPECT_TRUE(heard.events.isEmpty());  // the first tick comes a second later
  ASSERT_TRUE(processEventsUntil([&] { return heard.events.size() >= 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(heard.events.mid(0, 2), (QStringList{"at 4", "at 8"}));
  player.pause();
  const qsizetype heardSoFar = heard.events.size();
  processEventsUntil([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(heard.events.size(), heardSoFar);
}
