// The streamed child process: chunks as they come, input and interrupts from
// other threads, start failures told apart. Real child processes throughout.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>
#include <future>
#include <mutex>

#include <pthread.h>

#include "common/TestSupport.h"
#include "core/Process.h"

namespace {

// What one pump saw, kept apart per stream and in arrival order overall.
struct Seen {
  std::mutex mutex;
  QStringList chunks;  // "out:..." / "err:..."
  QByteArray out;
  void add(const char* stream, const QByteArray& chunk) {
    std::lock_guard lock(mutex);
    chunks << QString::fromLatin1(stream) + QString::fromUtf8(chunk);
    if (stream[0] == 'o') out += chunk;
  }
};

// Starts `program` on a worker thread of its own and pumps it there; `started`
// receives the child (or nullptr) as soon as it runs, the future its status.
struct Pumped {
  std::unique_ptr<QThread> worker;
  std::shared_ptr<StreamedProcess> child;
  std::future<int> status;
  Failure failure;
  Seen seen;

  void start(const QString& program, const QStringList& arguments, bool pipeInput,
             std::function<void()> beforeStart = {}) {
    std::promise<std::shared_ptr<StreamedProcess>> started;
    auto childFuture = started.get_future();
    auto statusPromise = std::make_shared<std::promise<int>>();
    status = statusPromise->get_future();
    worker.reset(QThread::create([&, program, arguments, pipeInput, beforeStart, statusPromise,
                                  started = std::move(started)]() mutable {
      if (beforeStart) beforeStart();
      const auto result = StreamedProcess::start(program, arguments, pipeInput);
      const std::shared_ptr<StreamedProcess> process = result ? *result : nullptr;
      if (!result) failure = result.failure();
      started.set_value(process);
      if (!process) {
        statusPromise->set_value(-1000);
        return;
      }
      statusPromise->set_value(process->pump([&](const QByteArray& d) { seen.add("out:", d); },
                                             [&](const QByteArray& d) { seen.add("err:", d); }));
    }));
    worker->start();
    child = childFuture.get();
  }
  int finish() {
    const int s = status.get();
    worker->wait();
    return s;
  }
};

TEST(StreamedProcess, ChunksArriveAsTheyAreWrittenAndTheStatusIsReported) {
  Pumped run;
  run.start("/bin/sh", {"-c", "printf one; sleep 0.3; printf two >&2; sleep 0.3; printf three; exit 3"},
            false);
  ASSERT_TRUE(run.child);
  EXPECT_EQ(run.finish(), 3);
  // Everything in order, then the two ends of stream (empty chunks).
  EXPECT_EQ(run.seen.chunks, (QStringList{"out:one", "err:two", "out:three", "out:", "err:"}));

  // A child ended by a signal reports the signal's number.
  Pumped killed;
  killed.start("/bin/sh", {"-c", "kill -TERM $$; sleep 5"}, false);
  ASSERT_TRUE(killed.child);
  EXPECT_EQ(killed.finish(), SIGTERM);
}

TEST(StreamedProcess, StartFailuresAreToldApart) {
  Pumped missing;
  missing.start("/no/such/program", {}, false);
  EXPECT_FALSE(missing.child);
  EXPECT_EQ(missing.failure.kind, Failure::Kind::kMissing);
  missing.finish();

  const QString notExecutable = QDir(scratchDir()).filePath("plain.txt");
  QFile f(notExecutable);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  Pumped plain;
  plain.start(notExecutable, {}, false);
  EXPECT_FALSE(plain.child);
  EXPECT_EQ(plain.failure.kind, Failure::Kind::kCannotStart);
  EXPECT_FALSE(plain.failure.detail.isEmpty());
  plain.finish();
}

TEST(StreamedProcess, InputWrittenFromAnotherThreadArrivesInOrderUntilItIsClosed) {
  Pumped run;
  run.start("/bin/cat", {}, true);
  ASSERT_TRUE(run.child);
  QByteArray expected;
  for (int i = 0; i < 500; ++i) {
    const QByteArray line = QByteArray::number(51.5 + i / 1000.0, 'f', 6) + " -0.127758\n";
    EXPECT_TRUE(run.child->write(line));
    expected += line;
  }
  run.child->closeInput();
  EXPECT_FALSE(run.child->write("after the close\n"));
  EXPECT_EQ(run.finish(), 0);  // cat ended because its input ended
  EXPECT_EQ(run.seen.out, expected);
  // Once collected, nothing more is taken.
  EXPECT_FALSE(run.child->write("after the end\n"));
  run.child->interrupt();  // does nothing, and nothing else is signalled
}

TEST(StreamedProcess, AChildThatStoppedReadingCostsOnlyTheBytes) {
  // The child closes its input and lives on; what we write meets a pipe
  // without a reader (EPIPE), which must not end this program.
  Pumped run;
  run.start("/bin/sh", {"-c", "exec 0<&-; sleep 0.5; echo alive"}, true);
  ASSERT_TRUE(run.child);
  QThread::msleep(200);
  const QByteArray big(1 << 20, 'x');
  run.child->write(big);
  run.child->write(big);
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(run.seen.out, "alive\n");
}

TEST(StreamedProcess, AnInterruptReachesAChildWhateverThisProgramDoesWithTheSignal) {
  // The starting thread blocks SIGINT and the program ignores it; the child
  // must still start with the default handling, so that an interrupt ends it.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &previous), 0);
  Pumped run;
  run.start("/bin/sleep", {"30"}, true, [] {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  });
  ::sigaction(SIGINT, &previous, nullptr);
  ASSERT_TRUE(run.child);
  QThread::msleep(100);
  run.child->interrupt();
  EXPECT_EQ(run.finish(), SIGINT);
}

}  // namespace
