#pragma once
// Modal runs (a popup page, the password prompt): while one is open, the
// timers that would change the screen beneath it (the wizard's check, the
// Android poll, delayed re-evaluations) hold back and fire once it has closed.
// Work posted to the main thread still runs.

#include <QObject>

#include <functional>

class ModalRun : public QObject {
  Q_OBJECT
 public:
  static ModalRun& shared();
  bool active() const { return depth_ > 0; }
  void begin();
  void end();
  // Runs `fn` now, or once no modal run is open any more.
  void whenIdle(QObject* context, std::function<void()> fn);

 signals:
  void idle();

 private:
  int depth_ = 0;
};

// Opens a modal run for its lifetime.
class ModalScope {
 public:
  ModalScope() { ModalRun::shared().begin(); }
  ~ModalScope() { ModalRun::shared().end(); }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;
};
