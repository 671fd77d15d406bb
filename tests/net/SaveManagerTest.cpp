/*
 * Checks that SaveManager downloads into a per-test folder from a local HTTP peer and from file
 * URLs. Each test starts a download and pumps the event loop until the delegate reports an end
 * event. It then compares the recorded progress steps, the event list and the files left in the
 * folder. Owner turns delegate callbacks into entries in a shared Progress record, which a test
 * can still read after the owner is deleted. The cases cover replacing an older file, an unknown
 * total length, failures, cancelling, a deleted delegate, refused URLs and local folders.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "common/HttpPeer.h"
#include "core/Logger.h"
#include "net/SaveManager.h"

namespace {

// Held through shared_ptr so the record outlives its Owner, which
// AnOwnerThatHasGoneGetsNothingSaved deletes mid-download.
struct Progress {
  QList<QPair<qint64, qint64>> steps;
  QStringList events;
};

class Owner : public QObject, public SaveManagerDelegate {
 public:
  explicit Owner(std::shared_ptr<Progress> p) : p_(std::move(p)) {}
  // Each progress callback adds one (written, expected) pair; expected is -1 when the server sent
  // no length.
  void downloadingWithData(qint64 written, qint64 expected) override {
    p_->steps << qMakePair(written, expected);
  }
  void downloadCompleted(const QString& path) override { p_->events << "completed " + path; }
  void downloadError() override { p_->events << "error"; }
  void downloadCancel() override { p_->events << "cancel"; }
  std::shared_ptr<Progress> p_;
};

// Byte i is i mod 251. Because 251 is prime, a block misplaced by a power-of-two distance changes
// the bytes: 4096 mod 251 is 80, not 0.
QByteArray pattern(int n) {
  QByteArray b(n, 0);
  for (int i = 0; i < n; ++i) b[i] = static_cast<char>(i % 251);
  return b;
}

class SaveManagerTest : public ::testing::Test {
 protected:
  // The folder name carries the running test's name, so no test sees another test's files.
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    folder = QDir(scratchDir())
                 .filePath(QString("Drivers/16.4-") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // The save path and the delegate are set before Download(), so the manager already knows them
  // when the transfer starts.
  std::unique_ptr<SaveManager> start(const QString& url) {
    auto m = std::make_unique<SaveManager>(url);
    m->setSavePath(folder);
    m->setDelegate(&owner);
    m->Download();
    return m;
  }
  // Returns true once any end event ("completed", "error" or "cancel") is recorded within 20 s;
  // progress steps alone do not end the wait.
  bool waitForEnd() {
    return processEventsUntil([&] { return !progress->events.isEmpty(); }, std::chrono::seconds(20));
  }
  // Hidden is included so that a leftover dot-named partial file would also be counted.
  QStringList folderEntries() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

  HttpPeer peer{QDir(scratchDir()).filePath("http.log")};
  std::shared_ptr<Progress> progress = std::make_shared<Progress>();
  Owner owner{progress};
  QString folder;
};

// A file with other content already sits at the target path and must be overwritten by the
// download.
TEST_F(SaveManagerTest, ProgressReachesTheEndAndTheFileReplacesAnOlderOne) {
  QDir().mkpath(folder);
  QFile old(folder + "/inject.dmg.signature");
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old content");
  old.close();

  auto m = start(peer.base() + "files/inject.dmg.signature?size=300000");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(progress->events, QStringList{"completed " + folder + "/inject.dmg.signature"});
  ASSERT_FALSE(progress->steps.isEmpty());
  EXPECT_EQ(progress->steps.last(), qMakePair(qint64(300000), qint64(300000)));
  // Written byte counts must strictly increase from step to step.
  for (int i = 1; i < progress->steps.size(); ++i)
    EXPECT_GT(progress->steps[i].first, progress->steps[i - 1].first);
  QFile saved(folder + "/inject.dmg.signature");
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), pattern(300000));
  EXPECT_EQ(folderEntries(), QStringList{"inject.dmg.signature"});  // no temporary file left
  EXPECT_TRUE(m->isDownload());
}

// With chunked transfer the server sends no Content-Length, so expected stays -1 even in the last
// step, which reports 20000 bytes written.
TEST_F(SaveManagerTest, WithoutContentLengthTheTotalIsUnknownButTheFileArrives) {
  auto m = start(peer.base() + "files/trovela.apk?size=20000&chunked=1");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(progress->events, QStringList{"completed " + folder + "/trovela.apk"});
  EXPECT_EQ(progress->steps.last(), qMakePair(qint64(20000), qint64(-1)));
}

TEST_F(SaveManagerTest, AFailureMidwayOrAnErrorPageLeavesNoFile) {
  // Two failures: the connection drops after 50000 of 200000 bytes, and a 404 answer arrives. Both
  // must end in "error" with no file left.
  for (const QString& query : {QString("size=200000&fail=50000"), QString("status=404")}) {
    SCOPED_TRACE(query.toStdString());
    // The fixture's record is shared across iterations, so it is cleared before each download.
    progress->events.clear();
    auto m = start(peer.base() + "files/trovela.apk?" + query);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(progress->events, QStringList{"error"});
    EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(",").toStdString();
    EXPECT_FALSE(m->isDownload());
  }
}

// Cancel comes right after Download(). The 500 ms wait lets any late callback arrive, and none
// may.
TEST_F(SaveManagerTest, ACancelledDownloadReportsNothingAndSavesNothing) {
  auto m = start(peer.base() + "files/trovela.apk?size=5000000");
  m->Cancel();
  EXPECT_TRUE(m->isCancel());
  QTest::qWait(500);
  EXPECT_TRUE(progress->events.isEmpty());
  EXPECT_TRUE(folderEntries().isEmpty());
}

// The delegate is deleted right after Download(). The test waits until the peer has seen exactly
// one request, so the transfer really ran, then waits 300 ms more before checking that nothing was
// written.
TEST_F(SaveManagerTest, AnOwnerThatHasGoneGetsNothingSaved) {
  auto gone = std::make_shared<Progress>();
  auto* shortLived = new Owner(gone);
  SaveManager m(peer.base() + "files/trovela.apk?size=1000");
  m.setSavePath(folder);
  m.setDelegate(shortLived);
  m.Download();
  delete shortLived;
  ASSERT_TRUE(processEventsUntil([&] { return peer.requests().size() == 1; }));
  QTest::qWait(300);
  EXPECT_TRUE(folderEntries().isEmpty());
}

// Every case must end in "error" before any request reaches the peer: plain http to a non-local
// host, ftp, a relative name, an encoded "../" path, an encoded slash in the name, and an empty
// file name.
TEST_F(SaveManagerTest, OnlySafeAddressesAreFetched) {
  const struct {
    QString url;
    bool allowed;
  } cases[] = {
      {"http://downloads.example.com/trovela.apk", false},
      {"ftp://127.0.0.1/trovela.apk", false},
      {"trovela.apk", false},  // no base address yet
      {peer.base() + "files/..%2F..%2Fevil.apk", false},
      {peer.base() + "files/a%2Fb.apk", false},
      {peer.base() + "files/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    progress->events.clear();
    auto m = start(c.url);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(progress->events, QStringList{"error"});
  }
  EXPECT_TRUE(folderEntries().isEmpty());
  EXPECT_EQ(peer.requests().size(), 0);
  // The logger is flushed first so the refusal line is on disk before the log file is read.
  Logger::shared().flush();
  QFile log(Logger::shared().currentLogFilePath());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(
      log.readAll().contains("Download of http://downloads.example.com/trovela.apk failed: plain http"));
  // An empty reason means the URL is allowed: https to any host, and plain http only to localhost
  // or the IPv6 loopback.
  EXPECT_TRUE(SaveManager::refusalReason(QUrl("https://downloads.example.com/x")).isEmpty());
  EXPECT_TRUE(SaveManager::refusalReason(QUrl("http://localhost:8080/x")).isEmpty());
  EXPECT_TRUE(SaveManager::refusalReason(QUrl("http://[::1]:8080/x")).isEmpty());
}

// The source is a file URL into a local folder; the saved name is the last path segment,
// inject.dmg.
TEST_F(SaveManagerTest, ALocalFolderServesToo) {
  const QString source = QDir(scratchDir()).filePath("mirror");
  QDir().mkpath(source + "/16.4");
  QFile f(source + "/16.4/inject.dmg");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(pattern(4096));
  f.close();
  auto m = start(QUrl::fromLocalFile(source).toString() + "/16.4/inject.dmg");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(progress->events, QStringList{"completed " + folder + "/inject.dmg"});
}

}  // namespace
