#include "core/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

void runOnMain(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !fn) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void runOnMainAfter(int milliseconds, std::function<void()> fn) {
  if (!QCoreApplication::instance() || !fn) return;
  if (isMainThread()) {
    QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(fn));
    return;
  }
  runOnMain([milliseconds, fn = std::move(fn)]() mutable {
    QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(fn));
  });
}

bool isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}
