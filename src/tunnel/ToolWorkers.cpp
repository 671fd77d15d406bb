#include "tunnel/ToolWorkers.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

#include "core/Console.h"
#include "core/Logger.h"
#include "core/Process.h"

ToolWorkers::ToolWorkers() = default;
ToolWorkers::~ToolWorkers() = default;

void ToolWorkers::start(std::function<void()> body) {
  std::lock_guard lock(mutex_);
  if (ending_) {
    consoleLog(lcTunnel(), QStringLiteral("Run not started: the runs are ending."));
    return;
  }
  // Workers whose run is over go now; the others stay for endRuns().
  forgetFinished();
  std::unique_ptr<QThread> worker(QThread::create(std::move(body)));
  worker->setObjectName(QStringLiteral("trovela.tunnel.run"));
  worker->start();
  workers_.push_back(std::move(worker));
}

bool ToolWorkers::adopt(const std::shared_ptr<StreamedProcess>& child) {
  std::lock_guard lock(mutex_);
  children_.push_back(child);
  return ending_;  // endRuns came while it started
}

void ToolWorkers::release(const std::shared_ptr<StreamedProcess>& child) {
  std::lock_guard lock(mutex_);
  std::erase(children_, child);
}

bool ToolWorkers::ending() const {
  std::lock_guard lock(mutex_);
  return ending_;
}

void ToolWorkers::forgetFinished() {
  std::erase_if(workers_, [](const std::unique_ptr<QThread>& worker) {
    if (!worker->isFinished()) return false;
    worker->wait();
    return true;
  });
}

void ToolWorkers::endRuns(int graceMs) {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  QDeadlineTimer grace(graceMs);
  bool killed = false;
  for (;;) {
    std::vector<std::shared_ptr<StreamedProcess>> children;
    QThread* waiting = nullptr;
    {
      std::lock_guard lock(mutex_);
      forgetFinished();
      if (workers_.empty()) break;
      waiting = workers_.front().get();  // stays: only this function removes unfinished workers now
      children = children_;
    }
    // A child that started since the last turn gets its interrupt too (a
    // second one does no harm: the tool ends on the first).
    for (const auto& child : children) {
      if (killed)
        child->kill();
      else
        child->interrupt();
    }
    if (waiting->wait(QDeadlineTimer(100))) continue;
    if (!killed && grace.hasExpired()) {
      Logger::shared().log(
          QStringLiteral("A device-services tool run did not end when interrupted; it is killed"));
      killed = true;
    }
  }
  std::lock_guard lock(mutex_);
  ending_ = false;
}
