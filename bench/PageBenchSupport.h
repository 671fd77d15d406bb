#pragma once
// What the benchmarks that drive a page in the real web engine share.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "map/WebEnginePage.h"

namespace bench {

// Before the application object: offscreen, the engine without sandbox or GPU
// (as the tests run it), and data and cache folders inside `dir`.
inline void prepareWebEngine(const QTemporaryDir& dir) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
  qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
  qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// Returns once the page has run everything sent to it so far.
inline void waitIdle(WebEnginePage& page) {
  bool done = false;
  page.view()->page()->runJavaScript(QStringLiteral("1"), [&](const QVariant&) { done = true; });
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

}  // namespace bench
