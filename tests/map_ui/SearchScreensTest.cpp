// The map screen's search that finds nothing, on a real display (run through
// tests/ui/with-display.sh) at the window sizes people use, in the language
// the run asks for: the page says so where it can be seen, and a picture of
// it is left in build/<preset>/screenshots.

#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>

#include <gtest/gtest.h>

#include "common/HttpPeer.h"
#include "common/TestSupport.h"
#include "common/WindowShots.h"
#include "common/WebEngineSetup.h"
#include "core/Localizer.h"
#include "map/WebEnginePage.h"
#include "mapscreen/MapView.h"

namespace {}  // namespace

TEST(SearchScreens, ASearchWithoutResultsSaysSoInSightAtEverySize) {
  HttpPeer peer(scratchDir() + "/search-screens.log");
  ASSERT_TRUE(peer.ok());
  ScopedEnv provider("TROVELA_MAP_PROVIDER", "osm");
  ScopedEnv places("TROVELA_NOMINATIM_URL", (peer.base() + "osm/nominatim/").toUtf8());
  for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    WebEnginePage page(MapView::messageNames(), QVariantMap{{"tileUrl", ""}});
    MapView view(&page);
    view.setWebView(page.view());
    view.resize(size);
    view.show();
    ASSERT_TRUE(processEventsUntil([&] { return page.isLoaded(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(
        processEventsUntil([&] { return evaluate(page, "typeof searchFinished").toString() == "function"; },
                           std::chrono::seconds(20)));
    evaluate(page,
             "document.getElementById('searchInput').value = 'nothing';"
             "document.getElementById('searchButton').click()");
    const QString expected =
        evaluate(page, "(TEXTS[document.documentElement.lang] || TEXTS['en-US']).noResults").toString();
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_TRUE(processEventsUntil(
        [&] {
          return evaluate(page, "document.getElementById('searchStatus').textContent").toString() == expected;
        },
        std::chrono::seconds(20)));

    // Where the page shows it: inside the window, and under none of the
    // program's own controls over the map.
    const QVariantList r =
        evaluate(page,
                 "(function () { var e = document.getElementById('searchStatus');"
                 "if (e.offsetParent === null) return []; var b = e.getBoundingClientRect();"
                 "return [b.left, b.top, b.width, b.height]; })()")
            .toList();
    ASSERT_EQ(r.size(), 4) << "the word on the search is not shown";
    const QRect status(qRound(r[0].toDouble()), qRound(r[1].toDouble()), qRound(r[2].toDouble()),
                       qRound(r[3].toDouble()));
    EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(status));
    for (QWidget* child : view.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (!child->isVisible() || child->isAncestorOf(page.view()) || child == page.view()) continue;
      EXPECT_FALSE(child->geometry().intersects(status))
          << child->metaObject()->className() << " covers the word on the search";
    }
    screenshot(&view, QStringLiteral("map-search-no-results-%1x%2").arg(size.width()).arg(size.height()));
  }
}
