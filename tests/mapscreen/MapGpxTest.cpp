// GPX on the map screen, offscreen with a recording page: a file dropped on
// the map becomes the march's track, the march follows it at the slider's
// speed or the recorded pace, bad files change nothing, routes are exported.

#include <QCheckBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "common/RecordingWebPage.h"
#include "common/TestSupport.h"
#include "core/UserData.h"
#include "core/Localizer.h"
#include "core/MBInfoModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "movement/Gpx.h"
#include "movement/MapHelper.h"
#include "mapscreen/MapView.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/PlacesController.h"
#include "mapscreen/GpxControls.h"

namespace {

QString fixture(const QString& name) {
  return sourcePath(QStringLiteral("tests/movement/fixtures/gpx/") + name);
}

struct NoStoredLists {
  NoStoredLists() {
    for (const char* name : {"history.json", "history_r.json", "favorite.json", "favorite_r.json"})
      QFile::remove(userdata::dataFolder() + "/" + name);
  }
};

// "addRoutPoint(LAT,LNG)" -> (LAT, LNG)
std::pair<double, double> routPoint(const QString& call) {
  const QString inner = call.mid(QStringLiteral("addRoutPoint(").size()).chopped(1);
  return {inner.section(',', 0, 0).toDouble(), inner.section(',', 1, 1).toDouble()};
}

class MapGpxTest : public testing::Test {
 protected:
  MapGpxTest() : view(&page) {
    view.setWebView(webView);
    watch = Observation(NotificationCenter::defaultCenter(), notification::kMessage,
                        [this](const Notification& n) { messages.push_back(n.object.value<MBInfoModel>()); });
  }

  // Plays a drag of `path` onto the map and its drop; true when the drag was taken.
  bool drop(const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(webView, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(webView, &dropped);
    return dropped.isAccepted();
  }

  NoStoredLists noLists;
  RecordingWebPage page;
  MapView view;
  QWidget* webView = new QWidget;  // stands where the page's view goes; the view owns it
  std::vector<MBInfoModel> messages;
  Observation watch;
};

TEST_F(MapGpxTest, ADroppedTrackIsDrawnAndMarchedAtTheSlidersSpeed) {
  ASSERT_TRUE(drop(fixture(QStringLiteral("track-segments.gpx"))));
  // The file is read on a worker; the button to import another waits for it.
  EXPECT_FALSE(view.gpxControls()->importButton()->isEnabled());
  ASSERT_TRUE(
      processEventsUntil([&] { return !page.callsStartingWith(QStringLiteral("addTrack(")).isEmpty(); },
                         std::chrono::seconds(10)));
  EXPECT_TRUE(view.gpxControls()->importButton()->isEnabled());

  const QStringList drawn = page.callsStartingWith(QStringLiteral("addTrack("));
  ASSERT_EQ(drawn.size(), 1);
  EXPECT_EQ(drawn[0], QStringLiteral("addTrack(\"48.858000,2.294500;48.858100,2.295000;48.858200,2.295500;"
                                     "48.858300,2.296000;\",\"Seine & Louvre\")"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, 1);
  EXPECT_EQ(messages[0].title, localized(QStringLiteral("gpx_imported")));
  EXPECT_TRUE(
      messages[0].detail.value_or(QString()).startsWith(QStringLiteral("Seine & Louvre: 4 points, 0.")))
      << messages[0].detail.value_or(QString()).toStdString();
  // The way is chosen: the top panel with "march" shows the track's length.
  EXPECT_EQ(view.march().ways().way(), PlannedWays::Way::Track);
  EXPECT_FALSE(view.topView()->isHidden());
  EXPECT_FALSE(view.bottomView()->isHidden());
  EXPECT_DOUBLE_EQ(view.march().distance(), view.march().track().km);
  EXPECT_TRUE(view.gpxControls()->paceCheck()->isVisibleTo(&view));
  EXPECT_FALSE(view.gpxControls()->paceCheck()->isChecked());

  // 33.33 m a tick (the slider's far end) along the 116 m track.
  view.speedSlider()->setValue(100);  // the slider at its far end
  view.march().routeClick();
  page.calls.clear();
  for (int i = 0; i < 5; ++i) view.march().tick();
  const QStringList sent = page.callsStartingWith(QStringLiteral("addRoutPoint("));
  ASSERT_EQ(sent.size(), 4);  // 33 m, 67 m, 100 m, the end
  EXPECT_LT(routPoint(sent[0]).first, routPoint(sent[1]).first);
  EXPECT_LT(routPoint(sent[1]).first, routPoint(sent[2]).first);
  EXPECT_EQ(sent[3], QStringLiteral("addRoutPoint(48.8583,2.296)"));
  EXPECT_FALSE(view.march().isPlaying());  // one lap, ended by the fifth tick

  // Clearing the map forgets the track on the page too.
  page.calls.clear();
  view.places().clearAll();
  EXPECT_TRUE(page.calls.contains(QStringLiteral("clearTrack()")));
  EXPECT_TRUE(view.march().track().lines.empty());
  EXPECT_FALSE(view.gpxControls()->paceCheck()->isVisibleTo(&view));
}

TEST_F(MapGpxTest, TheRecordedPaceChoiceFollowsTheTimes) {
  ASSERT_TRUE(view.march().importGpxFile(fixture(QStringLiteral("track-segments.gpx"))));
  view.gpxControls()->paceCheck()->setChecked(true);
  EXPECT_TRUE(view.march().usesRecordedPace());
  view.march().routeClick();
  page.calls.clear();
  for (int i = 0; i < 10; ++i) view.march().tick();
  // Ten seconds in, the recording was at its second point, whatever the slider says.
  const QStringList sent = page.callsStartingWith(QStringLiteral("addRoutPoint("));
  ASSERT_EQ(sent.size(), 10);
  EXPECT_NEAR(routPoint(sent[9]).first, 48.8581, 1e-9);
  EXPECT_NEAR(routPoint(sent[9]).second, 2.295, 1e-9);
  for (int i = 0; i < 25; ++i) view.march().tick();
  EXPECT_FALSE(view.march().isPlaying());
  EXPECT_EQ(page.callsStartingWith(QStringLiteral("addRoutPoint(")).size(), 30);  // one a second, 30 s

  // A track without times offers no such choice.
  ASSERT_TRUE(view.march().importGpxFile(fixture(QStringLiteral("route-1.0.gpx"))));
  EXPECT_FALSE(view.gpxControls()->paceCheck()->isVisibleTo(&view));
  EXPECT_FALSE(view.march().usesRecordedPace());
  EXPECT_EQ(view.march().track().name, QStringLiteral("To the coast"));
}

// What the panels show for an imported track, as a person sees them: its own
// colour, no road ways without figures, the time at the pace chosen, and a
// march that shows how far it has come and can be ended.
TEST_F(MapGpxTest, AnImportedTracksPanelsShowItsColourTimeProgressAndAStop) {
  view.resize(1000, 700);
  view.show();
  ASSERT_TRUE(view.march().importGpxFile(fixture(QStringLiteral("track-segments.gpx"))));
  // The legend line has the colour of the track's line on the map (maphtml/map.js).
  EXPECT_EQ(view.legendLine()->lineColor(), QColor(0x8E, 0x44, 0xAD));
  for (const QWidget* w :
       std::initializer_list<const QWidget*>{view.walkButton(), view.driveButton(), view.straightButton(),
                                             view.walkingLabel(), view.drivingLabel(), view.straightLabel()})
    EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
  EXPECT_TRUE(view.speedSlider()->isVisible());

  // The recording took 30 s a lap: chosen, that is the time the laps take.
  const QString atSlider = view.routeTimeLabel()->text();
  view.gpxControls()->paceCheck()->setChecked(true);
  EXPECT_TRUE(view.routeTimeLabel()->text().endsWith(formatTime(30)))
      << view.routeTimeLabel()->text().toStdString();
  view.stepper()->setValue(2);
  EXPECT_TRUE(view.routeTimeLabel()->text().endsWith(formatTime(60)))
      << view.routeTimeLabel()->text().toStdString();
  view.gpxControls()->paceCheck()->setChecked(false);
  view.stepper()->setValue(1);
  EXPECT_EQ(view.routeTimeLabel()->text(), atSlider);
  view.gpxControls()->paceCheck()->setChecked(true);
  view.stepper()->setValue(2);

  // Marching: the panel's lower half holds the figures and a way to stop.
  view.march().routeClick();
  QWidget* panel = view.routeProgressView();
  ASSERT_TRUE(panel->isVisible());
  FlatButton* stop = nullptr;
  QLabel* figures = nullptr;
  for (QWidget* child : panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!child->isVisible() || child->geometry().top() < panel->height() / 2) continue;
    if (auto* b = qobject_cast<FlatButton*>(child); b && b->text() == localized(QStringLiteral("march_stop")))
      stop = b;
    if (auto* l = qobject_cast<QLabel*>(child); l && !l->text().isEmpty()) figures = l;
  }
  ASSERT_NE(stop, nullptr) << "no stop in the progress panel's lower half";
  ASSERT_NE(figures, nullptr) << "no figures in the progress panel's lower half";
  for (int i = 0; i < 10; ++i) view.march().tick();
  // Two laps of 30 s, 10 s done.
  EXPECT_TRUE(figures->text().contains(formatTime(50))) << figures->text().toStdString();
  EXPECT_TRUE(figures->text().contains(QStringLiteral("0.23")))
      << figures->text().toStdString();  // 2 × 116 m
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_FALSE(view.march().isPlaying());
  EXPECT_FALSE(panel->isVisible());

  // Without the track the road ways come back.
  view.places().clearAll();
  view.march().ways().setLength(PlannedWays::Way::Walking, PlannedWays::LoopMode::Repeat, 1);
  view.march().setSpeed();
  EXPECT_TRUE(view.walkButton()->isVisible());
}

TEST_F(MapGpxTest, BadFilesAndOtherDropsChangeNothing) {
  view.places().setPoints({*MapPoint::fromValues(1.0, 2.0, "kept")});
  page.calls.clear();
  for (const char* file : {"truncated.gpx", "xml-bomb.gpx", "no-points.gpx"}) {
    SCOPED_TRACE(file);
    messages.clear();
    ASSERT_TRUE(drop(fixture(QString::fromLatin1(file))));  // taken, then refused with a reason
    ASSERT_TRUE(processEventsUntil([&] { return !messages.empty(); }, std::chrono::seconds(10)));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, 2);
    EXPECT_EQ(messages[0].title, localized(QStringLiteral("gpx_import_failed")));
    EXPECT_TRUE(messages[0].detail.value_or(QString()).startsWith(QString::fromLatin1(file)))
        << messages[0].detail.value_or(QString()).toStdString();
  }
  EXPECT_TRUE(page.calls.isEmpty()) << page.calls.join(" ").toStdString();
  EXPECT_EQ(view.places().points().size(), 1);
  EXPECT_EQ(view.march().ways().way(), PlannedWays::Way::None);

  // Not a GPX file: the page gets the drag as before.
  messages.clear();
  EXPECT_FALSE(drop(sourcePath(QStringLiteral("README.md"))));
  EXPECT_TRUE(messages.empty());
}

TEST_F(MapGpxTest, RoutesAreExportedAndReadBack) {
  const QString out = scratchDir() + QStringLiteral("/history.gpx");
  // Nothing to export yet: told, no file.
  EXPECT_FALSE(view.march().exportGpx(out, 1));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].detail.value_or(QString()), localized(QStringLiteral("gpx_export_nothing")));
  EXPECT_FALSE(QFile::exists(out));

  GPSRecordModel home(QStringLiteral("Home"), QStringLiteral("22.55329,113.88308; 22.56000,113.89000; "));
  GPSRecordModel work(QStringLiteral("Work & gym"),
                      QStringLiteral("1.00000,2.00000; 1.10000,2.10000; 1.20000,2.20000; "));
  view.places().records().historyRoutes().save(home);
  view.places().records().historyRoutes().save(work);
  ASSERT_TRUE(view.march().exportGpx(out, 1));
  const gpx::ReadResult back = gpx::readFile(out);
  ASSERT_TRUE(back.ok()) << back.failure().detail.toStdString();
  ASSERT_EQ(back.value().size(), 2u);
  EXPECT_EQ(back.value()[0].name, QStringLiteral("Work & gym"));  // newest first, as the list shows them
  EXPECT_EQ(back.value()[0].points.size(), 3u);
  EXPECT_EQ(back.value()[1].name, QStringLiteral("Home"));
  EXPECT_DOUBLE_EQ(back.value()[1].points[1].lat, 22.56);

  // The imported track goes out again with its times and heights.
  ASSERT_TRUE(view.march().importGpxFile(fixture(QStringLiteral("track-segments.gpx"))));
  const QString current = scratchDir() + QStringLiteral("/current.gpx");
  ASSERT_TRUE(view.march().exportGpx(current, 0));
  const gpx::ReadResult again = gpx::readFile(current);
  const gpx::ReadResult original = gpx::readFile(fixture(QStringLiteral("track-segments.gpx")));
  ASSERT_TRUE(again.ok() && original.ok());
  ASSERT_EQ(again.value()[0].points.size(), original.value()[0].points.size());
  EXPECT_EQ(again.value()[0].name, original.value()[0].name);
  for (std::size_t i = 0; i < again.value()[0].points.size(); ++i) {
    EXPECT_EQ(again.value()[0].points[i].lat, original.value()[0].points[i].lat);
    EXPECT_EQ(again.value()[0].points[i].timeMs, original.value()[0].points[i].timeMs);
    EXPECT_EQ(again.value()[0].points[i].ele, original.value()[0].points[i].ele);
  }

  // A folder that cannot be written to is told with its path.
  messages.clear();
  EXPECT_FALSE(view.march().exportGpx(QStringLiteral("/proc/no/such/place.gpx"), 0));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].detail.value_or(QString()).startsWith(QStringLiteral("/proc/no/such/place.gpx: ")));
}

}  // namespace
