#include "core/MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <deque>
#include <mutex>

namespace {

// The functions travel through a queue of our own, guarded by a standard
// mutex; Qt's event only says "take the next one". Posting and taking then
// order everything the poster did before the hop before everything the main
// thread does after it, in a way thread checkers can see (Qt's own event
// queue synchronises out of their sight). The event itself is made under that
// mutex too, and taken under it before Qt frees it, so even its memory is
// handed over visibly. One event per function keeps the order of posts.
std::mutex g_pendingMutex;
std::deque<std::function<void()>> g_pending;

const QEvent::Type kRunPending = static_cast<QEvent::Type>(QEvent::registerEventType());

class PendingRunner : public QObject {
 protected:
  void customEvent(QEvent* event) override {
    std::function<void()> next;
    {
      std::lock_guard lock(g_pendingMutex);  // first: the event was made under it
      if (event->type() != kRunPending || g_pending.empty()) return;
      next = std::move(g_pending.front());
      g_pending.pop_front();
    }
    next();
  }
};

// The receiver of those events, on the main thread, made at the first post.
QObject* runner(QCoreApplication* app) {
  static QObject* object = [app] {
    auto* made = new PendingRunner;
    made->moveToThread(app->thread());
    return made;
  }();
  return object;
}

}  // namespace

void runOnMain(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !fn) return;
  QObject* receiver = runner(app);
  QEvent* event = nullptr;
  {
    std::lock_guard lock(g_pendingMutex);
    g_pending.push_back(std::move(fn));
    event = new QEvent(kRunPending);
  }
  QCoreApplication::postEvent(receiver, event);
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
