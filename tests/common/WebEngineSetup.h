#pragma once
// Included by test programs that run the web engine. The engine reads these
// before the application object exists; as root it runs only without its
// sandbox, and the test machines have no GPU.
#include <QCoreApplication>

inline const bool kWebEngineSetUp = [] {
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  return true;
}();
