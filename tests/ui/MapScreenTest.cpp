// The map screen as a person sees it, in the program's window on a real
// display (with-display.sh): the real map page in the web engine, the real
// panels over it, real mouse and keyboard events, and the screen's pixels.
// The phone is the virtual iPhone behind the real libimobiledevice.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "common/WindowShots.h"
#include "common/WebEngineSetup.h"
#include "core/DeviceRegistry.h"
#include "core/AppSession.h"
#include "core/UserData.h"
#include "core/DeviceModel.h"
#include "core/Localizer.h"
#include "ios/VirtualIphone.h"
#include "map/WebEnginePage.h"
#include "mapscreen/MapView.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/PlacesController.h"
#include "mapscreen/GpxControls.h"
#include "ui/MainWindow.h"
#include "ui/MainScreen.h"
#include "ui/ProgramScreens.h"

#include <QCheckBox>
#include <QPushButton>

extern "C" const char* trovela_asan_options() {
  return "new_delete_type_mismatch=0:detect_leaks=0";
}

namespace {

void wait(int ms) {
  processEventsUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// The program's window with the map screen for a connected iPhone.
struct MapWindow {
  explicit MapWindow(QSize size) {
    ProgramScreenHooks hooks;
    hooks.mapPage = [this](WebEnginePage* page) { mapPage = page; };
    content = new MainScreen(programScreens(hooks), &window);
    window.setContent(content);
    content->start();
    window.setGeometry(QRect(QPoint(0, 0), size));
    window.show();
    window.activateWindow();
  }
  // The phone `udid` becomes the one the map is for, as choosing it in the
  // wizard makes it, and the map screen comes.
  testing::AssertionResult ready(const QString& udid) {
    DeviceRef record;
    if (!processEventsUntil(
            [&] {
              for (const DeviceRef& d : DeviceRegistry::shared().devices())
                if (d->udid() == udid) record = d;
              return record != nullptr;
            },
            std::chrono::seconds(20)))
      return testing::AssertionFailure() << "the phone was not seen";
    DeviceRegistry::shared().setRunDevice(record);
    content->wizardDone();
    if (!processEventsUntil([&] { return content->mapView() && mapPage && mapPage->isLoaded(); },
                            std::chrono::seconds(60)))
      return testing::AssertionFailure() << "the map page did not load";
    if (!processEventsUntil([&] { return evaluate(mapPage, "typeof addMarker").toString() == "function"; },
                            std::chrono::seconds(20)))
      return testing::AssertionFailure() << "the map page's functions are missing";
    if (!QTest::qWaitForWindowActive(&window))
      return testing::AssertionFailure() << "the window never became active";
    wait(500);
    return testing::AssertionSuccess();
  }
  MapView* map() const { return content->mapView(); }
  // The widget the web engine draws the page in, which takes the pointer.
  QWidget* pageSurface() const {
    QWidget* view = mapPage->view();
    return view->focusProxy() ? view->focusProxy() : view;
  }
  // A point of the page (CSS pixels) in the window.
  QPoint inWindow(QPointF pagePoint) const { return mapPage->view()->mapTo(&window, pagePoint.toPoint()); }

  QPointer<WebEnginePage> mapPage;
  MainWindow window;
  MainScreen* content = nullptr;
};

// The virtual iPhone, plugged in over USB with its developer image mounted,
// for the whole run: the program keeps its record from the first window on.
struct ConnectedIphone {
  ConnectedIphone() {
    phone.must(QString("set %1 ProductVersion 16.7.2").arg(udid));
    phone.must(QString("mounted %1 yes").arg(udid));
    phone.must(QString("plug %1 usb").arg(udid));
  }
  VirtualIphone phone;
  QString udid = QStringLiteral("00008101-0000000000000A29");
};
ConnectedIphone& connectedIphone() {
  static ConnectedIphone* iphone = new ConnectedIphone;  // lives until the process ends
  return *iphone;
}

// Where the position dot is and what the person sees there: its centre in
// the window, whether it lies inside the map, whether the page shows the dot
// itself at that point (no page panel over it), and how many dots there are.
struct Dot {
  QPoint at;
  bool insideMap = false;
  bool onTop = false;
  int count = 0;
};
Dot positionDot(MapWindow& w) {
  const QVariantList r = evaluate(w.mapPage, R"JS((function () {
      var dots = document.querySelectorAll(".position-marker");
      if (!dots.length) return [0, 0, false, false, 0];
      var b = dots[0].getBoundingClientRect(), x = b.left + b.width / 2, y = b.top + b.height / 2;
      var m = document.getElementById("map").getBoundingClientRect();
      // The dot takes no pointer, so it is not among what lies at its point:
      // what is there must be map, not a panel, a control or a popup.
      var covered = document.elementsFromPoint(x, y).some(function (e) {
        return !!e.closest(".panel, .leaflet-control, .leaflet-popup");
      });
      return [x, y, x >= m.left && x <= m.right && y >= m.top && y <= m.bottom, !covered, dots.length];
    })())JS")
                             .toList();
  Dot d;
  d.at = w.inWindow(QPointF(r.value(0).toDouble(), r.value(1).toDouble()));
  d.insideMap = r.value(2).toBool();
  d.onTop = r.value(3).toBool();
  d.count = r.value(4).toInt();
  return d;
}

// True when the window shows the red dot at `at`: nothing of the program's
// (a panel, the GPX bar, a message) lies over it, and the screen's pixel there is the dot's red.
testing::AssertionResult seenOnScreen(MapWindow& w, QPoint at) {
  QWidget* under = w.window.childAt(at);
  if (!under || !(under == w.mapPage->view() || w.mapPage->view()->isAncestorOf(under)))
    return testing::AssertionFailure()
           << "covered by " << (under ? under->metaObject()->className() : "nothing");
  const QImage shot = w.window.screen()->grabWindow(w.window.winId()).toImage();
  const qreal ratio = shot.devicePixelRatio();
  const QColor c = shot.pixelColor(QPoint(qRound(at.x() * ratio), qRound(at.y() * ratio)));
  if (c.red() < 170 || c.green() > 110 || c.blue() > 110)
    return testing::AssertionFailure() << "the screen shows " << c.name().toStdString() << " there";
  return testing::AssertionSuccess();
}

// A press, a few moves and a release of the left button on the page, as a
// hand on a mouse makes them.
void drag(MapWindow& w, QPoint from, QPoint by) {
  QWidget* surface = w.pageSurface();
  const QPoint start = surface->mapFrom(&w.window, from);
  QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, start);
  for (int i = 1; i <= 8; ++i) {
    const QPoint p = start + by * i / 8;
    QMouseEvent move(QEvent::MouseMove, p, surface->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(surface, &move);
    wait(30);
  }
  QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, start + by);
}

QString paneTransform(MapWindow& w) {
  return evaluate(w.mapPage, "document.querySelector('.leaflet-map-pane').style.transform").toString();
}

}  // namespace

// Go with the phone's old position far outside the view: for several seconds
// the moving position is inside the view, drawn, and seen at its pixel; after
// a script moves the view away it comes back; after the person drags the map
// it stays where they put it. One dot throughout. Pictures of the march.
TEST(MapScreen, TheMarchIsWatchedWhateverTheViewWasAndUntilThePersonDragsTheMap) {
  qputenv("TROVELA_TILE_URL", "");
  qputenv("TROVELA_VENDOR_API_BASE", "");
  struct Case {
    QSize window;
    const char* shot;
  } cases[] = {{{1280, 720}, "march-1280x720"}, {{1920, 1080}, "march-1920x1080"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    ConnectedIphone& iphone = connectedIphone();
    // The phone was last sent to Tokyo: the page starts there, with its dot.
    userdata::flushLastLocation();  // the last case's march is written
    userdata::setLastLocation("35.68120,139.76710");
    userdata::flushLastLocation();
    MapWindow w(c.window);
    ASSERT_TRUE(w.ready(iphone.udid));
    ASSERT_TRUE(w.window.screen()->size().width() >= c.window.width() &&
                w.window.screen()->size().height() >= c.window.height())
        << "the display is smaller than the window (with-display.sh makes it 1920x1200)";
    MapView* map = w.map();
    // A route in Paris on the straight way, shown as a stored route is shown.
    map->places().pointClick(*MapPoint::fromValues(48.8566, 2.3422, "Rue de Rivoli"), false);
    map->places().pointClick(*MapPoint::fromValues(48.8606, 2.3522, "Louvre"), false);
    map->places().pointClick(*MapPoint::fromValues(48.8530, 2.3600, "Pont Marie"), false);
    // (The dot stays in Tokyo, also when the last case's phone worker wrote
    // a later position after the start: the page is told so first.)
    map->runJS("addRoutPoint(35.6812,139.7671)");
    map->runJS("autoZoom()");
    map->march().ways().setLength(PlannedWays::Way::Straight, PlannedWays::LoopMode::Repeat, 1);
    map->march().setSpeed();
    map->speedSlider()->setValue(40);
    map->march().straightClick();
    wait(800);
    Dot before = positionDot(w);
    ASSERT_EQ(before.count, 1);
    EXPECT_FALSE(before.insideMap) << "the old position should start out of view";

    // Go, with a real click: the button takes the keyboard's focus, and its
    // panel goes.
    const QString viewBeforeGo = paneTransform(w);
    QTest::mouseClick(map->marchButton(), Qt::LeftButton);
    ASSERT_TRUE(map->march().isPlaying());
    // Until the march's first position (a second later) nothing moves the
    // view: not the panel going, not the keyboard's focus, not the old dot.
    for (int i = 0; i < 4; ++i) {
      wait(150);
      EXPECT_EQ(paneTransform(w), viewBeforeGo) << "the view moved " << (i + 1) * 150 << " ms after Go";
    }
    ASSERT_TRUE(processEventsUntil([&] { return positionDot(w).insideMap; }, std::chrono::seconds(3)))
        << "the march's first position is not in view";
    // Then positions come a second apart.
    int seen = 0;
    QPoint last;
    for (int i = 0; i < 12; ++i) {
      wait(500);
      // The page's answer and the screen's picture are a frame or two apart
      // while the map glides after the position: a few looks in a row.
      Dot d;
      testing::AssertionResult onScreen = testing::AssertionFailure();
      for (int look = 0; look < 5 && !onScreen; ++look) {
        if (look) wait(60);
        d = positionDot(w);
        onScreen = seenOnScreen(w, d.at);
      }
      SCOPED_TRACE(i);
      EXPECT_EQ(d.count, 1);
      EXPECT_TRUE(d.insideMap) << "the moving position is out of view";
      EXPECT_TRUE(d.onTop) << "a page panel lies over the position";
      EXPECT_TRUE(onScreen);
      if (d.at != last) ++seen;
      last = d.at;
      if (i == 5) screenshot(&w.window, c.shot);
    }
    EXPECT_GE(seen, 4) << "the dot did not move along the route";
    EXPECT_GE(iphone.phone.logStartingWith("location ").size(), 3) << "the phone did not get the march";

    // A script moves the view far away: following brings the position back.
    // (Moved and looked at in one go: a march step may come right after.)
    EXPECT_FALSE(evaluate(w.mapPage, R"JS((function () {
        trovelaMap.setView([40.4168, -3.7038], trovelaMap.getZoom(), {animate: false});
        var d = document.querySelector(".position-marker").getBoundingClientRect();
        var m = document.getElementById("map").getBoundingClientRect();
        return d.right > m.left && d.left < m.right && d.bottom > m.top && d.top < m.bottom;
      })())JS")
                     .toBool())
        << "the script did not move the view away";
    std::string why;
    EXPECT_TRUE(processEventsUntil(
        [&] {
          const Dot d = positionDot(w);
          const auto seen = seenOnScreen(w, d.at);
          why = std::string(d.insideMap ? "in view" : "out of view") +
                (d.onTop ? "" : ", under a page panel") + ", " + (seen ? "seen" : seen.message());
          return d.insideMap && d.onTop && seen;
        },
        std::chrono::seconds(4)))
        << "not back after a script moved the view: " << why;

    // The person drags the map: from then on the view stays.
    const QRect free = QRect(QPoint(0, 0), map->size()).adjusted(300, 150, -300, -300);
    drag(w, map->mapTo(&w.window, free.center()), QPoint(-200, -120));
    wait(1200);  // the drag's glide ends
    const QString dragged = paneTransform(w);
    const QPoint dotAfterDrag = positionDot(w).at;
    wait(3500);
    EXPECT_EQ(paneTransform(w), dragged) << "the view moved after the person dragged it";
    EXPECT_NE(positionDot(w).at, dotAfterDrag) << "the march stopped";
    map->march().stopClick();
    map->closeView();
    AppSession::shared().setShowCloseMessage(false);
  }
}

// The GPX bar: Import and Export in one place whether or not a track with
// times brought the "recorded pace" choice, and nothing of it over another
// control: the phone's name, the way and route panels, the page's panels.
TEST(MapScreen, TheGpxBarKeepsItsPlaceAndCoversNothing) {
  qputenv("TROVELA_TILE_URL", "");
  qputenv("TROVELA_VENDOR_API_BASE", "");
  for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    ConnectedIphone& iphone = connectedIphone();
    MapWindow w(size);
    ASSERT_TRUE(w.ready(iphone.udid));
    MapView* map = w.map();
    GpxControls* gpx = map->gpxControls();
    const QPoint importAt = gpx->importButton()->mapTo(&w.window, QPoint(0, 0));
    const QPoint exportAt = gpx->exportButton()->mapTo(&w.window, QPoint(0, 0));
    ASSERT_TRUE(map->march().importGpxFile(sourcePath("tests/movement/fixtures/gpx/track-segments.gpx")));
    wait(600);
    ASSERT_TRUE(gpx->paceCheck()->isVisible());
    EXPECT_EQ(gpx->importButton()->mapTo(&w.window, QPoint(0, 0)), importAt);
    EXPECT_EQ(gpx->exportButton()->mapTo(&w.window, QPoint(0, 0)), exportAt);
    QList<std::pair<QString, QRect>> others;
    for (QWidget* p : std::initializer_list<QWidget*>{map->nameLabel(), map->bottomView(), map->topView(),
                                                      map->routeProgressView()})
      if (p->isVisible())
        others << std::pair{QString(p->metaObject()->className()),
                            QRect(p->mapTo(&w.window, QPoint(0, 0)), p->size())};
    const QVariantList pagePanels = evaluate(w.mapPage, R"JS(Array.prototype.filter.call(
        document.querySelectorAll(".panel, .leaflet-control"), function (p) { return p.getClientRects().length; })
        .map(function (p) { var b = p.getBoundingClientRect(); return [p.id || p.className, b.left, b.top, b.width, b.height]; }))JS")
                                        .toList();
    ASSERT_GE(pagePanels.size(), 3);
    for (const QVariant& v : pagePanels) {
      const QVariantList r = v.toList();
      others << std::pair{"page " + r.value(0).toString(),
                          QRect(w.inWindow(QPointF(r.value(1).toDouble(), r.value(2).toDouble())),
                                QSize(r.value(3).toInt(), r.value(4).toInt()))};
    }
    for (QWidget* control :
         std::initializer_list<QWidget*>{gpx->importButton(), gpx->exportButton(), gpx->paceCheck()}) {
      const QRect r(control->mapTo(&w.window, QPoint(0, 0)), control->size());
      EXPECT_TRUE(QRect(QPoint(0, 0), w.window.size()).contains(r));
      for (const auto& [name, other] : others)
        EXPECT_FALSE(r.intersects(other))
            << control->metaObject()->className() << " over " << name.toStdString();
    }
    if (size.width() == 1280) screenshot(&w.window, "gpx-track-1280x720");
    map->closeView();
  }
}

// A popup never moves the map under the pointer: two real clicks in a row
// near the bottom of the map each put a marker where they were made. Esc
// closes the popup.
TEST(MapScreen, TwoClicksInARowLandWhereTheyWereMadeAndEscClosesThePopup) {
  qputenv("TROVELA_TILE_URL", "");
  qputenv("TROVELA_VENDOR_API_BASE", "");
  ConnectedIphone& iphone = connectedIphone();
  userdata::setLastLocation("48.85660,2.35220");
  MapWindow w(QSize(1280, 720));
  ASSERT_TRUE(w.ready(iphone.udid));
  MapView* map = w.map();
  QWidget* surface = w.pageSurface();
  // Just under the page's toolbar, where a popup has no room above its
  // marker; then low on the right.
  const QPoint first = surface->mapFrom(&w.window, QPoint(640, 160));
  const QPoint second = surface->mapFrom(&w.window, QPoint(900, w.window.height() - 150));
  // Where the second click is on the map before anything happens.
  const QVariantList expected =
      evaluate(w.mapPage, QString("(function () { var ll = trovelaMap.containerPointToLatLng([%1, %2]);"
                                  "return [ll.lat, ll.lng]; })()")
                              .arg(second.x())
                              .arg(second.y()))
          .toList();
  QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, first);
  ASSERT_TRUE(processEventsUntil(
      [&] { return evaluate(w.mapPage, "document.querySelectorAll('.leaflet-popup').length").toInt() == 1; },
      std::chrono::seconds(10)));
  wait(400);
  QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, second);
  ASSERT_TRUE(
      processEventsUntil([&] { return map->places().points().size() == 2; }, std::chrono::seconds(10)));
  EXPECT_NEAR(map->places().points()[1].lat(), expected.value(0).toDouble(), 1e-7);
  EXPECT_NEAR(map->places().points()[1].lng(), expected.value(1).toDouble(), 1e-7);

  // The second marker's popup is open; Esc from the keyboard closes it.
  ASSERT_TRUE(processEventsUntil(
      [&] { return evaluate(w.mapPage, "document.querySelectorAll('.leaflet-popup').length").toInt() == 1; },
      std::chrono::seconds(10)));
  QTest::keyClick(surface, Qt::Key_Escape);
  EXPECT_TRUE(processEventsUntil(
      [&] { return evaluate(w.mapPage, "document.querySelectorAll('.leaflet-popup').length").toInt() == 0; },
      std::chrono::seconds(5)));
  map->closeView();
}

// The window hands the keyboard's focus to the page when a panel holding it
// goes (Qt moves it on to the next widget, the page's view, which gives it to
// its first control): whatever gets it, the map stays where it is, and the
// old position's dot never takes it.
TEST(MapScreen, AFocusHandedToThePageMovesNothing) {
  ConnectedIphone& iphone = connectedIphone();
  MapWindow w(QSize(1280, 720));
  ASSERT_TRUE(w.ready(iphone.udid));
  MapView* map = w.map();
  map->places().pointClick(*MapPoint::fromValues(48.8566, 2.3422, "A"), false);
  map->places().pointClick(*MapPoint::fromValues(48.8606, 2.3522, "B"), false);
  map->runJS("addRoutPoint(35.6812,139.7671)");  // the phone's old position, far away
  map->runJS("autoZoom()");
  map->march().ways().setLength(PlannedWays::Way::Straight, PlannedWays::LoopMode::Repeat, 1);
  map->march().setSpeed();
  map->march().straightClick();
  wait(800);
  const QString before = paneTransform(w);
  map->stepper()->setFocus(Qt::MouseFocusReason);
  map->topView()->hide();
  wait(600);
  EXPECT_TRUE(w.mapPage->view()->isAncestorOf(QApplication::focusWidget()) ||
              QApplication::focusWidget() == w.mapPage->view())
      << "the hand-over did not happen; the test shows nothing";
  EXPECT_EQ(paneTransform(w), before)
      << "the page's focus is on "
      << evaluate(w.mapPage, "document.activeElement.className").toString().toStdString();
  EXPECT_FALSE(evaluate(w.mapPage, "document.activeElement.classList.contains('position-marker')").toBool());
  EXPECT_EQ(evaluate(w.mapPage, "document.querySelectorAll('.leaflet-tooltip').length").toInt(), 0);
  map->closeView();
}
