#pragma once
// "Tell it once per run of failures": a march or a track that keeps failing
// is one thing to tell, not one warning per position. The first failure after
// a success (or at the start) is told; the ones after it are not, until
// something works again. Safe to use from several threads.

#include <atomic>

class FailureRun {
 public:
  // A failure: true when it starts a run, that is when it is to be told.
  bool failed() { return !failing_.exchange(true); }
  // A success ends the run.
  void succeeded() { failing_.store(false); }
  bool failing() const { return failing_.load(); }

 private:
  std::atomic<bool> failing_{false};
};
