#pragma once
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;
class StreamedProcess;

// The worker threads of the device-services tool's runs, and the children they
// run: every run has a QThread of its own (the child's pipes are watched by
// that thread's event loop). Kept until endRuns() has waited for them.
class ToolWorkers {
 public:
  ToolWorkers();
  ~ToolWorkers();
  ToolWorkers(const ToolWorkers&) = delete;
  ToolWorkers& operator=(const ToolWorkers&) = delete;

  // Runs `body` on a worker thread of its own; dropped (and logged) while
  // endRuns() runs.
  void start(std::function<void()> body);
  // A child a worker started, until it has ended: endRuns() interrupts it.
  // adopt() is true when the runs are ending (the child should stop at once).
  bool adopt(const std::shared_ptr<StreamedProcess>& child);
  void release(const std::shared_ptr<StreamedProcess>& child);
  // True while endRuns() runs.
  bool ending() const;
  // Interrupts every child and waits until each worker is gone; a child that
  // ignores the interrupt for `graceMs` is killed. Later runs start as usual.
  void endRuns(int graceMs);

 private:
  // Deletes the workers whose run is over. Under mutex_.
  void forgetFinished();

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<QThread>> workers_;
  std::vector<std::shared_ptr<StreamedProcess>> children_;
  bool ending_ = false;
};
