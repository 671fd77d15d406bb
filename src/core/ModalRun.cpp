/*
 * Counts nested modal runs. When the count drops to zero, idle is emitted, and whenIdle runs its
 * function either at once or on the next idle.
 */
#include "core/ModalRun.h"

#include <QPointer>

ModalRun& ModalRun::shared() {
  static ModalRun* run = new ModalRun();
  return *run;
}

void ModalRun::begin() {
  ++depth_;
}

void ModalRun::end() {
  // An end() with no open run is ignored and emits nothing.
  if (depth_ > 0 && --depth_ == 0) emit idle();
}

void ModalRun::whenIdle(QObject* context, std::function<void()> fn) {
  if (!active()) {
    fn();
    return;
  }
  auto connection = std::make_shared<QMetaObject::Connection>();
  QPointer<QObject> guard(context);
  *connection = connect(this, &ModalRun::idle, context, [connection, guard, fn] {
    QObject::disconnect(*connection);
    if (guard) fn();
  });
}
