/*
 * Runs queued functions on one worker thread per queue. async and asyncLatest append Tasks to a
 * State shared with the worker and wake it through the condition variable. sync blocks on a
 * promise that its queued function fulfils. The destructor sets stopping; the worker still empties
 * the queue before it returns. phoneQueue keeps weak references per phone, so a queue lives only
 * while callers hold it.
 */
#include "core/SerialQueue.h"

#include <future>
#include <map>

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
  // The worker holds its own copy of the shared state, so it stays valid after a detach.
  worker_ = std::thread([state = state_] { run(state); });
  workerId_ = worker_.get_id();
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_one();
  if (!worker_.joinable()) return;
  // Joining here would wait on this very thread and never return.
  if (isCurrent())
    worker_.detach();  // we are inside one of its functions: it ends on its own after this one
  else
    worker_.join();
}

void SerialQueue::async(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(Task{{}, std::move(fn)});
  }
  state_->wake.notify_one();
}

int SerialQueue::asyncLatest(const std::string& slot, std::function<void()> fn) {
  int dropped = 0;
  {
    std::lock_guard lock(state_->mutex);
    auto& tasks = state_->tasks;
    // Only waiting tasks are scanned; the running one was already popped.
    for (auto it = tasks.begin(); it != tasks.end();) {
      if (it->slot == slot) {
        it = tasks.erase(it);
        ++dropped;
      } else {
        ++it;
      }
    }
    tasks.push_back(Task{slot, std::move(fn)});
  }
  state_->wake.notify_one();
  return dropped;
}

void SerialQueue::sync(std::function<void()> fn) {
  if (isCurrent()) {  // would wait for itself forever; run inline instead
    fn();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing by reference holds because this frame waits on the future until the function has
  // run.
  async([&] {
    fn();
    done.set_value();
  });
  finished.wait();
}

void SerialQueue::run(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
      // Tasks left when stopping still run first: the loop only returns once the queue is empty.
      if (state->tasks.empty()) return;  // stopping and nothing left to run
      task = std::move(state->tasks.front().fn);
      state->tasks.pop_front();
    }
    task();
  }
}

std::shared_ptr<SerialQueue> phoneQueue(const std::string& udid) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<SerialQueue>> queues;
  std::lock_guard lock(mutex);
  // Pruning on every call keeps the map from growing with phones that are gone.
  for (auto it = queues.begin(); it != queues.end();)  // forget the ones nobody holds any more
    it = it->second.expired() ? queues.erase(it) : std::next(it);
  // For a new udid, operator[] inserts an empty weak pointer, lock gives null, and the entry is
  // filled below.
  if (auto queue = queues[udid].lock()) return queue;
  auto queue = std::make_shared<SerialQueue>("trovela.phone." + udid);
  queues[udid] = queue;
  return queue;
}
