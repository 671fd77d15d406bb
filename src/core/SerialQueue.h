#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A private serial work queue: one worker thread runs the queued functions one
// after the other, in the order they were queued. The destructor runs what is
// still queued, then joins the worker.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Queues fn and returns at once.
  void async(std::function<void()> fn);
  // Queues fn and waits until it has run. Must not be called from the queue itself.
  void sync(std::function<void()> fn);
  // Waits until everything queued before this call has run.
  void drain() { sync([] {}); }
  // True on the queue's own worker thread.
  bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

 private:
  void run();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread worker_;
};
