#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A private serial work queue: one worker thread runs the queued functions one
// after the other, in the order they were queued. The destructor runs what is
// still queued, then joins the worker. Dropped from inside one of its own
// functions (the last owner was captured by a queued function), it cannot
// join itself: the worker then finishes what is queued and ends on its own.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Queues fn and returns at once.
  void async(std::function<void()> fn);
  // Queues fn in the named slot, newest wins: a function of the same slot that
  // is still waiting (not yet started) is dropped, and fn goes to the end of
  // the queue. So a phone that is slower than the positions it is sent never
  // builds a backlog: at most one waits behind the one being sent, and it is
  // always the newest. Returns how many waiting functions were dropped (0 or 1).
  int asyncLatest(const std::string& slot, std::function<void()> fn);
  // Queues fn and waits until it has run. Must not be called from the queue itself.
  void sync(std::function<void()> fn);
  // Waits until everything queued before this call has run.
  void drain() {
    sync([] {});
  }
  // True on the queue's own worker thread.
  bool isCurrent() const { return std::this_thread::get_id() == workerId_; }

 private:
  struct Task {
    std::string slot;  // empty: never replaced
    std::function<void()> fn;
  };
  // What the worker needs; shared with it so that a queue dropped from its own
  // worker leaves the worker something valid to finish with.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<State>& state);

  std::string label_;
  std::shared_ptr<State> state_;
  std::thread worker_;
  std::thread::id workerId_;
};

// The ordered worker of one phone. Every call that talks to that phone (its
// positions and stops, the disk image look-up, upload and mount, property
// loads) goes through it, so they never overlap and never block the main
// thread. The queue lives while anyone holds it: the map screen while it
// shows, the wizard's disk image work, a property load until it has run. Asked
// again while it lives, the same queue is handed out.
std::shared_ptr<SerialQueue> phoneQueue(const std::string& udid);
