/*
 * Tests that adb's output is parsed right and that Task sends the right adb commands, run against
 * the FAKE_ADB program. SetUp links that program in as the bundled adb inside a resource folder of
 * the test's own, and points TROVELA_RESOURCE_DIR and FAKE_ADB_STATE at that test's folders. Each
 * test writes reply files into the state folder (devices, getprop/<udid>/<prop>, install,
 * install.rc, startservice, delay, shell-die, no-shell-v2) and reads back what was run from
 * argv.log, shell.log and shell-ends.log. Task reports from worker threads and merges into
 * DeviceRegistry on the main thread, so results are awaited with processEventsUntil.
 */
#include <QProcess>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>

#include "android/AdbOutput.h"
#include "android/AdbProgram.h"
#include "android/ShellSession.h"
#include "android/Task.h"
#include "common/TestSupport.h"
#include "core/DeviceRegistry.h"
#include "core/UserData.h"
#include "core/Localizer.h"
#include "core/Logger.h"
#include "core/MapPoint.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"

namespace {

// Reads a fixture from the ADB_FIXTURES folder as UTF-8. A missing file is a non-fatal failure and
// gives an empty string, so the test goes on and fails on that empty input with the file's name
// already reported.
QString fixture(const QString& name) {
  QFile f(QDir(ADB_FIXTURES).filePath(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
  return QString::fromUtf8(f.readAll());
}

// Parent folders are made first because reply paths nest, as in getprop/<udid>/<prop>. An ASSERT
// here leaves only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

// ---------------------------------------------------------------- parsers

TEST(AdbOutput, ListingOfTheExampleGivesTwoUnnamedRecords) {
  // Listing parsing alone names nothing: both records are USB Android records with info "Android"
  // and no name, whatever their tag.
  const auto records = adb::parseDeviceListing(fixture("devices-example.txt"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->udid(), "R58M12ABCDE");
  EXPECT_EQ(records[0]->tag(), std::optional<QString>("device"));
  EXPECT_EQ(records[1]->udid(), "emulator-5554");
  EXPECT_EQ(records[1]->tag(), std::optional<QString>("unauthorized"));
  for (const auto& r : records) {
    EXPECT_EQ(r->type(), DeviceModel::kAndroid);
    EXPECT_EQ(r->connectType(), DeviceModel::kUSB);
    EXPECT_EQ(r->info(), std::optional<QString>("Android"));
    EXPECT_EQ(r->name(), std::nullopt);
  }
}

// The tag is the whole text after the tab, spaces and parentheses included, as the "no permissions
// (…)" case shows.
TEST(AdbOutput, ListingSkipsNoiseOddLinesAndCarriageReturns) {
  const struct {
    const char* fixture;
    QStringList udids;
    QStringList tags;
  } cases[] = {
      {"devices-empty.txt", {}, {}},  // captured from Debian's adb with no phone
      {"devices-mixed.txt",
       {"0123456789ABCDEF", "192.168.1.20:5555", "HT7A1B"},
       {"device", "offline", "no permissions (user in plugdev group; are your udev rules wrong?)"}},
  };
  for (const auto& c : cases) {
    QStringList udids, tags;
    for (const auto& r : adb::parseDeviceListing(fixture(c.fixture))) {
      udids << r->udid();
      tags << r->tag().value_or("<none>");
    }
    EXPECT_EQ(udids, c.udids) << c.fixture;
    EXPECT_EQ(tags, c.tags) << c.fixture;
  }
  // Both empty text and a line with no tab ("R58") give no records.
  EXPECT_TRUE(adb::parseDeviceListing("").empty());
  EXPECT_TRUE(adb::parseDeviceListing("R58\n").empty());
}

TEST(AdbOutput, PropertyValuesAndInstallResults) {
  EXPECT_EQ(adb::propertyValue(fixture("getprop-crlf.txt")), "Galaxy S23 Ultra");
  // A reply that is only a newline gives an empty value, which the listing test below treats as
  // "ask the next property".
  EXPECT_EQ(adb::propertyValue("Pixel 7\n"), "Pixel 7");
  EXPECT_EQ(adb::propertyValue("\n"), "");
  EXPECT_EQ(adb::propertyValue("a\r\r\nb"), "a\rb");  // only CR LF pairs and LFs go

  // A success is any line equal to "Success" once its LF, or one CR LF pair, is dropped.
  // "Success\r\r\n" keeps one CR and fails; "Success!" is not exact.
  EXPECT_TRUE(adb::installSucceeded(fixture("install-success-push.txt")));
  EXPECT_TRUE(adb::installSucceeded("Performing Streamed Install\nSuccess\n"));
  EXPECT_TRUE(adb::installSucceeded("Failure [X]\nSuccess"));  // any line exactly "Success"
  EXPECT_TRUE(adb::installSucceeded("Performing Streamed Install\r\nSuccess\r\n"));  // through a terminal
  EXPECT_FALSE(adb::installSucceeded("Success\r\r\n"));
  EXPECT_FALSE(adb::installSucceeded(fixture("install-failure.txt")));
  EXPECT_FALSE(adb::installSucceeded("Success!\n"));
  EXPECT_FALSE(adb::installSucceeded(""));

  // Android 8+ refusing "am startservice" for an app in the background. The
  // fixture follows the activity manager's wording; it was not captured from a phone.
  EXPECT_TRUE(adb::serviceStartRefused(fixture("startservice-background.txt")));
  // Only the background refusal counts as refused. A normal start reply and a "not found" error do
  // not, so only the refusal leads to the foreground retry tested below.
  EXPECT_TRUE(
      adb::serviceStartRefused("Not allowed to start service Intent { cmp=a/.B }: app is in background"));
  EXPECT_FALSE(adb::serviceStartRefused("Starting service: Intent { cmp=a/.B (has extras) }\n"));
  EXPECT_FALSE(adb::serviceStartRefused("Error: Not found; no service started.\n"));
  EXPECT_FALSE(adb::serviceStartRefused(""));
}

// ---------------------------------------------------------------- with the stand-in

struct RecordingDelegate : TaskDelegate {
  // taskDone is called on worker threads, so results and threads are guarded by the mutex, and
  // count() gives the test thread a race-free poll.
  std::mutex mutex;
  std::vector<bool> results;
  std::vector<std::thread::id> threads;
  void taskDone(bool success) override {
    std::lock_guard lock(mutex);
    results.push_back(success);
    threads.push_back(std::this_thread::get_id());
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return results.size();
  }
};

// Each test gets a fresh scratch tree and an emptied DeviceRegistry, and the resource variable is
// restored afterwards.
class AdbRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the folder after the test keeps argv.log and reply files from leaking between tests.
    const QString name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    base = QDir(scratchDir()).filePath(name);
    state = QDir(base).filePath("phone");
    resources = QDir(base).filePath("resources");
    QDir().mkpath(state);
    QDir().mkpath(resources + "/Drivers");
    // The stand-in is the bundled adb; the texts stay the real ones.
    QFile::link(FAKE_ADB, resources + "/Drivers/adb");
    // This reads the old TROVELA_RESOURCE_DIR, so it must run before the qputenv below replaces
    // it. Linking i18n keeps the real texts that availabilityMessage is compared with.
    QFile::link(qEnvironmentVariable("TROVELA_RESOURCE_DIR") + "/i18n", resources + "/i18n");
    savedResources = qgetenv("TROVELA_RESOURCE_DIR");
    qputenv("TROVELA_RESOURCE_DIR", resources.toUtf8());
    qputenv("FAKE_ADB_STATE", state.toUtf8());
    // Counts kAndroidDevices notices and notes whether any came on the main thread; one test
    // expects none did.
    notices = center().addObserver(notification::kAndroidDevices, [this](const Notification&) {
      ++noticeCount;
      noticeOnMain = noticeOnMain || QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    // The registry is process-wide, so clearing its devices and its changed flag keeps one test's
    // phones out of the next.
    DeviceRegistry::shared().setDevices({});
    DeviceRegistry::shared().setDeviceChanged(false);
  }
  void TearDown() override {
    center().removeObserver(notices);
    qputenv("TROVELA_RESOURCE_DIR", savedResources);
  }
  static NotificationCenter& center() { return NotificationCenter::defaultCenter(); }

  // Every argument vector the stand-in received, in order.
  QList<QStringList> argvLog() const {
    // Each line of argv.log is one run, with every argument followed by the 0x1f separator.
    // Splitting therefore leaves an empty last piece, which removeLast drops: "devices\x1f" gives
    // {"devices", ""} and then {"devices"}. A missing log means nothing has run yet.
    QList<QStringList> runs;
    QFile f(state + "/argv.log");
    if (!f.open(QIODevice::ReadOnly)) return runs;
    for (const QByteArray& line : f.readAll().split('\n')) {
      if (line.isEmpty()) continue;
      QStringList args = QString::fromUtf8(line).split(QChar(0x1f));
      args.removeLast();  // after the last separator
      runs << args;
    }
    return runs;
  }
  // The count is the total since SetUp, so a second poll waits for 2, not 1. It gives up after 20
  // seconds.
  bool waitForNotices(int n) {
    return processEventsUntil([&] { return noticeCount.load() >= n; }, std::chrono::seconds(20));
  }
  // Lets the queued merge reach the main thread.
  void settle() { QCoreApplication::processEvents(); }

  QString base, state, resources;
  QByteArray savedResources;
  NotificationCenter::Token notices = 0;
  // These are atomic because the observer runs on worker threads while the test thread reads them.
  std::atomic<int> noticeCount{0};
  std::atomic<bool> noticeOnMain{false};
};

TEST_F(AdbRunner, ListingNamesAuthorisedPhonesAndMergesOnTheMainThread) {
  writeFile(state + "/devices", fixture("devices-example.txt").toUtf8());
  // An empty marketname reply sends the query on to ro.product.model. That reply's CR LF is
  // trimmed, giving "SM-G991B".
  writeFile(state + "/getprop/R58M12ABCDE/ro.product.marketname", "\n");  // empty: fall back
  writeFile(state + "/getprop/R58M12ABCDE/ro.product.model", "SM-G991B\r\n");

  Task poll;
  poll.getDevices();
  ASSERT_TRUE(waitForNotices(1));
  // The notice comes from the worker, and the registry changes later on the main thread, hence the
  // second wait.
  EXPECT_FALSE(noticeOnMain);  // posted on the command's worker
  ASSERT_TRUE(processEventsUntil([] { return DeviceRegistry::shared().devices().size() == 2; }));

  const auto& devices = DeviceRegistry::shared().devices();
  EXPECT_EQ(devices[0]->udid(), "R58M12ABCDE");
  EXPECT_EQ(devices[0]->name(), std::optional<QString>("SM-G991B"));
  EXPECT_EQ(devices[0]->trustStatus(), DeviceModel::kAuthorized);
  EXPECT_EQ(devices[1]->udid(), "emulator-5554");
  EXPECT_EQ(devices[1]->name(), std::nullopt);
  EXPECT_EQ(devices[1]->trustStatus(), DeviceModel::kUnauthorized);
  EXPECT_TRUE(DeviceRegistry::shared().deviceChanged());

  const QList<QStringList> expected{
      {"devices"},
      {"-s", "R58M12ABCDE", "shell", "getprop", "ro.product.marketname"},
      {"-s", "R58M12ABCDE", "shell", "getprop", "ro.product.model"},
  };
  // emulator-5554 is tagged unauthorized, so it gets no getprop and stays unnamed.
  EXPECT_EQ(argvLog(), expected);  // no query for the unauthorised phone
  EXPECT_EQ(adb::availability(), adb::Availability::Ready);
}

TEST_F(AdbRunner, MarketNameWinsAndAChosenPhoneStaysTheSameRecord) {
  writeFile(state + "/devices", "List of devices attached\nP7\tdevice\n\n");
  writeFile(state + "/getprop/P7/ro.product.marketname", "Pixel 7\n");
  Task poll;
  poll.getDevices();
  ASSERT_TRUE(waitForNotices(1));
  ASSERT_TRUE(processEventsUntil([] { return DeviceRegistry::shared().devices().size() == 1; }));
  // DeviceRef is shared, so equality below means the same object. The second poll must keep that
  // object for runDevice to stay the chosen phone.
  const DeviceRef chosen = DeviceRegistry::shared().devices().front();
  DeviceRegistry::shared().setRunDevice(chosen);
  EXPECT_EQ(chosen->name(), std::optional<QString>("Pixel 7"));

  // The flag is cleared so the test can see that an unchanged listing does not set it again.
  DeviceRegistry::shared().setDeviceChanged(false);
  poll.getDevices();
  ASSERT_TRUE(waitForNotices(2));
  // waitForNotices only proves the worker posted. settle lets the queued merge run before the
  // registry is read.
  settle();
  ASSERT_EQ(DeviceRegistry::shared().devices().size(), 1u);
  EXPECT_EQ(DeviceRegistry::shared().devices().front(), chosen);
  EXPECT_EQ(DeviceRegistry::shared().runDevice(), chosen);
  EXPECT_FALSE(DeviceRegistry::shared().deviceChanged());
  // Each poll asks the name again. Marketname answers, so model is never queried: 2 listings + 2
  // queries = 4.
  EXPECT_EQ(argvLog().size(), 4);  // two listings, one name query each
}

TEST_F(AdbRunner, OutputThatIsNotUtf8DropsTheAndroidPhones) {
  auto ios = std::make_shared<DeviceModel>();
  ios->setType(DeviceModel::kIOS);
  ios->setUdid("IOS");
  auto old = std::make_shared<DeviceModel>();
  old->setType(DeviceModel::kAndroid);
  old->setUdid("OLD");
  DeviceRegistry::shared().setDevices({ios, old});

  // The bytes after "R58" are not valid UTF-8. The whole listing is dropped, which removes every
  // Android record, OLD included, while the iOS record stays.
  writeFile(state + "/devices", QByteArray("List of devices attached\nR58\xff\xfe\tdevice\n"));
  Task poll;
  poll.getDevices();
  ASSERT_TRUE(waitForNotices(1));
  ASSERT_TRUE(processEventsUntil([] { return DeviceRegistry::shared().devices().size() == 1; }));
  EXPECT_EQ(DeviceRegistry::shared().devices().front(), ios);
  EXPECT_EQ(argvLog().size(), 1);  // nothing to name
}

TEST_F(AdbRunner, InstallsTheBuiltAppGrantsMockLocationAndReportsOnTheWorker) {
  // The resource folder holds the companion app the build made.
  QFile::link(QFileInfo(COMPANION_APK).path(), resources + "/apk");
  // With the vendor variable empty, the app path is the bundled resources/apk/trovela.apk and
  // nothing counts as downloaded.
  ScopedEnv noVendor("TROVELA_VENDOR_API_BASE", "");
  const QString apk = resources + "/apk/trovela.apk";
  ASSERT_EQ(Task::getApkPath(), apk);
  ASSERT_TRUE(QFile::exists(apk)) << "the build did not make " << COMPANION_APK;
  EXPECT_FALSE(Task::companionDownloaded());

  auto delegate = std::make_shared<RecordingDelegate>();
  Task wizard;
  wizard.setDelegate(delegate);

  // The second install is made to fail with the failure text and exit code 1. openApk then
  // succeeds by default.
  wizard.installApk("R58");  // the stand-in's default: a streamed install that succeeds
  ASSERT_TRUE(processEventsUntil([&] { return delegate->count() == 1; }));
  writeFile(state + "/install", fixture("install-failure.txt").toUtf8());
  writeFile(state + "/install.rc", "1");
  wizard.installApk("R58");
  ASSERT_TRUE(processEventsUntil([&] { return delegate->count() == 2; }));
  wizard.openApk("R58");
  ASSERT_TRUE(processEventsUntil([&] { return delegate->count() == 3; }));

  EXPECT_EQ(delegate->results, (std::vector<bool>{true, false, true}));
  // Every report arrives on a worker, never on the test's thread.
  for (auto id : delegate->threads) EXPECT_NE(id, std::this_thread::get_id());
  const QString package = QString::fromLatin1(companion::kPackage);
  // appops follows only the install that worked. The failed install gets none, and openApk is one
  // "am start" with kActivity.
  const QList<QStringList> expected{
      {"-s", "R58", "install", "-r", apk},
      // granted before the report, and only after an install that worked
      {"-s", "R58", "shell", "appops", "set", package, "android:mock_location", "allow"},
      {"-s", "R58", "install", "-r", apk},
      {"-s", "R58", "shell", "am", "start", "-n", package + "/.MainActivity"},
  };
  EXPECT_EQ(argvLog(), expected);
  EXPECT_EQ(QString::fromLatin1(Task::kActivity), package + "/.MainActivity");
}

TEST_F(AdbRunner, AVendorsAppIsKeptInTheDataFolderUnderItsVersion) {
  // With a vendor base set, the app is kept in the data folder under apk/<kVersionName>/.
  ScopedEnv vendor("TROVELA_VENDOR_API_BASE", "https://vendor.invalid/v2/api/apps/");
  EXPECT_TRUE(Task::companionDownloaded());
  EXPECT_EQ(Task::getApkPath(), QDir(userdata::dataFolder()).filePath("apk/1.5/trovela.apk"));
  EXPECT_EQ(QString::fromLatin1(companion::kVersionName), "1.5");
}

TEST_F(AdbRunner, ARefusedAppOpIsLoggedAndTheInstallStillCounts) {
  // appops answers with an error. The install still reports true after two runs, and the error is
  // logged with the udid.
  writeFile(state + "/appops", "Error: Unknown operation string: android:mock_location\n");
  auto delegate = std::make_shared<RecordingDelegate>();
  Task wizard;
  wizard.setDelegate(delegate);
  wizard.installApk("R58");
  ASSERT_TRUE(processEventsUntil([&] { return delegate->count() == 1; }));
  EXPECT_EQ(delegate->results, std::vector<bool>{true});
  EXPECT_EQ(argvLog().size(), 2);
  // The logger is flushed first so buffered lines reach the file before it is read.
  Logger::shared().flush();
  QFile log(Logger::shared().currentLogFilePath());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(
      log.readAll().contains("Could not allow mock locations for the companion app on R58: Error: Unknown "
                             "operation string: android:mock_location"));
}

TEST_F(AdbRunner, SetLocationPassesLongitudeBeforeLatitudeAndRunsInParallel) {
  // Each run lasts half a second, so two runs logged while the first still waits show that
  // setLocation does not queue behind it.
  writeFile(state + "/delay", "0.5");
  Task dispatch;
  dispatch.setLocation("abc", *MapPoint::fromTexts("48.85", "2.35"));
  dispatch.setLocation("abc", *MapPoint::fromTexts("48.86", "2.36"));  // does not wait for the first
  // taskType is set at once, before any run finishes.
  EXPECT_EQ(dispatch.taskType(), Task::kSetLocation);
  ASSERT_TRUE(processEventsUntil([&] { return argvLog().size() == 2; }));
  const QString service = "com.kestrion.trovela/com.kestrion.trovela.service.AdbService";
  auto runs = argvLog();
  // Parallel runs can land in argv.log in either order. Sorting the joined text puts the 2.35 run
  // first.
  std::sort(runs.begin(), runs.end(),
            [](const QStringList& a, const QStringList& b) { return a.join(' ') < b.join(' '); });
  // fromTexts takes latitude then longitude, so ("48.85", "2.35") is sent as lon 2.35 and then lat
  // 48.85, with type 2.
  EXPECT_EQ(runs[0], (QStringList{"-s", "abc", "shell", "am", "startservice", "-n", service, "--ei", "type",
                                  "2", "-e", "lon", "2.35", "-e", "lat", "48.85"}));
  // mid(10) skips "-s", "abc", "shell", "am", "startservice", "-n", the service, "--ei", "type"
  // and "2", leaving only the coordinates.
  EXPECT_EQ(runs[1].mid(10), (QStringList{"-e", "lon", "2.36", "-e", "lat", "48.86"}));
}

TEST(AdbShell, WordsForThePhonesShellStayOneWordAndRunNothing) {
  const struct {
    QString word, quoted;
  } cases[] = {{"48.85837", "48.85837"},
               {"-2.5", "-2.5"},
               {"48.85837$(touch /sdcard/INJECTED)", "'48.85837$(touch /sdcard/INJECTED)'"},
               {"1;reboot", "'1;reboot'"},
               {"it's", "'it'\\''s'"},
               {"a b", "'a b'"},
               {"", "''"}};
  // Digits, dots and a minus pass bare. Anything else is wrapped in single quotes, an inner quote
  // becomes '\'' and empty becomes ''.
  for (const auto& c : cases) EXPECT_EQ(shellQuoted(c.word), c.quoted) << c.word.toStdString();
  // What a POSIX shell makes of each quoted word is the word itself.
  for (const auto& c : cases) {
    QProcess sh;
    // printf '%s' prints the argument with no newline and no escape handling, so the output must
    // equal the original word.
    sh.start("/bin/sh", {"-c", "printf '%s' " + shellQuoted(c.word)});
    ASSERT_TRUE(sh.waitForFinished(5000));
    EXPECT_EQ(QString::fromUtf8(sh.readAllStandardOutput()), c.word);
  }
}

TEST_F(AdbRunner, ARefusedServiceStartIsRetriedAsAForegroundStart) {
  const QString service = "com.kestrion.trovela/com.kestrion.trovela.service.AdbService";
  EXPECT_EQ(QString::fromLatin1(Task::kLocationService), service);
  const QStringList extras{"--ei", "type", "2", "-e", "lon", "2.35", "-e", "lat", "48.85"};
  const QStringList plain = QStringList{"-s", "abc", "shell", "am", "startservice", "-n", service} + extras;
  const QStringList foreground =
      QStringList{"-s", "abc", "shell", "am", "start-foreground-service", "-n", service} + extras;

  Task dispatch;
  dispatch.setLocation("abc", *MapPoint::fromTexts("48.85", "2.35"));  // accepted: one run
  // waitForCommands(0) is polled until it reports true, so the first run has ended before the
  // refusal files are written.
  ASSERT_TRUE(processEventsUntil([&] { return Task::waitForCommands(std::chrono::milliseconds(0)); }));
  EXPECT_EQ(argvLog(), QList<QStringList>{plain});

  // Android 8+ refuses it for an app in the background (on standard error).
  writeFile(state + "/startservice", fixture("startservice-background.txt").section('\n', 1).toUtf8());
  // section('\n', 1) drops the fixture's first line. The remaining refusal text and exit status
  // 255 make this start fail.
  writeFile(state + "/startservice.rc", "255");
  dispatch.setLocation("abc", *MapPoint::fromTexts("48.85", "2.35"));
  // Three runs: the first plain start, the refused plain start, then the foreground start with the
  // same extras.
  ASSERT_TRUE(processEventsUntil([&] { return argvLog().size() == 3; }));
  // Waits for the retry to end before the log is compared.
  ASSERT_TRUE(Task::waitForCommands(std::chrono::seconds(5)));
  EXPECT_EQ(argvLog(), (QList<QStringList>{plain, plain, foreground}));
}

TEST_F(AdbRunner, StopSendsTheStopType) {
  Task dispatch;
  dispatch.stopLocation("abc");
  EXPECT_EQ(dispatch.taskType(), Task::kStopLocation);
  ASSERT_TRUE(processEventsUntil([&] { return argvLog().size() == 1; }));
  EXPECT_EQ(argvLog().front(), (QStringList{"-s", "abc", "shell", "am", "startservice", "-n",
                                            QString::fromLatin1(Task::kLocationService), "--ei", "type",
                                            QString::number(companion::kTypeStop)}));
  // Stop sends kTypeStop with no coordinates. The two types must differ for the service to tell
  // stop from set.
  EXPECT_NE(companion::kTypeStop, companion::kTypeSet);
}

// Declared here because it is used before its definition below.
QString todaysLog();

// The kept shell: what was written to it, one command line each.
QStringList shellLines(const QString& state) {
  // SkipEmptyParts drops the empty piece after the final newline.
  QFile f(state + "/shell.log");
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                     : QStringList();
}
int shellEnds(const QString& state) {
  // One "end" is written per shell that ended, so the count is the number of ended shells.
  QFile f(state + "/shell-ends.log");
  return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("end")) : 0;
}

// One "adb shell -T" carries every command; a shell that dies is started
// again for the next one; a refused start is retried in the foreground on the
// same shell; close() ends the shell itself (its end of input, not a kill).
TEST_F(AdbRunner, PositionsGoThroughOneKeptShellStartedAgainWhenItDies) {
  const QString service = QString::fromLatin1(Task::kLocationService);
  // The kept shell is a single adb run, "-s abc shell -T". Every command below is written into it.
  const QStringList session{"-s", "abc", "shell", "-T"};
  android::ShellSession shell("abc");
  EXPECT_TRUE(Task::runSetLocation("abc", *MapPoint::fromTexts("48.85", "2.35"), &shell));
  EXPECT_TRUE(Task::runSetLocation("abc", *MapPoint::fromTexts("48.86", "2.36"), &shell));
  EXPECT_TRUE(Task::runStopLocation("abc", &shell));
  EXPECT_EQ(argvLog(), QList<QStringList>{session});
  QStringList lines = shellLines(state);
  ASSERT_EQ(lines.size(), 3);
  // Each command has its standard error merged into its output, then echoes a marker made of 32
  // hex digits and a counter. The counter runs 1, 2, 3, one per command.
  const QRegularExpression end(QStringLiteral("^(.*) 2>&1; echo trovela-done-[0-9a-f]{32}-(\\d+)$"));
  const QStringList commands{"am startservice -n " + service + " --ei type 2 -e lon 2.35 -e lat 48.85",
                             "am startservice -n " + service + " --ei type 2 -e lon 2.36 -e lat 48.86",
                             "am startservice -n " + service + " --ei type 3"};
  for (int i = 0; i < 3; ++i) {
    const auto match = end.match(lines[i]);
    ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
    EXPECT_EQ(match.captured(1), commands[i]);
    EXPECT_EQ(match.captured(2), QString::number(i + 1));  // each command its own marker
  }

  // The shell ends after its next command: that one was answered, the one
  // after goes to a new shell.
  writeFile(state + "/shell-die", "");
  // After shell-die the shell answers this command and then ends, so the command still succeeds
  // without a new adb run. The next command starts the second session.
  EXPECT_TRUE(Task::runSetLocation("abc", *MapPoint::fromTexts("1.5", "2.5"), &shell));
  EXPECT_EQ(argvLog().size(), 1);
  EXPECT_TRUE(Task::runSetLocation("abc", *MapPoint::fromTexts("3.5", "4.5"), &shell));
  EXPECT_EQ(argvLog(), (QList<QStringList>{session, session}));
  EXPECT_EQ(shellEnds(state), 1);
  // ("3.5", "4.5") is latitude then longitude, so lon 4.5 comes first.
  EXPECT_TRUE(shellLines(state).last().startsWith("am startservice -n " + service +
                                                  " --ei type 2 -e lon 4.5 -e lat 3.5"));

  // Android 8+ refuses a background start: the foreground start follows on the same shell.
  writeFile(state + "/startservice", fixture("startservice-background.txt").section('\n', 1).toUtf8());
  writeFile(state + "/startservice.rc", "255");
  EXPECT_TRUE(Task::runSetLocation("abc", *MapPoint::fromTexts("5.5", "6.5"), &shell));
  lines = shellLines(state);
  // Both the refused plain start and the foreground start went into the same shell, so argvLog
  // still holds 2 runs.
  EXPECT_TRUE(lines.value(lines.size() - 2)
                  .startsWith("am startservice -n " + service + " --ei type 2 -e lon 6.5 -e lat 5.5"));
  EXPECT_TRUE(lines.last().startsWith("am start-foreground-service -n " + service +
                                      " --ei type 2 -e lon 6.5 -e lat 5.5"));
  EXPECT_EQ(argvLog().size(), 2);

  // close writes "exit" and so ends the shell through its input. Two sessions were started over
  // the test.
  shell.close();
  EXPECT_EQ(shellEnds(state), 2);
  EXPECT_EQ(shellLines(state).last(), "exit");
  EXPECT_EQ(shell.starts(), 2);
}

// A phone whose adb has no shell without a terminal (Android 6 and older):
// each command runs as one adb process, and the shell is not tried again for
// every command.
TEST_F(AdbRunner, APhoneWithoutAPlainShellGetsOneAdbPerCommand) {
  // With no-shell-v2 the "shell -T" session fails once and is not started again. Each command then
  // runs as its own adb process, and the failure is logged.
  writeFile(state + "/no-shell-v2", "");
  const QString service = QString::fromLatin1(Task::kLocationService);
  android::ShellSession shell("abc");
  EXPECT_TRUE(Task::runSetLocation("abc", *MapPoint::fromTexts("48.85", "2.35"), &shell));
  EXPECT_TRUE(Task::runSetLocation("abc", *MapPoint::fromTexts("48.86", "2.36"), &shell));
  const QStringList plain{"-s",    "abc",  "shell", "am", "startservice", "-n",
                          service, "--ei", "type",  "2",  "-e",           "lon"};
  EXPECT_EQ(argvLog(), (QList<QStringList>{{"-s", "abc", "shell", "-T"},
                                           plain + QStringList{"2.35", "-e", "lat", "48.85"},
                                           plain + QStringList{"2.36", "-e", "lat", "48.86"}}));
  EXPECT_EQ(shell.starts(), 1);
  EXPECT_TRUE(
      todaysLog().contains("The adb shell of abc ended: error: device only supports allocating a pty"));
}

// Flushes the logger and reads the current log file, giving an empty string when it cannot be
// opened.
QString todaysLog() {
  Logger::shared().flush();
  QFile f(Logger::shared().currentLogFilePath());
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST_F(AdbRunner, MissingAdbIsReportedOnceAndCommandsSeeNoOutput) {
  // Removing the bundled adb and pointing PATH at a folder with no programs leaves no adb to find
  // anywhere.
  QFile::remove(resources + "/Drivers/adb");
  const QByteArray savedPath = qgetenv("PATH");
  qputenv("PATH", QDir(base).filePath("empty-bin").toUtf8());
  auto old = std::make_shared<DeviceModel>();
  old->setType(DeviceModel::kAndroid);
  old->setUdid("OLD");
  // OLD must vanish: a failed listing leaves no Android records.
  DeviceRegistry::shared().setDevices({old});

  auto delegate = std::make_shared<RecordingDelegate>();
  Task task;
  task.setDelegate(delegate);
  task.getDevices();
  ASSERT_TRUE(waitForNotices(1));
  task.getDevices();
  ASSERT_TRUE(waitForNotices(2));
  task.installApk("R58");
  ASSERT_TRUE(processEventsUntil([&] { return delegate->count() == 1; }));
  // PATH is restored before the checks, so a failing EXPECT cannot leave it broken for later
  // tests.
  qputenv("PATH", savedPath);

  settle();
  EXPECT_TRUE(DeviceRegistry::shared().devices().empty());
  EXPECT_EQ(delegate->results, std::vector<bool>{false});
  EXPECT_EQ(adb::availability(), adb::Availability::NotInstalled);
  EXPECT_EQ(adb::availabilityMessage(), Localizer::shared().text("adb_not_installed"));
  EXPECT_FALSE(adb::availabilityMessage().isEmpty());
  // Three failed attempts, one log line: the missing adb is reported only once.
  EXPECT_EQ(todaysLog().count("adb is not installed"), 1);
}

TEST_F(AdbRunner, AdbThatCannotStartIsToldApartFromAMissingOne) {
  QFile::remove(resources + "/Drivers/adb");
  // A file that exists but is not executable gives CannotStart, not NotInstalled, and its path is
  // logged.
  writeFile(resources + "/Drivers/adb", "not a program");  // no execute permission
  Task poll;
  poll.getDevices();
  ASSERT_TRUE(waitForNotices(1));
  EXPECT_EQ(adb::availability(), adb::Availability::CannotStart);
  EXPECT_EQ(todaysLog().count("adb could not be started: " + resources + "/Drivers/adb"), 1);

  // Back to a working adb: one line says so.
  QFile::remove(resources + "/Drivers/adb");
  // Relinking the working adb turns availability back to Ready, with one "available again" line.
  QFile::link(FAKE_ADB, resources + "/Drivers/adb");
  poll.getDevices();
  ASSERT_TRUE(waitForNotices(2));
  EXPECT_EQ(adb::availability(), adb::Availability::Ready);
  EXPECT_EQ(todaysLog().count("adb is available again"), 1);
}

}  // namespace
