// Map points: coordinates read once, by one rule, with their texts kept as
// they came.

#include <QVariantList>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/MapPoint.h"

namespace {

TEST(MapPoint, TextsAreKeptAsTheyCameBesideTheirNumbers) {
  struct Case {
    QVariant lat, lng;
    const char *latText, *lngText;
    double latValue, lngValue;
  } cases[] = {
      {"48.85660", "2.35220", "48.85660", "2.35220", 48.8566, 2.3522},     // never re-formatted
      {" 48.85840", " 2.29450 ", "48.85840", "2.29450", 48.8584, 2.2945},  // a stored route's blank goes
      {48.8566, -0.1, "48.8566", "-0.1", 48.8566, -0.1},  // numbers: their shortest plain text
      {1, 2, "1", "2", 1, 2},
      {0.00001, "1e1", "0.00001", "1e1", 0.00001, 10},
      {"-90", "180", "-90", "180", -90, 180},  // the limits belong to the range
      {90.0, -180.0, "90", "-180", 90, -180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lat.toString().toStdString() + " " + c.lng.toString().toStdString());
    const auto p = MapPoint::fromValues(c.lat, c.lng, QStringLiteral("Quay \"7\""));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->latText(), QLatin1String(c.latText));
    EXPECT_EQ(p->lngText(), QLatin1String(c.lngText));
    EXPECT_EQ(p->lat(), c.latValue);
    EXPECT_EQ(p->lng(), c.lngValue);
    EXPECT_EQ(p->address(), "Quay \"7\"");
  }
}

TEST(MapPoint, WhatIsNoPositionIsRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    QVariant lat, lng;
  } cases[] = {
      {"nan", "2"},
      {"2", "-inf"},
      {"91", "2"},
      {"48.8", "-180.5"},
      {"90.0000001", "0"},
      {"0", "180.0000001"},
      {"48.8", "2e29448"},
      {"48,8", "2"},
      {"", "2"},
      {"48.8", "   "},
      {"0x10", "2"},
      {"48.85837$(touch /sdcard/INJECTED)", "2.29448"},
      {QString(65, QLatin1Char('1')), "2"},
      {std::nan(""), 2.0},
      {inf, 2.0},
      {1e300, 2.0},
      {95.0, 2.0},
      {QVariant(), 2.0},
      {true, 2.0},
      {QVariantList{48.8}, 2.0},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(MapPoint::fromValues(c.lat, c.lng))
        << c.lat.toString().toStdString() << " " << c.lng.toString().toStdString();
  // The strict form, for texts handed on as they stand: no blanks around them.
  EXPECT_TRUE(MapPoint::validTexts("48.8", "2"));
  EXPECT_FALSE(MapPoint::validTexts(" 48.8", "2"));
  EXPECT_FALSE(MapPoint::validTexts("48.8", "2\n"));
}

TEST(MapPoint, StoredLocationsAndPageClicks) {
  const auto stored = MapPoint::fromGps(" 48.85660,2.35220", "Stored");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->latText(), "48.85660");
  EXPECT_EQ(stored->address(), "Stored");
  for (const char* bad : {"48.85660", "48.85660,2.35220,1", "48.85837,2e29448", "", ";", "a,b"})
    EXPECT_FALSE(MapPoint::fromGps(QString::fromLatin1(bad))) << bad;

  // A click: the page's "lat" and "lng", nothing else of its message.
  const auto click = MapPoint::fromPage({{"lat", 10.5}, {"lng", "20.25"}, {"markIndex", 1}, {"address", "x"}},
                                        QStringLiteral("unknow"));
  ASSERT_TRUE(click);
  EXPECT_EQ(click->latText(), "10.5");
  EXPECT_EQ(click->lngText(), "20.25");
  EXPECT_EQ(click->address(), "unknow");
  EXPECT_FALSE(MapPoint::fromPage({{"lat", 10.5}}, QString()));
}

TEST(MapPoint, AComputedPositionIsTakenAsItIs) {
  // The joystick's next step past a pole is still its working position; the
  // dispatch refuses to send it.
  const MapPoint past = MapPoint::computed(90.00001, 0.5);
  EXPECT_EQ(past.latText(), "90.00001");
  EXPECT_EQ(past.lat(), 90.00001);
  EXPECT_FALSE(MapPoint::validTexts(past.latText(), past.lngText()));
  EXPECT_EQ(MapPoint::computed(0.1 + 0.2, 1).latText().toDouble(),
            0.1 + 0.2);  // reads back as the same number
}

}  // namespace
