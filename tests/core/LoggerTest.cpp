#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <atomic>
#include <ctime>
#include <thread>

#include "common/TestSupport.h"
#include "core/UserData.h"
#include "core/Logger.h"

namespace {

QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<missing>");
}

// A clock the test moves by hand; read on the log's writer thread.
struct ManualClock {
  std::shared_ptr<std::atomic<qint64>> msecs = std::make_shared<std::atomic<qint64>>(0);
  void set(const QDateTime& t) { msecs->store(t.toMSecsSinceEpoch()); }
  Logger::Clock clock() const {
    return [m = msecs] { return QDateTime::fromMSecsSinceEpoch(m->load()); };
  }
};

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tokyo is UTC+9 all year: the day files follow local dates while the
    // entries carry UTC times, and the two differ in the early morning.
    qputenv("TZ", "Asia/Tokyo");
    tzset();
    folder = QDir(scratchDir())
                 .filePath(QString("log-%1").arg(::testing::UnitTest::GetInstance()->random_seed()) +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    qunsetenv("TZ");
    tzset();
  }
  QString folder;
};

QDateTime utc(const char* text) {
  return QDateTime::fromString(text, Qt::ISODate);
}

TEST_F(LoggerTest, FileNamedByLocalDayEntriesInUtcAndAppendedAcrossStarts) {
  ManualClock clock;
  clock.set(utc("2024-05-17T23:30:05Z"));  // 08:30 on the 18th in Tokyo
  {
    Logger logger(folder, clock.clock());
    logger.log("first start");
    logger.flush();
    EXPECT_EQ(logger.currentLogFilePath(), QDir(folder).filePath("2024-05-18.txt"));
  }
  clock.set(utc("2024-05-18T01:00:00Z"));
  {
    Logger again(folder, clock.clock());  // a second start the same day
    again.log("second start\nwith a second line");
  }
  EXPECT_EQ(readAll(QDir(folder).filePath("2024-05-18.txt")),
            "2024-05-17 23:30:05 +0000: first start\n"
            "2024-05-18 01:00:00 +0000: second start\n"
            "with a second line\n");
}

TEST_F(LoggerTest, EntryJustAfterLocalMidnightGoesToTheNewDaysFile) {
  ManualClock clock;
  clock.set(utc("2024-05-17T14:59:59Z"));  // 23:59:59 local
  Logger logger(folder, clock.clock());
  logger.log("before midnight");
  logger.flush();
  clock.set(utc("2024-05-17T15:00:01Z"));  // 00:00:01 local, the 18th
  logger.log("after midnight");
  logger.flush();
  EXPECT_EQ(logger.currentLogFilePath(), QDir(folder).filePath("2024-05-18.txt"));
  EXPECT_EQ(readAll(QDir(folder).filePath("2024-05-17.txt")), "2024-05-17 14:59:59 +0000: before midnight\n");
  EXPECT_EQ(readAll(QDir(folder).filePath("2024-05-18.txt")), "2024-05-17 15:00:01 +0000: after midnight\n");
}

TEST_F(LoggerTest, UnwritableFolderFallsBackToTheConsoleAndRetriesNextDay) {
  // A plain file where the log folder's parent should be: nothing can be
  // created below it, not even by root.
  const QString blocker = QDir(scratchDir()).filePath("not-a-folder");
  QFile f(blocker);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  const QString badFolder = QDir(blocker).filePath("log");

  ConsoleCapture console;
  ManualClock clock;
  clock.set(utc("2024-05-17T03:00:00Z"));
  Logger logger(badFolder, clock.clock());
  logger.log("lost? no, on the console");
  logger.flush();
  EXPECT_EQ(logger.currentLogFilePath(), QString());
  const QStringList lines = console.lines();
  ASSERT_EQ(lines.size(), 2) << lines.join("|").toStdString();
  EXPECT_EQ(lines[0], "Failed to open log file at path: " + QDir(badFolder).filePath("2024-05-17.txt"));
  EXPECT_EQ(lines[1], "Log file handle is nil, cannot write log: lost? no, on the console");

  // Same day: no new attempt. Next day, once the folder can be made: a file again.
  QFile::remove(blocker);
  logger.log("same day");
  logger.flush();
  EXPECT_EQ(console.lines().size(), 3);
  clock.set(utc("2024-05-18T03:00:00Z"));
  logger.log("next day");
  logger.flush();
  EXPECT_EQ(readAll(QDir(badFolder).filePath("2024-05-18.txt")), "2024-05-18 03:00:00 +0000: next day\n");
}

TEST_F(LoggerTest, EntriesFromManyThreadsNeverInterleave) {
  ManualClock clock;
  clock.set(utc("2024-05-17T03:00:00Z"));
  Logger logger(folder, clock.clock());
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) logger.log(QString("thread %1 entry %2 ").arg(t).arg(i).repeated(5));
    });
  }
  for (auto& th : threads) th.join();
  logger.flush();
  const QStringList lines = readAll(QDir(folder).filePath("2024-05-17.txt")).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), kThreads * kEach);
  const QRegularExpression shape("^2024-05-17 03:00:00 \\+0000: (thread (\\d) entry (\\d+) ){5}$");
  std::vector<int> next(kThreads, 0);
  for (const QString& line : lines) {
    const auto m = shape.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    // Each thread's entries keep the order in which that thread queued them.
    const int t = m.captured(2).toInt();
    EXPECT_EQ(m.captured(3).toInt(), next[t]++);
  }
}

TEST_F(LoggerTest, ADaysFileStopsAtItsLimitWithOneLineAndTheNextDayStartsAfresh) {
  ManualClock clock;
  clock.set(utc("2024-05-17T01:00:00Z"));  // the 17th in Tokyo
  const QString entry(100, QChar('x'));    // 128 bytes with its moment and line feed
  const QString cutLine =
      "The log reached its limit of 1000 bytes for today; the rest of today's entries are cut.";
  const QString day17 = QDir(folder).filePath("2024-05-17.txt");
  {
    Logger logger(folder, clock.clock(), 1000);
    for (int i = 0; i < 50; ++i) logger.log(entry);
    logger.flush();
    const QString text = readAll(day17);
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 8);  // 7 entries fit in 1000 bytes, then the one line
    EXPECT_EQ(text.count(entry), 7);
    EXPECT_TRUE(lines.last().endsWith(cutLine)) << lines.last().toStdString();
    EXPECT_LE(QFileInfo(day17).size(), 1000 + 120);
  }
  {
    // A second start the same day adds nothing, not even a second cut line.
    Logger again(folder, clock.clock(), 1000);
    again.log("after the limit");
    again.flush();
    EXPECT_EQ(readAll(day17).count(cutLine), 1);
    EXPECT_FALSE(readAll(day17).contains("after the limit"));
    // The next local day has a limit of its own.
    clock.set(utc("2024-05-17T15:00:01Z"));
    again.log("a new day");
    again.flush();
    EXPECT_EQ(readAll(QDir(folder).filePath("2024-05-18.txt")), "2024-05-17 15:00:01 +0000: a new day\n");
  }
}

TEST(LoggerShared, WritesIntoTheLogFolderOfTheDataFolder) {
  Logger& logger = Logger::shared();
  logger.log("shared");
  logger.flush();
  const QString expectedFolder = QDir(userdata::dataFolder()).filePath("log");
  EXPECT_EQ(logger.folder(), expectedFolder);
  const QString file = logger.currentLogFilePath();
  EXPECT_EQ(file, QDir(expectedFolder).filePath(QDate::currentDate().toString("yyyy-MM-dd") + ".txt"));
  EXPECT_TRUE(readAll(file).endsWith(": shared\n"));
}

}  // namespace
