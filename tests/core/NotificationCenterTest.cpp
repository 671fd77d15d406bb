/*
 * Checks the notification center and the main-thread helpers. A post runs each observer of its
 * name at once on the posting thread and hands over the name, object and user info. Removing or
 * adding observers during a post, scoped Observation objects and repeated removal behave as each
 * test lays out. runOnMain and runOnMainAfter never run work at once: it waits for a later turn of
 * the main thread's event loop, which processEventsUntil drives here.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>

#include "common/TestSupport.h"
#include "core/MBInfoModel.h"
#include "core/MainThread.h"
#include "core/NotificationCenter.h"

namespace {

TEST(NotificationCenter, DeliversSynchronouslyOnThePostingThreadWithPayload) {
  NotificationCenter center;
  std::thread::id seenOn;
  Notification seen;
  Observation obs(center, "Notification_Message", [&](const Notification& n) {
    seenOn = std::this_thread::get_id();
    seen = n;
  });
  int others = 0;
  // An observer of another name must stay at zero, proving a post reaches only its own name.
  Observation other(center, "Notification_HideMessage", [&](const Notification&) { ++others; });

  MBInfoModel info{2, "copied", std::nullopt, 1};
  std::thread poster([&] { center.post("Notification_Message", QVariant::fromValue(info), {{"k", "v"}}); });
  // The id is read before join, since a joined std::thread reports a default id.
  const auto posterId = poster.get_id();
  poster.join();
  EXPECT_EQ(seenOn, posterId);
  EXPECT_EQ(seen.name, "Notification_Message");
  EXPECT_EQ(seen.object.value<MBInfoModel>().title, "copied");
  EXPECT_EQ(seen.userInfo.value("k").toString(), "v");
  EXPECT_EQ(others, 0);
}

TEST(NotificationCenter, ObserverRemovedDuringAPostIsNotCalledAnyMore) {
  NotificationCenter center;
  std::vector<QString> calls;
  // Captured by reference, so the first observer removes the token assigned just below, before the
  // post happens.
  NotificationCenter::Token second = 0;
  center.addObserver("N", [&](const Notification&) {
    calls.push_back("first");
    center.removeObserver(second);
  });
  second = center.addObserver("N", [&](const Notification&) { calls.push_back("second"); });
  // An observer added during the post is not part of that post.
  center.addObserver("N", [&](const Notification&) {
    calls.push_back("third");
    center.addObserver("N", [&](const Notification&) { calls.push_back("late"); });
  });
  // First runs and removes second, so second is skipped although registered for this post; third
  // runs and adds late, which waits for the next post.
  center.post("N");
  EXPECT_EQ(calls, (std::vector<QString>{"first", "third"}));
  calls.clear();
  center.post("N");
  // Late now runs once, while third adds yet another late observer for a later post.
  EXPECT_EQ(calls, (std::vector<QString>{"first", "third", "late"}));
}

TEST(NotificationCenter, ObservationEndsWithItsScopeAndTokensAreIndependent) {
  NotificationCenter center;
  int a = 0, b = 0;
  auto tokenA = center.addObserver("N", [&](const Notification&) { ++a; });
  {
    Observation scoped(center, "N", [&](const Notification&) { ++b; });
    center.post("N");
  }
  center.post("N");
  center.removeObserver(tokenA);
  // Removing an unknown or already removed token does nothing.
  center.removeObserver(tokenA);  // twice is harmless
  center.post("N");
  // a counts the first two posts; b only the one made while scoped was alive.
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
}

TEST(NotificationCenter, PostingAndObservingFromManyThreadsAtOnce) {
  NotificationCenter center;
  std::atomic<int> delivered{0};
  std::atomic<bool> stop{false};
  Observation steady(center, "N", [&](const Notification&) { ++delivered; });
  // Adds and removes observers nonstop while the posters run, to race registration against
  // delivery.
  std::thread churn([&] {
    while (!stop) {
      auto t = center.addObserver("N", [](const Notification&) {});
      center.removeObserver(t);
    }
  });
  std::vector<std::thread> posters;
  for (int i = 0; i < 3; ++i) {
    posters.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) center.post("N");
    });
  }
  for (auto& p : posters) p.join();
  stop = true;
  churn.join();
  // Three posters times 2000 posts gives 6000; the steady observer must see every one whatever the
  // churn does.
  EXPECT_EQ(delivered, 6000);
}

TEST(MainThread, RunOnMainMovesWorkToTheMainThreadInALaterTurn) {
  std::atomic<bool> ran{false};
  QThread* ranOn = nullptr;
  std::thread worker([&] {
    EXPECT_FALSE(isMainThread());
    runOnMain([&] {
      ranOn = QThread::currentThread();
      ran = true;
    });
  });
  worker.join();
  EXPECT_TRUE(isMainThread());
  // The worker has finished, yet the queued work has not run: it waits for the main event loop.
  EXPECT_FALSE(ran);
  ASSERT_TRUE(processEventsUntil([&] { return ran.load(); }));
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());

  bool fromMain = false;
  runOnMain([&] { fromMain = true; });
  EXPECT_FALSE(fromMain);  // queued even from the main thread
  EXPECT_TRUE(processEventsUntil([&] { return fromMain; }));
}

TEST(MainThread, RunOnMainAfterWaitsForItsDelay) {
  QElapsedTimer timer;
  timer.start();
  qint64 firedAfter = -1;
  std::thread worker([&] { runOnMainAfter(150, [&] { firedAfter = timer.elapsed(); }); });
  worker.join();
  ASSERT_TRUE(processEventsUntil([&] { return firedAfter >= 0; }));
  // The 10 ms below the delay leave room for timer coarseness.
  EXPECT_GE(firedAfter, 140);
}

}  // namespace
