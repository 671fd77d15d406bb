#pragma once
// What the tests of the real window share: pictures of the window as the
// screen shows it, and page expressions evaluated in the real engine. The
// including test target defines SCREENSHOT_DIR (the build's screenshots
// folder); TROVELA_SCREENSHOT_DIR overrides it at run time.

#include <QDir>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <memory>

#include "common/TestSupport.h"
#include "core/Localizer.h"
#include "map/WebEnginePage.h"

namespace windowshots {

// Where a picture named `name` goes: runs in another language leave theirs
// beside the English ones ("-de").
inline QString pathFor(const QString& name) {
  QString dir = QString::fromLocal8Bit(qgetenv("TROVELA_SCREENSHOT_DIR"));
  if (dir.isEmpty()) dir = QStringLiteral(SCREENSHOT_DIR);
  QDir().mkpath(dir);
  const QString language = localized("lag");
  return dir + "/" + name + (language == "en-US" ? QString() : "-" + language) + ".png";
}

inline QString save(const QPixmap& shot, const QString& name) {
  const QString path = pathFor(name);
  shot.save(path);
  std::printf("screenshot: %s\n", qPrintable(path));
  return path;
}

}  // namespace windowshots

// Saves a picture of the window as the screen shows it, after letting the
// pages paint, and says where. TROVELA_DUMP_WIDGETS lists the visible widgets
// with their places, for finding what covers what.
inline QString screenshot(QWidget* window, const QString& name) {
  processEventsUntil([] { return false; }, std::chrono::milliseconds(700));
  QScreen* screen = window->screen();
  const QString path = windowshots::save(screen ? screen->grabWindow(window->winId()) : window->grab(), name);
  if (qEnvironmentVariableIsSet("TROVELA_DUMP_WIDGETS"))
    for (QWidget* w : window->findChildren<QWidget*>())
      if (w->isVisible() && w->height() > 20)
        std::printf("  %s %s %d,%d %dx%d\n", w->metaObject()->className(), qPrintable(w->objectName()),
                    w->mapTo(window, QPoint(0, 0)).x(), w->mapTo(window, QPoint(0, 0)).y(), w->width(),
                    w->height());
  return path;
}

// A picture of a part of the whole screen (the window and what lies around
// it), as a screen of that size would show it.
inline QString screenRegionShot(QWidget* window, const QRect& region, const QString& name) {
  processEventsUntil([] { return false; }, std::chrono::milliseconds(700));
  QScreen* screen = window->screen();
  return windowshots::save(
      screen ? screen->grabWindow(0, region.x(), region.y(), region.width(), region.height())
             : window->grab(),
      name);
}

// The value of a page expression. The answer may come after the wait has
// given up (or, empty, when the page goes): it lands in state of its own,
// never in the returned frame.
inline QVariant evaluate(WebEnginePage* page, const QString& expression) {
  struct Answer {
    QVariant value;
    bool done = false;
  };
  auto answer = std::make_shared<Answer>();
  page->view()->page()->runJavaScript(expression, [answer](const QVariant& v) {
    answer->value = v;
    answer->done = true;
  });
  processEventsUntil([&] { return answer->done; }, std::chrono::seconds(20));
  return answer->value;
}
inline QVariant evaluate(WebEnginePage& page, const QString& expression) {
  return evaluate(&page, expression);
}
