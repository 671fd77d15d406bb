#include "core/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <deque>
#include <mutex>

namespace {

// The functions travel through a queue of our own, guarded by a standard
// mutex; Qt's event only says "take the next one". Posting and taking then
// order everything the poster did before the hop before everything the main
// thread does after it, in a way thread checkers can see (Qt's own event
// queue synchronises out of their sight). One event per function keeps the
// order of posts.
std::mutex g_pendingMutex;
std::deque<std::function<void()>> g_pending;

void runNextPending() {
  std::function<void()> next;
  {
    std::lock_guard lock(g_pendingMutex);
    if (g_pending.empty()) return;
    next = std::move(g_pending.front());
    g_pending.pop_front();
  }
  next();
}

}  // namespace

void runOnMain(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !fn) return;
  {
    std::lock_guard lock(g_pendingMutex);
    g_pending.push_back(std::move(fn));
  }
  QMetaObject::invokeMethod(app, &runNextPending, Qt::QueuedConnection);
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
