// The page seam in the real web engine, with the real map page.

#include <QCoreApplication>
#include <QDropEvent>
#include <QEventLoop>
#include <QMimeData>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWebChannel>
#include <QPointer>

#include <gtest/gtest.h>

#include "common/HttpPeer.h"
#include "common/TestSupport.h"
#include "common/WebEngineSetup.h"
#include "core/DeviceRegistry.h"
#include "core/UserData.h"
#include "core/DeviceModel.h"
#include "movement/MapHelper.h"
#include "map/WebEnginePage.h"
#include "core/Localizer.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "mapscreen/MapView.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/PlacesController.h"
#include "mapscreen/SteeringController.h"
#include "ui/PopupWindow.h"
#include "ui/ConnectionWizard.h"

#include <QDateTime>
#include <QDialog>
#include <QLocale>
#include <QMessageBox>
#include <QTcpServer>
#include <QVBoxLayout>

// In sanitizer builds: the web engine's own Chromium code mixes allocation
// sizes inside libQt6WebEngineCore (not ours; its leaks are suppressed in
// the test main). Read only by the sanitizer runtime.
extern "C" const char* trovela_asan_options() {
  return "new_delete_type_mismatch=0";
}

namespace {

// Evaluates an expression in the page and waits for its value (tests only:
// the program never reads results).
QVariant evaluate(WebEnginePage& page, const QString& expression) {
  QVariant result;
  bool done = false;
  page.view()->page()->runJavaScript(expression, [&](const QVariant& v) {
    result = v;
    done = true;
  });
  processEventsUntil([&] { return done; }, std::chrono::seconds(20));
  return result;
}

// The texts of one of our pages, in the table `table` of the loaded page: what
// is missing or empty in any of the nine languages (against the English
// table), and every text the document names (data-t) that has no English entry.
QString missingTexts(WebEnginePage& page, const QString& table) {
  return evaluate(
             page,
             QStringLiteral(
                 "(function () {"
                 "  var t = %1, en = t['en-US'], out = [];"
                 "  ['en-US', 'zh-CN', 'zh-T', 'it', 'de', 'fr', 'es', 'pt', 'ja'].forEach(function (l) {"
                 "    if (!t[l]) { out.push(l); return; }"
                 "    Object.keys(en).forEach(function (k) { if (!t[l][k]) out.push(l + ':' + k); });"
                 "  });"
                 "  document.querySelectorAll('[data-t]').forEach(function (e) {"
                 "    if (!en[e.getAttribute('data-t')]) out.push('page:' + e.getAttribute('data-t'));"
                 "  });"
                 "  return out.join(' ');"
                 "})()")
                 .arg(table))
      .toString();
}

class MapPageTest : public testing::Test {
 protected:
  void SetUp() override {
    // No tiles from the network in tests: the map still takes clicks.
    page = std::make_unique<WebEnginePage>(MapView::messageNames(), QVariantMap{{"tileUrl", ""}});
    view = std::make_unique<MapView>(page.get());
    ASSERT_TRUE(processEventsUntil([&] { return page->isLoaded(); }, std::chrono::seconds(60)));
    // The channel comes up asynchronously; a message posted before it is queued.
    ASSERT_TRUE(
        processEventsUntil([&] { return evaluate(*page, "typeof addMarker").toString() == "function"; },
                           std::chrono::seconds(20)));
  }
  std::unique_ptr<WebEnginePage> page;
  std::unique_ptr<MapView> view;
};

TEST_F(MapPageTest, EveryPageFunctionIsDefinedAndOnlyRegisteredHandlersExist) {
  for (const char* fn :
       {"addMarker", "addMarkerAddress", "clearAll", "addLines", "showLinesType", "changeReType",
        "showFavoritHistory", "autoZoom", "clear_records", "add_model_item", "add_model_items",
        "add_search_result", "setSpeedUI", "addArrowPoint", "addRoutPoint", "keyPress", "app_GameController"})
    EXPECT_EQ(evaluate(*page, QStringLiteral("typeof %1").arg(QLatin1String(fn))).toString(), "function")
        << fn;
  for (const QString& name : MapView::messageNames())
    EXPECT_EQ(evaluate(*page, QStringLiteral("typeof window.webkit.messageHandlers.%1.postMessage").arg(name))
                  .toString(),
              "function");
  EXPECT_EQ(evaluate(*page, "typeof window.webkit.messageHandlers.somethingElse").toString(), "undefined");
  // The document-end script added its viewport tag.
  EXPECT_EQ(evaluate(*page, "document.querySelector('meta[name=viewport]').content").toString(),
            "width=device-width");
  EXPECT_EQ(missingTexts(*page, "TEXTS"), "");
}

TEST_F(MapPageTest, AwkwardTextsArriveVerbatimAsOneArgument) {
  ConsoleCapture console;
  const QString awkward = QString::fromUtf8("Café \"Le Rêve\", l'île \\ 北京\nline two\rend");
  view->places().pointClick(*MapPoint::fromValues(48.8566, 2.3522, awkward), false);
  view->places().showGPSRecord(
      {QVariantMap{{"guid", "G-1"}, {"name", awkward}, {"gps", "48.85660,2.35220"}, {"time", "t"}}});
  ASSERT_TRUE(processEventsUntil(
      [&] { return evaluate(*page, "document.querySelectorAll('#recordList li').length").toInt() == 1; },
      std::chrono::seconds(20)));
  EXPECT_EQ(evaluate(*page, "document.querySelector('.marker-popup .address').textContent").toString(),
            awkward);
  EXPECT_EQ(evaluate(*page, "document.querySelector('#recordList li .name').textContent").toString(),
            awkward);
  for (const QString& line : console.lines())
    EXPECT_FALSE(line.startsWith("Page error")) << line.toStdString();
}

TEST_F(MapPageTest, PageMessagesReachTheMapScreen) {
  evaluate(*page, "window.webkit.messageHandlers.callbackGameSet.postMessage('48.1,2.2')");
  ASSERT_TRUE(processEventsUntil([&] { return view->lastPoint().has_value(); }, std::chrono::seconds(20)));
  EXPECT_EQ(view->lastPoint()->latText(), "48.1");

  evaluate(
      *page,
      "window.webkit.messageHandlers.callbackPointClick.postMessage({lat: 10.5, lng: 20.25, markIndex: 1})");
  ASSERT_TRUE(
      processEventsUntil([&] { return view->places().points().size() == 1; }, std::chrono::seconds(20)));
  EXPECT_DOUBLE_EQ(view->places().points()[0].lat(), 10.5);
  EXPECT_EQ(view->places().points()[0].address(), "unknow");
  // The native side drew the marker on the page.
  ASSERT_TRUE(processEventsUntil(
      [&] { return evaluate(*page, "document.querySelectorAll('.marker-number').length").toInt() == 1; },
      std::chrono::seconds(20)));
}

// A GPX file dragged from a file manager onto the map: the drag goes to the
// widget under the pointer that takes drops, as the window hands it on (the
// web engine's own drawing widget inside the page's view), and the track ends
// up drawn on the page.
TEST_F(MapPageTest, AGpxFileDroppedOnTheRealPageIsDrawn) {
  view->setWebView(page->view());
  view->resize(1000, 700);
  view->show();
  const QPoint at(500, 350);
  QWidget* target = nullptr;
  ASSERT_TRUE(processEventsUntil(
      [&] {
        target = view->childAt(at);
        while (target && !target->acceptDrops()) target = target->parentWidget();
        return target && target != page->view();  // the engine's widget is there
      },
      std::chrono::seconds(20)))
      << (target ? target->metaObject()->className() : "none");

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(sourcePath("tests/movement/fixtures/gpx/track-segments.gpx"))});
  const QPoint local = target->mapFrom(view.get(), at);
  QDragEnterEvent enter(local, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(local), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_TRUE(processEventsUntil(
      [&] {
        return evaluate(*page, "document.querySelectorAll('path[stroke=\"#8E44AD\"]').length").toInt() == 1;
      },
      std::chrono::seconds(20)));
}

// How many of `selector` the page shows, once it has settled on `expected`.
int settledCount(WebEnginePage& page, const char* selector, int expected) {
  int n = -1;
  processEventsUntil(
      [&] {
        n = evaluate(page,
                     QStringLiteral("document.querySelectorAll('%1').length").arg(QLatin1String(selector)))
                .toInt();
        return n == expected;
      },
      std::chrono::seconds(10));
  return n;
}

TEST_F(MapPageTest, ClearEmptiesThePageAndTheNextClickStartsAtOne) {
  // Two markers from the page's clicks, the straight line through them, a popup open.
  evaluate(*page,
           "window.webkit.messageHandlers.callbackPointClick.postMessage({lat: 48.8566, lng: 2.3522, "
           "markIndex: 1})");
  evaluate(*page,
           "window.webkit.messageHandlers.callbackPointClick.postMessage({lat: 48.8666, lng: 2.3522, "
           "markIndex: 2})");
  ASSERT_TRUE(
      processEventsUntil([&] { return view->places().points().size() == 2; }, std::chrono::seconds(20)));
  ASSERT_EQ(settledCount(*page, ".marker-number", 2), 2);
  view->march().straightClick();
  ASSERT_EQ(settledCount(*page, "path.leaflet-interactive", 1), 1);
  ASSERT_EQ(settledCount(*page, ".leaflet-popup", 1), 1);

  // The page's own Clear button.
  evaluate(*page, "document.getElementById('clearButton').click()");
  ASSERT_TRUE(
      processEventsUntil([&] { return view->places().points().isEmpty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(settledCount(*page, ".marker-number", 0), 0);
  EXPECT_EQ(settledCount(*page, ".leaflet-popup", 0), 0);
  EXPECT_EQ(settledCount(*page, "path.leaflet-interactive", 0), 0);

  // A click on the map begins a new path: its marker is number 1, alone.
  evaluate(*page,
           "(function () { var m = document.getElementById('map'), r = m.getBoundingClientRect();"
           "m.dispatchEvent(new MouseEvent('click', {bubbles: true, clientX: r.left + r.width / 2 + 5,"
           "clientY: r.top + r.height / 2 + 5})); })()");
  ASSERT_TRUE(
      processEventsUntil([&] { return view->places().points().size() == 1; }, std::chrono::seconds(20)));
  ASSERT_EQ(settledCount(*page, ".marker-number", 1), 1);
  EXPECT_EQ(evaluate(*page, "document.querySelector('.marker-number').textContent").toString(), "1");
}

// The alert the map screen shows, once it shows one (and its buttons' titles).
QString shownAlert(QWidget* view, QStringList* buttons = nullptr) {
  QString text;
  processEventsUntil(
      [&] {
        for (QMessageBox* box : view->findChildren<QMessageBox*>())
          if (box->isVisible()) {
            text = box->text();
            if (buttons)
              for (QAbstractButton* b : box->buttons()) buttons->append(b->text());
          }
        return !text.isEmpty();
      },
      std::chrono::seconds(20));
  for (QMessageBox* box : view->findChildren<QMessageBox*>()) box->close();
  return text;
}

TEST_F(MapPageTest, PlanRoutesSaysWhyItCannot) {
  // The route service: a loopback port where nothing listens.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const QByteArray nowhere = QByteArray("http://127.0.0.1:") + QByteArray::number(closed.serverPort()) + "/";
  closed.close();
  ScopedEnv provider("TROVELA_MAP_PROVIDER", "osm");
  ScopedEnv driving("TROVELA_OSRM_DRIVING_URL", nowhere);
  ScopedEnv walking("TROVELA_OSRM_WALKING_URL", nowhere);
  ScopedEnv places("TROVELA_NOMINATIM_URL", nowhere);
  view->show();

  // One marker: the page's "plan routes" explains that a second one is needed.
  view->places().pointClick(*MapPoint::fromValues(48.8566, 2.3522, "A"), false);
  evaluate(*page, "document.getElementById('routeButton').click()");
  QStringList buttons;
  EXPECT_EQ(shownAlert(view.get(), &buttons), localized("route_needs_two_points"));
  // Its one button in the language's words.
  EXPECT_EQ(buttons, QStringList{localized("ok")});

  // Two markers, the service unreachable: it says so.
  view->places().pointClick(*MapPoint::fromValues(48.8666, 2.3522, "B"), false);
  evaluate(*page, "document.getElementById('routeButton').click()");
  EXPECT_EQ(shownAlert(view.get()), localized("route_service_failed"));
  EXPECT_FALSE(view->bottomView()->isVisible());
}

TEST_F(MapPageTest, SearchResultsNameRegionAndCountryOnce) {
  // As the open map service answers: the address already ends with region and country.
  AddressResponseModel paris;
  paris.address.formattedAddress = QString::fromUtf8("Rue de Rivoli, Paris, Île-de-France, France");
  paris.address.adminDistrict = QString::fromUtf8("Île-de-France");
  paris.address.countryRegion = "France";
  // As the other service answers: they come separately.
  AddressResponseModel berlin;
  berlin.address.formattedAddress = "Unter den Linden 1";
  berlin.address.adminDistrict = "Berlin";
  berlin.address.countryRegion = "Deutschland";
  view->places().showSearchResults({paris, berlin});
  ASSERT_EQ(settledCount(*page, "#searchResults li", 2), 2);
  EXPECT_EQ(
      evaluate(*page, "document.querySelector('#searchResults li:nth-child(1)').textContent").toString(),
      QString::fromUtf8("Rue de Rivoli, Paris, Île-de-France, France"));
  EXPECT_EQ(
      evaluate(*page, "document.querySelector('#searchResults li:nth-child(2)').textContent").toString(),
      "Unter den Linden 1 Berlin Deutschland");
}

// ---- what the map screen tells the person, in the real page ----------------

// A phone for the map screen to send to: an Android phone behind the adb
// stand-in the test main puts on PATH.
struct AndroidRunDevice {
  AndroidRunDevice() {
    auto d = std::make_shared<DeviceModel>();
    d->setType(DeviceModel::kAndroid);
    d->setUdid(QStringLiteral("R58M-PAGE"));
    d->setConnectType(DeviceModel::kUSB);
    DeviceRegistry::shared().setRunDevice(d);
  }
  ~AndroidRunDevice() { DeviceRegistry::shared().setRunDevice(nullptr); }
};

// The map services at the HTTP stand-in, Nominatim and OSRM shaped.
struct OpenMapServices {
  explicit OpenMapServices(HttpPeer& peer)
      : provider("TROVELA_MAP_PROVIDER", "osm"),
        places("TROVELA_NOMINATIM_URL", (peer.base() + "osm/nominatim/").toUtf8()),
        driving("TROVELA_OSRM_DRIVING_URL", (peer.base() + "osm/osrm-car/").toUtf8()),
        walking("TROVELA_OSRM_WALKING_URL", (peer.base() + "osm/osrm-foot/").toUtf8()) {}
  ScopedEnv provider, places, driving, walking;
};

// A text of the page's own table in the page's language.
QString pageText(WebEnginePage& page, const char* key) {
  return evaluate(page, QStringLiteral("(TEXTS[document.documentElement.lang] || TEXTS['en-US']).%1")
                            .arg(QLatin1String(key)))
      .toString();
}

bool shown(WebEnginePage& page, const char* id) {
  return evaluate(page,
                  QStringLiteral("(function () { var e = document.getElementById('%1');"
                                 "return !!e && e.offsetParent !== null && e.textContent.length > 0; })()")
                      .arg(QLatin1String(id)))
      .toBool();
}

TEST_F(MapPageTest, ASearchThatFindsNothingSaysSo) {
  HttpPeer peer(scratchDir() + "/search.log");
  ASSERT_TRUE(peer.ok());
  OpenMapServices services(peer);
  evaluate(*page,
           "document.getElementById('searchInput').value = 'nothing';"
           "document.getElementById('searchButton').click()");
  ASSERT_TRUE(processEventsUntil([&] { return !peer.requests().isEmpty(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(processEventsUntil(
      [&] {
        return evaluate(*page, "document.getElementById('searchStatus').textContent").toString() ==
               pageText(*page, "noResults");
      },
      std::chrono::seconds(20)))
      << evaluate(*page, "document.getElementById('searchStatus').textContent").toString().toStdString();
  EXPECT_TRUE(shown(*page, "searchStatus"));
  EXPECT_EQ(settledCount(*page, "#searchResults li", 0), 0);

  // Words that find places: listed, and the word on the search gone.
  evaluate(*page,
           "document.getElementById('searchInput').value = 'Rue de Rivoli';"
           "document.getElementById('searchButton').click()");
  ASSERT_EQ(settledCount(*page, "#searchResults li", 2), 2);
  EXPECT_TRUE(processEventsUntil([&] { return !shown(*page, "searchStatus"); }, std::chrono::seconds(10)));
}

TEST_F(MapPageTest, AChosenSearchResultIsAMarkerLikeAClickWithItsDistance) {
  view->resize(1000, 700);
  // A marker in Paris, then Sydney chosen from the search list.
  view->places().pointClick(*MapPoint::fromValues(48.8566, 2.3522, "Paris"), false);
  AddressResponseModel sydney;
  sydney.address.formattedAddress = "Sydney NSW";
  sydney.address.adminDistrict = "NSW";
  sydney.address.countryRegion = "Australia";
  sydney.points = {-33.8688, 151.2093};
  view->places().showSearchResults({sydney});
  ASSERT_EQ(settledCount(*page, "#searchResults li", 1), 1);
  evaluate(*page, "document.querySelector('#searchResults li').click()");
  ASSERT_TRUE(
      processEventsUntil([&] { return view->places().points().size() == 2; }, std::chrono::seconds(20)));

  const double expected = pointsDistance(view->places().points()[0], view->places().points()[1]);
  ASSERT_GT(expected, 16000);
  EXPECT_DOUBLE_EQ(view->places().marksDistance(), expected);
  EXPECT_EQ(view->places().points()[1].address(), "Sydney NSW");
  // The page shows marker 2 at Sydney, its popup with the distance from Paris,
  // and the map went there.
  ASSERT_EQ(settledCount(*page, ".marker-number", 2), 2);
  QString popup;
  processEventsUntil(
      [&] {
        // The popup of marker 2 (marker 1's may still be fading out).
        popup =
            evaluate(*page,
                     "Array.prototype.filter.call(document.querySelectorAll('.leaflet-popup'), function (p) {"
                     "  return p.querySelector('.address').textContent === 'Sydney NSW'; })"
                     ".map(function (p) { return p.querySelector('.distance').textContent; }).join('')")
                .toString();
        return !popup.isEmpty();
      },
      std::chrono::seconds(10));
  const QString km = QLocale(QLocale::English).toString(expected, 'f', 2);
  EXPECT_EQ(popup, pageText(*page, "distance") + ": " + km + " km");
  // The marker is on the map's visible part (not 17 000 km off screen).
  const QVariantList box = evaluate(*page,
                                    "(function () { var m = document.querySelectorAll('.marker-number')[1]"
                                    ".getBoundingClientRect(); var r = document.getElementById('map')"
                                    ".getBoundingClientRect(); return [m.left - r.left, m.top - r.top,"
                                    " r.width, r.height]; })()")
                               .toList();
  ASSERT_EQ(box.size(), 4);
  EXPECT_GE(box[0].toDouble(), 0);
  EXPECT_GE(box[1].toDouble(), 0);
  EXPECT_LE(box[0].toDouble(), box[2].toDouble());
  EXPECT_LE(box[1].toDouble(), box[3].toDouble());
}

TEST_F(MapPageTest, PlanningRoutesShowsItsProgressAndTheFirstRouteAsItArrives) {
  HttpPeer peer(scratchDir() + "/routes.log");
  ASSERT_TRUE(peer.ok());
  OpenMapServices services(peer);
  view->places().pointClick(*MapPoint::fromValues(48.8566, 2.3522, "A"), false);
  view->places().pointClick(*MapPoint::fromValues(48.8666, 2.3522, "B"), false);
  evaluate(*page, "document.getElementById('routeButton').click()");

  // While the routes come in (the open service takes one request a second):
  // the page says so, "plan routes" waits, and the first route is drawn
  // before any way is chosen.
  bool progressWithLine = false;
  QString progressText;
  ASSERT_TRUE(processEventsUntil(
      [&] {
        const QVariantList state =
            evaluate(*page,
                     "[!document.getElementById('routeProgress').classList.contains('hidden'),"
                     " document.getElementById('routeProgressText').textContent,"
                     " document.getElementById('routeButton').disabled,"
                     " document.querySelectorAll('path.leaflet-interactive').length]")
                .toList();
        if (state.value(0).toBool() && state.value(2).toBool() && state.value(3).toInt() >= 1) {
          progressWithLine = true;
          progressText = state.value(1).toString();
        }
        return view->bottomView()->isVisible() || progressWithLine;
      },
      std::chrono::seconds(30)));
  EXPECT_TRUE(progressWithLine) << "no progress shown with the first route drawn";
  EXPECT_FALSE(view->bottomView()->isVisible());
  EXPECT_FALSE(progressText.isEmpty());

  // All four in: the progress goes, the ways are offered, the button is back.
  view->show();
  ASSERT_TRUE(processEventsUntil([&] { return view->bottomView()->isVisible(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(processEventsUntil(
      [&] {
        return evaluate(*page,
                        "document.getElementById('routeProgress').classList.contains('hidden') &&"
                        " !document.getElementById('routeButton').disabled")
            .toBool();
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(settledCount(*page, "path.leaflet-interactive", 1), 1);
  view->march().walkClick();
  EXPECT_EQ(settledCount(*page, "path.leaflet-interactive[stroke=\"#00CC00\"]", 1), 1);
  EXPECT_EQ(settledCount(*page, "path.leaflet-interactive", 1), 1);
}

TEST_F(MapPageTest, TheVisitedListShowsAGoHereAtOnceInLocalTimeAndSaysWhenEmpty) {
  AndroidRunDevice phone;
  // The page asks for its first list itself: empty, and it says so.
  ASSERT_TRUE(processEventsUntil([&] { return shown(*page, "recordsEmpty"); }, std::chrono::seconds(20)));
  EXPECT_EQ(evaluate(*page, "document.getElementById('recordsEmpty').textContent").toString(),
            pageText(*page, "noRecords"));

  // "Go here" on a marker's popup: the list shows the place without a click on its tab.
  view->places().pointClick(*MapPoint::fromValues(48.8566, 2.3522, "Hôtel de Ville"), false);
  ASSERT_EQ(settledCount(*page, ".marker-popup button[data-action=confirm]", 1), 1);
  evaluate(*page, "document.querySelector('.marker-popup button[data-action=confirm]').click()");
  ASSERT_TRUE(processEventsUntil(
      [&] { return evaluate(*page, "document.querySelectorAll('#recordList li').length").toInt() == 1; },
      std::chrono::seconds(20)));
  EXPECT_FALSE(shown(*page, "recordsEmpty"));
  EXPECT_EQ(evaluate(*page, "document.querySelector('#recordList li .name').textContent").toString(),
            "Hôtel de Ville");
  // The time as the language writes a date and a time, not the stored text.
  const QString stored = evaluate(*page, "document.querySelector('#recordList li .time').title").toString();
  const QDateTime when = QDateTime::fromString(stored, Qt::ISODate);
  ASSERT_TRUE(when.isValid()) << stored.toStdString();
  const QString shownTime =
      evaluate(*page, "document.querySelector('#recordList li .time').textContent").toString();
  EXPECT_NE(shownTime, stored);
  EXPECT_EQ(shownTime,
            evaluate(*page, QStringLiteral(
                                "new Date(%1, %2, %3, %4, %5, %6).toLocaleString("
                                "document.documentElement.lang === 'zh-T' ? 'zh-TW' : "
                                "document.documentElement.lang, {dateStyle: 'medium', timeStyle: 'short'})")
                                .arg(when.date().year())
                                .arg(when.date().month() - 1)
                                .arg(when.date().day())
                                .arg(when.time().hour())
                                .arg(when.time().minute())
                                .arg(when.time().second()))
                .toString());
  EXPECT_TRUE(shownTime.contains(QString::number(when.date().year()))) << shownTime.toStdString();
}

TEST_F(MapPageTest, TheControllerPanelSaysWhenNoneIsAttached) {
  evaluate(*page, "document.getElementById('gameButton').click()");
  ASSERT_TRUE(processEventsUntil([&] { return view->steering().gameRunning(); }, std::chrono::seconds(20)));
  processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(shown(*page, "game"));
  EXPECT_EQ(evaluate(*page, "document.getElementById('gameText').textContent").toString(),
            pageText(*page, "gameNone"));
  EXPECT_NE(pageText(*page, "gameNone"), pageText(*page, "gameOn"));
  evaluate(*page, "document.getElementById('gameClose').click()");
  EXPECT_TRUE(processEventsUntil([&] { return !view->steering().gameRunning(); }, std::chrono::seconds(20)));
}

TEST(WebEnginePage, TileTemplateComesFromTheSetting) {
  // Tiles from the HTTP stand-in, which logs the headers it was sent.
  HttpPeer peer(scratchDir() + "/tiles.log");
  ASSERT_TRUE(peer.ok());
  const QString tiles = peer.base() + "files/{z}-{x}-{y}.png";
  qputenv("TROVELA_TILE_URL", tiles.toUtf8());
  qputenv("TROVELA_SITE_URL", "https://trovela.example");
  std::unique_ptr<WebEnginePage> page(WebEnginePage::createMapPage(MapView::messageNames()));
  MapView view(page.get());
  view.setWebView(page->view());
  view.show();
  ASSERT_TRUE(processEventsUntil([&] { return page->isLoaded(); }, std::chrono::seconds(60)));
  EXPECT_EQ(evaluate(*page, "window.trovela.tileUrl").toString(), tiles);
  EXPECT_EQ(page->view()->parentWidget()->parentWidget(), &view);
  ASSERT_TRUE(processEventsUntil(
      [&] { return evaluate(*page, "document.querySelectorAll('img.leaflet-tile').length > 0").toBool(); },
      std::chrono::seconds(20)));
  // The tile server hears who is asking: the program's User-Agent (the site
  // goes along as Referer only to https servers: the engine refuses to send
  // an https Referer to plain http).
  ASSERT_TRUE(processEventsUntil([&] { return !peer.requests().isEmpty(); }, std::chrono::seconds(20)));
  const QJsonObject headers = peer.requests().first()["headers"].toObject();
  EXPECT_TRUE(peer.requests().first()["path"].toString().startsWith("/files/"));
  EXPECT_TRUE(headers["user-agent"].toString().startsWith("Trovela/"))
      << headers["user-agent"].toString().toStdString();
  EXPECT_FALSE(headers.contains("referer"));
}

TEST(WebEnginePage, CallsWaitForTheLoadAndKeepTheirOrder) {
  WebEnginePage page({"ping"});
  page.runJS("window.__order = (window.__order || []).concat('first')");
  page.runJS("window.__order = (window.__order || []).concat('second')");
  page.load(QUrl("data:text/html,<html><head></head><body>empty</body></html>"));
  ASSERT_TRUE(processEventsUntil([&] { return page.isLoaded(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(processEventsUntil(
      [&] { return evaluate(page, "String(window.__order)").toString() == "first,second"; },
      std::chrono::seconds(20)));

  QStringList received;
  QObject::connect(&page, &WebPage::scriptMessage, [&](const QString& name, const QVariant& body) {
    received << name + "=" + body.toString();
  });
  evaluate(page, "window.webkit.messageHandlers.ping.postMessage('pong')");
  ASSERT_TRUE(processEventsUntil([&] { return received.size() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(received, QStringList{"ping=pong"});
}

TEST(WebEnginePage, MessagesAfterTheReceiverIsGoneAreDropped) {
  WebEnginePage page(MapView::messageNames(), QVariantMap{{"tileUrl", ""}});
  {
    MapView view(&page);
    ASSERT_TRUE(processEventsUntil([&] { return page.isLoaded(); }, std::chrono::seconds(60)));
    evaluate(page, "window.webkit.messageHandlers.callbackGameSet.postMessage('1.5,2.5')");
    ASSERT_TRUE(
        processEventsUntil([] { return userdata::lastLocation() == "1.5,2.5"; }, std::chrono::seconds(20)));
  }
  // The map screen is gone; the page still posts, and nobody acts on it.
  evaluate(page, "window.webkit.messageHandlers.callbackGameSet.postMessage('3.5,4.5')");
  processEventsUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(userdata::lastLocation(), "1.5,2.5");
}

TEST(WebEnginePage, TheObjectPageMessagesArriveAtGoesWithThePage) {
  // One page per wizard, map and popup shown: nothing of a closed one may stay behind.
  auto* page = new WebEnginePage({"ping"});
  QWebChannel* channel = page->view()->page()->webChannel();
  ASSERT_NE(channel, nullptr);
  QPointer<QObject> bridge = channel->registeredObjects().value("trovelaBridge");
  ASSERT_FALSE(bridge.isNull());
  delete page;
  EXPECT_TRUE(bridge.isNull());
}

TEST(PopupPage, EveryTypeHasItsContentAndButtonsPostTheirMessages) {
  QDialog window;
  WebEnginePage page(PopupWindow::messageNames());
  auto* vc = new PopupWindow(&page, &window);
  auto* layout = new QVBoxLayout(vc);
  layout->addWidget(page.view());
  vc->setType(popup::kTrust);
  vc->loadPage();
  ASSERT_TRUE(processEventsUntil([&] { return page.isLoaded(); }, std::chrono::seconds(60)));
  for (int type = 0; type <= 10; ++type) {
    const QString fn = PopupWindow::pageCall(popup::Type{type}).chopped(2);
    EXPECT_EQ(evaluate(page, QStringLiteral("typeof %1").arg(fn)).toString(), "function") << fn.toStdString();
  }
  EXPECT_EQ(missingTexts(page, "POPUP_TEXTS"), "");
  ASSERT_TRUE(processEventsUntil(
      [&] { return !evaluate(page, "document.getElementById('title').textContent").toString().isEmpty(); },
      std::chrono::seconds(20)));
  EXPECT_EQ(window.windowTitle(), localized("app_name"));
  EXPECT_EQ(evaluate(page, "document.querySelectorAll('#content li').length").toInt(), 3);
  bool reconnect = false;
  Observation watch(NotificationCenter::defaultCenter(), notification::kReConnect,
                    [&](const Notification&) { reconnect = true; });
  evaluate(page, "document.querySelector('button[data-message=CallbackTrustConfirm]').click()");
  ASSERT_TRUE(processEventsUntil([&] { return reconnect; }, std::chrono::seconds(20)));
  // The controller test shows live values.
  evaluate(page, "app_InitGame(); app_GameController(255,0,20,-20,0,0,'False','True')");
  EXPECT_TRUE(evaluate(page, "document.getElementById('buttonA').classList.contains('pressed')").toBool());
  EXPECT_EQ(evaluate(page, "document.getElementById('lt').style.width").toString(), "100%");
}

TEST(PopupPage, LinksWithoutASiteAreLeftOut) {
  // About (website, contact, check, close) and the Wi-Fi help (more, close).
  for (const QByteArray& site : {QByteArray(""), QByteArray("https://trovela.example")}) {
    ScopedEnv setting("TROVELA_SITE_URL", site);
    for (popup::Type type : {popup::kAbout, popup::kWifi}) {
      QDialog window;
      WebEnginePage page(PopupWindow::messageNames());
      auto* vc = new PopupWindow(&page, &window);
      vc->setType(type);
      vc->loadPage();
      ASSERT_TRUE(processEventsUntil(
          [&] {
            return page.isLoaded() &&
                   evaluate(page, "document.querySelectorAll('#buttons button').length").toInt() > 0;
          },
          std::chrono::seconds(60)));
      const QString messages =
          evaluate(page,
                   "Array.prototype.map.call(document.querySelectorAll('#buttons button'),"
                   "function (b) { return b.dataset.message; }).join(' ')")
              .toString();
      const QString expected =
          site.isEmpty()
              ? (type == 1 ? "CallbackCheckVersion CallbackClose" : "CallbackClose")
              : (type == 1 ? "CallbackAboutLink CallbackContactUs CallbackCheckVersion CallbackClose"
                           : "CallbackWifiLink CallbackClose");
      EXPECT_EQ(messages, expected) << type << " " << site.toStdString();
    }
  }
}

struct NoHost : WizardDelegate {
  void wizardDone() override {}
  void checkScreen() override {}
  void showPopup(popup::Type, int, int) override {}
};

TEST(WizardPage, ScreensFunctionsAndMessages) {
  WebEnginePage page(ConnectionWizard::messageNames());
  ConnectionWizard view(&page);
  NoHost host;
  view.setDelegate(&host);
  ASSERT_TRUE(processEventsUntil([&] { return view.type() == 1; }, std::chrono::seconds(60)));
  for (const char* fn :
       {"app_InitWelcome", "app_InitConnectWait", "app_InitDeviceList", "app_AddDevice", "app_InitConnect",
        "app_InitAndroidTrust", "app_InitInstallApk", "app_InitUsbDebug", "app_InitOpenApk",
        "app_InitInstallApkError", "app_SetStartEnable", "app_SetProcess", "addLsString"})
    EXPECT_EQ(evaluate(page, QStringLiteral("typeof %1").arg(QLatin1String(fn))).toString(), "function")
        << fn;
  EXPECT_EQ(missingTexts(page, "UI_TEXTS"), "");
  ASSERT_TRUE(processEventsUntil(
      [&] { return evaluate(page, "document.getElementById('s1').classList.contains('active')").toBool(); },
      std::chrono::seconds(20)));
  EXPECT_TRUE(evaluate(page, "document.getElementById('start').disabled").toBool());
  view.setStartButtonEnable(true);
  ASSERT_TRUE(processEventsUntil(
      [&] { return !evaluate(page, "document.getElementById('start').disabled").toBool(); },
      std::chrono::seconds(20)));

  QStringList received;
  QObject::connect(&page, &WebPage::scriptMessage, [&](const QString& name, const QVariant& body) {
    received << name + "=" + body.toString();
  });
  evaluate(page,
           "app_InitDeviceList(); app_AddDevice('Anna \\'s phone','apple','2');"
           "document.querySelector('#devices button[data-choice=\"0,0\"]').click()");
  ASSERT_TRUE(processEventsUntil([&] { return received.contains("CallbackDeviceNext=0,0"); },
                                 std::chrono::seconds(20)));
  evaluate(page, "addLsString('openapk_msg','one<br/>two \"x\"')");
  EXPECT_EQ(evaluate(page, "document.getElementById('openapk_msg').innerHTML").toString(),
            "one<br>two \"x\"");
}

TEST(WizardPage, OutsideTextsStayTextAndTheConnectingScreenSaysWhyAMountFailed) {
  WebEnginePage page(ConnectionWizard::messageNames());
  ConnectionWizard view(&page);
  NoHost host;
  view.setDelegate(&host);
  ASSERT_TRUE(processEventsUntil([&] { return view.type() == 1; }, std::chrono::seconds(60)));
  // An Android phone's market name is chosen by whoever made the phone.
  const QString name = "Pixel\\\");window.__injected=document.title;//\r\n2";
  view.setPageText("openapk_msg", name);
  ASSERT_TRUE(processEventsUntil(
      [&] { return evaluate(page, "document.getElementById('openapk_msg').textContent").toString() != ""; },
      std::chrono::seconds(20)));
  EXPECT_EQ(evaluate(page, "typeof window.__injected").toString(), "undefined");
  EXPECT_EQ(evaluate(page, "document.getElementById('openapk_msg').textContent").toString(),
            "Pixel\\\");window.__injected=document.title;//2");  // the line break becomes <br>

  // A refused mount: the connecting screen shows the reason, visibly, with Try again.
  evaluate(page, "app_InitConnect('apple')");
  EXPECT_FALSE(evaluate(page, "getComputedStyle(document.getElementById('connectError')).display !== 'none'")
                   .toBool());
  view.mountFailed(Failure::Kind::kNeedsUser, QString());  // developer mode is off
  ASSERT_TRUE(processEventsUntil(
      [&] {
        return evaluate(page, "document.getElementById('connectError').textContent").toString() ==
               localized("mount_devmode_off");
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(evaluate(page, "document.getElementById('s5').classList.contains('active')").toBool());
  EXPECT_TRUE(evaluate(page, "getComputedStyle(document.getElementById('connectError')).display !== 'none'")
                  .toBool());
  EXPECT_GT(
      evaluate(page, "document.getElementById('connectError').getBoundingClientRect().height").toDouble(), 0);
  EXPECT_TRUE(evaluate(page, "!!document.querySelector('#s5 button[data-post=CallbackFailedOk]')").toBool());
}

}  // namespace
