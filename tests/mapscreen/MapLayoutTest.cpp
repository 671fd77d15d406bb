// The map screen's own panels, laid out in whatever language the process runs
// in (CTest runs this program once per interface language): every text shown
// whole, nothing drawn over anything else, one number for the lap count, and
// the phone's name clear of the page's toolbar.

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "common/RecordingWebPage.h"
#include "controls/Controls.h"
#include "core/DeviceRegistry.h"
#include "core/UserData.h"
#include "core/DeviceModel.h"
#include "core/Localizer.h"
#include "mapscreen/GpxControls.h"
#include "mapscreen/GroupPanel.h"
#include "movement/MapHelper.h"
#include "mapscreen/MapView.h"
#include "mapscreen/PhoneGroup.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/PlacesController.h"

namespace {

MapPoint point(double lat, double lng) {
  return MapPoint::fromValues(lat, lng, "x").value();
}

// The width a widget needs to show its text whole, or 0 for widgets without text.
int neededWidth(const QWidget* w) {
  if (const auto* button = qobject_cast<const FlatButton*>(w)) return button->sizeHint().width();
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    if (!label->pixmap().isNull()) return 0;
    int widest = 0;
    for (const QString& line : label->text().split(QRegularExpression(QStringLiteral("\r?\n"))))
      widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
    return widest + 2 * label->margin();
  }
  if (const auto* combo = qobject_cast<const QComboBox*>(w)) return combo->sizeHint().width();
  return 0;
}

QString describe(const QWidget* w) {
  QString text;
  if (const auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
  if (const auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
  return QStringLiteral("%1 \"%2\" at %3,%4 %5x%6")
      .arg(QString::fromLatin1(w->metaObject()->className()), text)
      .arg(w->x())
      .arg(w->y())
      .arg(w->width())
      .arg(w->height());
}

// Every shown child of a panel lies inside it, shows its text whole and
// overlaps no other shown child, except the pairs `allowed` names.
void expectTidy(const QWidget* panel,
                const std::vector<std::pair<const QWidget*, const QWidget*>>& allowed = {}) {
  ASSERT_TRUE(panel->isVisible());
  QList<const QWidget*> shown;
  for (const QWidget* child : panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (child->isVisibleTo(panel)) shown.append(child);
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const QWidget* a = shown[i];
    SCOPED_TRACE(describe(a).toStdString());
    EXPECT_TRUE(panel->rect().contains(a->geometry())) << "outside its panel";
    EXPECT_LE(neededWidth(a), a->width()) << "text clipped";
    for (qsizetype j = i + 1; j < shown.size(); ++j) {
      const QWidget* b = shown[j];
      const bool ok = std::find(allowed.begin(), allowed.end(), std::pair{a, b}) != allowed.end() ||
                      std::find(allowed.begin(), allowed.end(), std::pair{b, a}) != allowed.end();
      if (!ok) {
        EXPECT_FALSE(a->geometry().intersects(b->geometry())) << "drawn over " << describe(b).toStdString();
      }
    }
  }
}

struct RunDevice {
  explicit RunDevice(const QString& name) {
    auto d = std::make_shared<DeviceModel>();
    d->setType(DeviceModel::kIOS);
    d->setUdid(QStringLiteral("LAYOUT-1"));
    d->setName(name);
    DeviceRegistry::shared().setRunDevice(d);
  }
  ~RunDevice() { DeviceRegistry::shared().setRunDevice(nullptr); }
};

struct NoStoredLists {
  NoStoredLists() {
    for (const char* name : {"history.json", "history_r.json", "favorite.json", "favorite_r.json"})
      QFile::remove(userdata::dataFolder() + "/" + name);
  }
};

// The map screen, shown offscreen at a window size, for a phone of a name.
struct Screen {
  explicit Screen(const QString& name = QStringLiteral("iPhone"), int width = 1000)
      : device(name), view(&page) {
    view.resize(width, 700);
    view.show();
  }
  NoStoredLists noLists;
  RunDevice device;
  RecordingWebPage page;
  MapView view;
};

}  // namespace

TEST(MapLayout, RunsInTheLanguageCTestAskedFor) {
  // Guards the per-language registrations: a language that silently fell back
  // to English would test English nine times.
  const QString wanted = qEnvironmentVariable("TROVELA_EXPECT_LANGUAGE");
  if (wanted.isEmpty()) GTEST_SKIP() << "run outside CTest's per-language registrations";
  EXPECT_EQ(Localizer::shared().code(), wanted);
}

TEST(MapLayout, EveryPanelShowsItsTextsWholeAndNothingOverlaps) {
  Screen screen;
  MapView& view = screen.view;

  // A planned route of three points with lengths on all three ways.
  view.places().setPoints({point(48.85, 2.35), point(48.86, 2.36), point(48.87, 2.35)});
  const auto lines =
      MapHelper::shared().getLinesFromPoints(std::vector<GeoPoint>{{48.85, 2.35}, {48.86, 2.36}});
  view.march().ways().setRoadPath(PlannedWays::Way::Driving, PlannedWays::LoopMode::Repeat, lines);
  view.march().ways().setRoadPath(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat, lines);
  view.march().ways().setLength(PlannedWays::Way::Driving, PlannedWays::LoopMode::Repeat, 123.4);
  view.march().ways().setLength(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat, 98.7);
  view.march().ways().setLength(PlannedWays::Way::Straight, PlannedWays::LoopMode::Repeat, 2.5);
  view.march().setSpeed();
  view.speedSlider()->setValue(100);  // the longest figures
  {
    SCOPED_TRACE("bottom panel");
    expectTidy(view.bottomView());
    EXPECT_FALSE(view.speedCaption()->text().isEmpty());
    EXPECT_NE(view.speedCaption()->text(), "map_route_speed");
  }

  view.march().walkClick();
  view.stepper()->setValue(12);
  {
    SCOPED_TRACE("top panel");
    expectTidy(view.topView());
    // The lap count shows once: in the spin box.
    EXPECT_TRUE(view.stepper()->isVisible());
    EXPECT_EQ(view.stepper()->text(), "12");
    EXPECT_FALSE(view.timesTextField()->isVisible());
    // The panels never sit on one another, nor on the page's joystick (left
    // 20, 162 wide with its padding: maphtml/map.css), in a wide or a narrow window.
    for (int width : {1000, 860}) {
      view.resize(width, 700);
      EXPECT_FALSE(view.topView()->geometry().intersects(view.bottomView()->geometry()));
      EXPECT_GE(view.bottomView()->x(), 20 + 162);
      EXPECT_LE(view.bottomView()->geometry().right(), width);
    }
    view.resize(1000, 700);
  }

  view.march().routeClick();
  {
    SCOPED_TRACE("progress panel");
    // The progress marker rides on the legend line by design.
    expectTidy(view.routeProgressView(), {{view.locationImageView(), view.legendLine()}});
  }
  view.march().stopClick();
}

// Numbers, units and their spacing as each language writes them, and the
// loop mode in words of the language.
TEST(MapLayout, FiguresAndTheLoopModeInTheLanguagesOwnFormat) {
  const struct {
    const char* code;
    const char* speed;   // the slider at its far end
    const char* way;     // 12.345 km, first line
    const char* metres;  // the route's length
  } cases[] = {
      {"en-US", "33.3 m/s, 120.0 km/h", "12.3 km", "12,345 m"},
      {"de", "33,3 m/s, 120,0 km/h", "12,3 km", "12.345 m"},
      {"es", "33,3 m/s, 120,0 km/h", "12,3 km", "12.345 m"},
      {"fr", "33,3 m/s, 120,0 km/h", "12,3 km", "12\u202F345 m"},
      {"it", "33,3 m/s, 120,0 km/h", "12,3 km", "12.345 m"},
      {"ja", "33.3 m/\u79D2\u3001120.0 km/\u6642", "12.3 km", "12,345 m"},
      {"pt", "33,3 m/s, 120,0 km/h", "12,3 km", "12\u00A0345 m"},
      {"zh-CN", "33.3 \u7C73/\u79D2\uFF0C120.0 \u516C\u91CC/\u65F6", "12.3 \u516C\u91CC", "12,345 \u7C73"},
      {"zh-T", "33.3 \u516C\u5C3A/\u79D2\uFF0C120.0 \u516C\u91CC/\u6642", "12.3 \u516C\u91CC",
       "12,345 \u516C\u5C3A"},
  };
  const QString code = Localizer::shared().code();
  const auto* c =
      std::find_if(std::begin(cases), std::end(cases), [&](const auto& k) { return code == k.code; });
  ASSERT_NE(c, std::end(cases)) << code.toStdString();

  Screen screen;
  MapView& view = screen.view;
  view.places().setPoints({point(48.85, 2.35), point(48.86, 2.36), point(48.87, 2.35)});
  view.march().ways().setLength(PlannedWays::Way::Straight, PlannedWays::LoopMode::Repeat, 12.345);
  view.march().setSpeed();
  view.speedSlider()->setValue(100);
  EXPECT_EQ(view.speedLabel()->text(), QString::fromUtf8(c->speed));
  EXPECT_TRUE(view.straightLabel()->text().startsWith(QString::fromUtf8(c->way) + "\n"))
      << view.straightLabel()->text().toStdString();
  view.march().straightClick();
  EXPECT_TRUE(view.routeDistanceLabel()->text().endsWith(QString::fromUtf8(c->metres)))
      << view.routeDistanceLabel()->text().toStdString();
  EXPECT_TRUE(view.routeDistanceLabel()->text().startsWith("1-2-3"));

  // The loop mode's pattern is words, in this language's own.
  const auto english = Localizer::loadTable("en-US");
  for (int index : {0, 1}) {
    view.march().loopModeChosen(index);
    const QString text = view.loopLabel()->text();
    const QString key = index == 0 ? "loop_pattern_repeat" : "loop_pattern_loop";
    EXPECT_EQ(text, localized(key));
    EXPECT_NE(text, key);
    if (code != "en-US") {
      EXPECT_NE(text, english.value(key)) << key.toStdString();
    }
  }
}

TEST(MapLayout, ThePhoneNameStaysBetweenThePagePanels) {
  struct Case {
    QString name;
    int width;
    bool elided;
  } cases[] = {
      {QStringLiteral("iPhone"), 1000, false},
      {QStringLiteral("Marie-Claire's iPhone 15 Pro Max (work, QA lab, second floor, desk 12)"), 1000, true},
      {QStringLiteral("Marie-Claire's iPhone 15 Pro Max (work, QA lab, second floor, desk 12)"), 760, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString() + " in " + std::to_string(c.width));
    Screen screen(c.name, c.width);
    MapView& view = screen.view;
    const QLabel* label = view.nameLabel();
    ASSERT_TRUE(label->isVisible());
    // The page's toolbar ends at 362 px plus its shadow; the record lists
    // start 302 px from the right edge (maphtml/map.css).
    EXPECT_GE(label->x(), 362);
    EXPECT_LE(label->geometry().right(), c.width - 302);
    EXPECT_EQ(label->toolTip(), c.name);
    EXPECT_EQ(label->text() != c.name, c.elided) << label->text().toStdString();
    if (c.elided) {
      EXPECT_TRUE(label->text().contains(QChar(0x2026)));
    }
    // The GPX buttons share the band, under the name, when it is wide enough;
    // otherwise they go to the lower right corner, off the page's top panels.
    const QWidget* gpx = view.gpxControls()->importButton()->parentWidget();
    EXPECT_FALSE(gpx->geometry().intersects(label->geometry()));
    if (gpx->width() <= c.width - 302 - 362) {
      EXPECT_GE(gpx->x(), 362);
      EXPECT_LE(gpx->geometry().right(), c.width - 302);
    } else {
      EXPECT_GT(gpx->y(), view.height() / 2);
      EXPECT_LE(gpx->geometry().right(), c.width);
    }
  }
}

// The group's list at the smallest window: under the name and the GPX bar,
// between the page's panels, each row's name, state and buttons inside it,
// side by side, long texts shortened (whole in their tooltips).
TEST(MapLayout, TheGroupListStaysBetweenThePagePanels) {
  Screen screen(QStringLiteral("iPhone"), 960);
  MapView& view = screen.view;
  auto phone = [](const char* udid, const char* name) {
    auto d = std::make_shared<DeviceModel>();
    d->setType(DeviceModel::kAndroid);
    d->setUdid(QString::fromLatin1(udid));
    d->setName(QString::fromLatin1(name));
    return d;
  };
  const DeviceRef failing = phone("R58LAYOUT1", "Marie-Claire's Galaxy S24 Ultra (QA lab, desk 12)");
  const DeviceRef ready = phone("R58LAYOUT2", "Pixel 8");
  DeviceRegistry::shared().setDevices({failing, ready});
  std::vector<std::function<void(const Result<void>&)>> answers;
  view.group().setJoiner(
      [&](const DeviceRef&, std::function<void(const Result<void>&)> done) { answers.push_back(done); });
  view.group().add(failing);
  view.group().add(ready);
  answers[0](Failure{Failure::Kind::kNeedsUser, localized("group_needs_assistant")});
  answers[1](Result<void>{});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const QWidget* panel = view.groupPanel();
  ASSERT_TRUE(panel->isVisible());
  EXPECT_GE(panel->x(), 362);
  EXPECT_LE(panel->geometry().right(), 960 - 302);
  EXPECT_GE(panel->y(), view.gpxControls()->importButton()->parentWidget()->geometry().bottom());
  EXPECT_GE(panel->findChildren<QLabel*>(QStringLiteral("memberName")).size(), 2);
  expectTidy(panel);
  for (const QLabel* state : panel->findChildren<QLabel*>(QStringLiteral("memberState")))
    EXPECT_TRUE(
        state->toolTip().startsWith(state->text().chopped(state->text().endsWith(QChar(0x2026)) ? 1 : 0)))
        << state->text().toStdString();
  DeviceRegistry::shared().setDevices({});
}

TEST(MapLayout, ThePageHearsHowFarOurPanelsCoverIt) {
  Screen screen;
  MapView& view = screen.view;
  RecordingWebPage& page = screen.page;
  view.march().ways().setLength(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat, 1);
  view.march().setSpeed();
  const int bottomOnly = view.height() - view.bottomView()->y();
  EXPECT_EQ(page.calls.last(), QStringLiteral("setCoveredBottom(%1)").arg(bottomOnly));
  view.march().walkClick();
  EXPECT_TRUE(
      page.calls.contains(QStringLiteral("setCoveredBottom(%1)").arg(view.height() - view.topView()->y())));
  view.places().clearAll();
  EXPECT_TRUE(page.calls.contains(QStringLiteral("setCoveredBottom(0)")));
  // Nothing changed, nothing sent.
  const qsizetype before = page.calls.size();
  view.resize(1000, 700);
  EXPECT_EQ(page.calls.size(), before);
}
