// `trovelactl play` against the virtual iPhone: positions along a GPX track in
// order, laps, Ctrl+C, files that must not move the phone, and several phones
// driven at once.

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "ios/VirtualIphone.h"

namespace {

// The first phone's udid; every PlayTest registers it in SetUp, and latitudes() reads its log
// lines unless told another udid.
const QString kPhone = QStringLiteral("00008101-0000000000000001");
const QString kSecondPhone = QStringLiteral("00008101-0000000000000002");

// Writes text to scratchDir()/name, replacing any earlier content, and returns the path. A failed
// open is only an EXPECT, so the test goes on and gets back a path with nothing written.
QString writeFile(const QString& name, const QByteArray& text) {
  const QString path = scratchDir() + QLatin1Char('/') + name;
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  return path;
}

// A track due north along the meridian 2.3: the points are 0, 11.1 and 22.2
// metres from the start (0.0001 degree is 11.1 m as the march measures it).
const QByteArray kNorth =
    "<?xml version='1.0'?>\n"
    "<gpx version='1.1' xmlns='http://www.topografix.com/GPX/1/1'><trk><name>North</name><trkseg>\n"
    "<trkpt lat='48.8' lon='2.3'><time>2024-05-01T07:00:00Z</time></trkpt>\n"
    "<trkpt lat='48.8001' lon='2.3'><time>2024-05-01T07:00:01Z</time></trkpt>\n"
    "<trkpt lat='48.8002' lon='2.3'><time>2024-05-01T07:00:03Z</time></trkpt>\n"
    "</trkseg></trk></gpx>\n";

// Each test gets its own VirtualIphone in phone_. SetUp marks the first phone mounted and plugged
// over USB before any command runs, so a play with only kPhone has a phone to drive.
class PlayTest : public testing::Test {
 protected:
  void SetUp() override {
    // If the virtual phone never answered "ready", the test stops here instead of failing later on
    // every command.
    ASSERT_TRUE(phone_.started());
    phone_.must(QStringLiteral("mounted %1 yes").arg(kPhone));
    phone_.must(QStringLiteral("plug %1 usb").arg(kPhone));
  }

  // Puts "play" and kPhone in front, so single-phone tests pass only the file and its options.
  void start(QProcess& process, const QStringList& args) {
    run(process, QStringList{QStringLiteral("play"), kPhone} + args);
  }
  // trovelactl with these arguments.
  void run(QProcess& process, const QStringList& args) {
    // systemEnvironment() is read at call time, so it already holds the USBMUXD_SOCKET_ADDRESS
    // that the VirtualIphone constructor set with qputenv; the child reaches the virtual phone
    // through it. A second call finds the Drivers/adb link already there; the false that
    // QFile::link then returns is ignored. FAKE_ADB_STATE names the scratch folder, where the
    // Android test writes "devices" and reads "shell.log".
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString resources = scratchDir() + QStringLiteral("/ctl-resources");
    QDir().mkpath(resources + QStringLiteral("/Drivers"));
    QFile::link(QStringLiteral(FAKE_ADB), resources + QStringLiteral("/Drivers/adb"));
    env.insert(QStringLiteral("TROVELA_RESOURCE_DIR"), resources);
    env.insert(QStringLiteral("FAKE_ADB_STATE"), scratchDir());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TROVELACTL), args);
    ASSERT_TRUE(process.waitForStarted());
  }

  // Latitudes the phone received, in order.
  QStringList latitudes(const QString& udid = kPhone) const {
    // Each log line reads "location <udid> <lat> <lng>", so section 2 is the latitude. It is kept
    // as text so tests can compare the exact digits sent.
    QStringList lats;
    for (const QString& line : phone_.logStartingWith(QStringLiteral("location ") + udid))
      lats.append(line.section(QLatin1Char(' '), 2, 2));
    return lats;
  }
  // Section 3 of the same lines, read for the first phone only.
  QStringList longitudes() const {
    QStringList lngs;
    for (const QString& line : phone_.logStartingWith(QStringLiteral("location ") + kPhone))
      lngs.append(line.section(QLatin1Char(' '), 3, 3));
    return lngs;
  }

  VirtualIphone phone_;
};

// At 8 m/s over a 22.26 m track with 2 laps, each lap sends the points at 0, 8 and 16 m plus the
// end, which makes 8 positions.
TEST_F(PlayTest, PositionsGoAlongTheTrackInOrderLapAfterLap) {
  const QString file = writeFile(QStringLiteral("north.gpx"), kNorth);
  QProcess process;
  start(process, {file, QStringLiteral("--speed"), QStringLiteral("8"), QStringLiteral("--laps"),
                  QStringLiteral("2")});
  // The process must exit by itself within 60 s; the test fails if it is still running.
  ASSERT_TRUE(process.waitForFinished(60000));
  const QString out = QString::fromUtf8(process.readAllStandardOutput());
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString() << out.toStdString();
  // Each lap: its start, 8 m, 16 m, the end (22.26 m); the second starts over.
  // A segment of 0.0001 degree is 11.1319 m as the march measures it.
  const double segment = 11.1319491;
  // Both segments are 11.1319 m long, so a distance d lies at 48.8 + 0.0001·d/11.1319 on either
  // side of the middle point. For 8 m that is about 48.8000719; 16 m falls 4.868 m into the second
  // segment, which the same formula gives.
  const double lap[] = {48.8, 48.8 + 0.0001 * 8 / segment, 48.8 + 0.0001 * 16 / segment, 48.8002};
  const QStringList lats = latitudes();
  ASSERT_EQ(lats.size(), 8) << lats.join(QLatin1Char(' ')).toStdString();
  // i % 4 starts the expected lap over, so the second lap must repeat the first exactly.
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(lats[i].toDouble(), lap[i % 4], 1e-9) << i;
  // Exact text equality means the end point is sent as the file wrote it, not recomputed as
  // 48.80020000.
  EXPECT_EQ(lats[3], QStringLiteral("48.8002"));  // the end point as the file gave it
  for (const QString& lng : longitudes()) EXPECT_EQ(lng, QStringLiteral("2.3"));
  // The header rounds the 22.26 m length to 22 and prints the speed with two decimals.
  EXPECT_TRUE(out.startsWith(QStringLiteral("Playing North: 3 points, 22 m, 2 lap(s), at 8.00 m/s")))
      << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("lap 2/2  22/22 m  48.8002,2.3\n"))) << out.toStdString();
  EXPECT_TRUE(out.endsWith(QStringLiteral("Done: 8 position(s) sent.\n"))) << out.toStdString();
}

// The points are stamped at 0, 1 and 3 s, so one position per second gives t = 0, 1, 2 and 3: four
// positions.
TEST_F(PlayTest, RecordedPaceFollowsTheTimes) {
  const QString file = writeFile(QStringLiteral("north.gpx"), kNorth);
  QProcess process;
  start(process, {QStringLiteral("--recorded-pace"), file});
  ASSERT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  // 11.1 m in the first second, the next 11.1 m in two: halfway after 2 s.
  const QStringList lats = latitudes();
  ASSERT_EQ(lats.size(), 4) << lats.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(lats[0], QStringLiteral("48.8"));
  EXPECT_EQ(lats[1], QStringLiteral("48.8001"));
  // At t = 2 s the march is 1 s into the 2 s second segment, halfway between 48.8001 and 48.8002.
  EXPECT_NEAR(lats[2].toDouble(), 48.80015, 1e-9);
  EXPECT_EQ(lats[3], QStringLiteral("48.8002"));
}

TEST_F(PlayTest, CtrlCStopsCleanlyWhereThePhoneWas) {
  const QString file = writeFile(QStringLiteral("north.gpx"), kNorth);
  QProcess process;
  start(process, {file, QStringLiteral("--speed"), QStringLiteral("1")});
  // Waiting for two logged positions means the run is underway and has not finished when the
  // signal comes.
  ASSERT_TRUE(processEventsUntil([&] { return latitudes().size() >= 2; }, std::chrono::seconds(20)));
  ::kill(static_cast<pid_t>(process.processId()), SIGINT);
  ASSERT_TRUE(process.waitForFinished(20000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  // NormalExit with code 130 (128 + SIGINT) means the program caught the signal and exited by
  // itself, not that the signal killed it.
  EXPECT_EQ(process.exitCode(), 130);
  const QString out = QString::fromUtf8(process.readAllStandardOutput());
  // The message must report exactly as many positions as the phone logged.
  const int sent = static_cast<int>(latitudes().size());
  EXPECT_LT(sent, 20);  // 22 m at 1 m/s would have been 23 positions
  EXPECT_TRUE(out.contains(QStringLiteral("Stopped after %1 position(s); the phone stays at ").arg(sent)))
      << out.toStdString();
}

TEST_F(PlayTest, UnusableFilesAndArgumentsMoveNothing) {
  const QString truncated =
      writeFile(QStringLiteral("cut.gpx"), kNorth.left(kNorth.indexOf("<trkpt lat='48.8002'")));
  // Only the second point loses its time, so the file still plays at a fixed speed but has no
  // recorded pace.
  const QString untimed = writeFile(QStringLiteral("untimed.gpx"),
                                    QByteArray(kNorth).replace("<time>2024-05-01T07:00:01Z</time>", ""));
  // As the table uses them, exit code 1 means the file could not be used and 2 means the arguments
  // were wrong. says is matched as a substring of stderr.
  struct Case {
    QStringList args;
    int exitCode;
    QString says;
  } cases[] = {
      {{truncated}, 1, truncated + QStringLiteral(", line 5: the file ends in the middle")},
      {{untimed, QStringLiteral("--recorded-pace")}, 1, QStringLiteral("has no recorded pace")},
      {{scratchDir() + QStringLiteral("/none.gpx")}, 1, QStringLiteral("none.gpx: no such file")},
      {{untimed, QStringLiteral("--speed"), QStringLiteral("-3")}, 2, QStringLiteral("--speed needs")},
      {{untimed, QStringLiteral("--laps"), QStringLiteral("0")}, 2, QStringLiteral("--laps needs")},
      {{untimed, QStringLiteral("--speed"), QStringLiteral("2"), QStringLiteral("--recorded-pace")},
       2,
       QStringLiteral("exclude each other")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
    QProcess process;
    start(process, c.args);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), c.exitCode);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains(c.says)) << err.toStdString();
  }
  // After all six cases the phone has logged no position at all.
  EXPECT_TRUE(latitudes().isEmpty());
}

// Adds a second mounted, USB-plugged phone on the same virtual device, after the first one that
// PlayTest::SetUp set up.
class SeveralPhones : public PlayTest {
 protected:
  void SetUp() override {
    PlayTest::SetUp();
    phone_.must(QStringLiteral("mounted %1 yes").arg(kSecondPhone));
    phone_.must(QStringLiteral("plug %1 usb").arg(kSecondPhone));
  }
};

TEST_F(SeveralPhones, EveryPhoneGetsTheSamePositionsInOrder) {
  const QString file = writeFile(QStringLiteral("north.gpx"), kNorth);
  struct Case {
    QStringList phones;
  } cases[] = {{{kPhone, kSecondPhone}}, {{QStringLiteral("--all")}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phones.join(QLatin1Char(' ')).toStdString());
    // The log keeps growing across the two runs in one test, so only the lines after these counts
    // belong to this run.
    const qsizetype before = latitudes(kPhone).size(), secondBefore = latitudes(kSecondPhone).size();
    QProcess process;
    run(process, QStringList{QStringLiteral("play")} + c.phones +
                     QStringList{file, QStringLiteral("--speed"), QStringLiteral("8"),
                                 QStringLiteral("--laps"), QStringLiteral("2")});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString() << out.toStdString();
    const QStringList first = latitudes(kPhone).mid(before);
    ASSERT_EQ(first.size(), 8) << first.join(QLatin1Char(' ')).toStdString();
    // Element by element, the second phone got the same latitude texts in the same order.
    EXPECT_EQ(latitudes(kSecondPhone).mid(secondBefore), first);
    EXPECT_EQ(first[3], QStringLiteral("48.8002"));
    // Each position is printed once, not once per phone.
    EXPECT_TRUE(out.endsWith(QStringLiteral("Done: 8 position(s) sent.\n"))) << out.toStdString();
  }

  // set-location: both phones, one position.
  QProcess process;
  // set-location takes several ids before the latitude and longitude and sends that one position
  // to each phone.
  run(process,
      {QStringLiteral("set-location"), kPhone, kSecondPhone, QStringLiteral("47.5"), QStringLiteral("3.25")});
  ASSERT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  EXPECT_EQ(latitudes(kPhone).last(), QStringLiteral("47.5"));
  EXPECT_EQ(latitudes(kSecondPhone).last(), QStringLiteral("47.5"));
}

// An Android phone on the adb stand-in marches with the iPhones: the same
// positions, in the same order, each on its phone's kept shell.
TEST_F(SeveralPhones, AnAndroidPhoneMarchesWithTheIphones) {
  const QString serial = QStringLiteral("R58PLAYMIX");
  // The devices file in the FAKE_ADB_STATE folder lists this serial in the "device" state.
  writeFile(QStringLiteral("devices"), "List of devices attached\nR58PLAYMIX\tdevice\n\n");
  const QString file = writeFile(QStringLiteral("north.gpx"), kNorth);
  // Reads shell.log from the same folder. For each line holding " -e lat ", it takes the word
  // after those 8 characters as the latitude. With no log file, the list is empty.
  const auto androidLatitudes = [] {
    QStringList lats;
    QFile log(scratchDir() + QStringLiteral("/shell.log"));
    if (!log.open(QIODevice::ReadOnly)) return lats;
    for (const QByteArray& line : log.readAll().split('\n')) {
      const qsizetype at = line.indexOf(" -e lat ");
      if (at >= 0) lats << QString::fromUtf8(line.mid(at + 8)).section(QLatin1Char(' '), 0, 0);
    }
    return lats;
  };
  // Once with the first iPhone and the serial named, then with --all.
  for (const QStringList& phones : {QStringList{kPhone, serial}, QStringList{QStringLiteral("--all")}}) {
    SCOPED_TRACE(phones.join(QLatin1Char(' ')).toStdString());
    const qsizetype before = latitudes(kPhone).size(), androidBefore = androidLatitudes().size();
    QProcess process;
    run(process, QStringList{QStringLiteral("play")} + phones +
                     QStringList{file, QStringLiteral("--speed"), QStringLiteral("8"),
                                 QStringLiteral("--laps"), QStringLiteral("2")});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QStringList iphone = latitudes(kPhone).mid(before);
    ASSERT_EQ(iphone.size(), 8) << iphone.join(QLatin1Char(' ')).toStdString();
    // The Android phone's new latitudes must match the iPhone's run in text and order.
    EXPECT_EQ(androidLatitudes().mid(androidBefore), iphone);
  }
  // --all took the second iPhone too.
  EXPECT_EQ(latitudes(kSecondPhone).size(), 8);
  // Leaves the devices file listing no phone.
  writeFile(QStringLiteral("devices"), "List of devices attached\n\n");
}

TEST_F(SeveralPhones, APhoneLostMidwayIsNamedAndTheOthersGoOn) {
  const QString file = writeFile(QStringLiteral("north.gpx"), kNorth);
  QProcess process;
  run(process,
      {QStringLiteral("play"), kPhone, kSecondPhone, file, QStringLiteral("--speed"), QStringLiteral("3")});
  // The second phone has taken some positions before it is pulled, so it fails partway through the
  // run.
  ASSERT_TRUE(
      processEventsUntil([&] { return latitudes(kSecondPhone).size() >= 2; }, std::chrono::seconds(20)));
  // Pulled out: its connection goes with it.
  phone_.must(QStringLiteral("unplug %1 usb").arg(kSecondPhone));
  phone_.must(QStringLiteral("drop %1 location").arg(kSecondPhone));
  ASSERT_TRUE(process.waitForFinished(60000));
  const QString out = QString::fromUtf8(process.readAllStandardOutput());
  const QString err = QString::fromUtf8(process.readAllStandardError());
  // Exit code 3 is what a run that lost one phone partway returns.
  EXPECT_EQ(process.exitCode(), 3) << err.toStdString() << out.toStdString();
  // The first phone got the whole lap, in order: 0, 3, … 21 m, the end.
  const QStringList lats = latitudes(kPhone);
  ASSERT_EQ(lats.size(), 9) << lats.join(QLatin1Char(' ')).toStdString();
  // Strictly rising latitudes: no position was repeated or skipped back while the other phone
  // failed.
  for (int i = 1; i < lats.size(); ++i) EXPECT_GT(lats[i].toDouble(), lats[i - 1].toDouble()) << i;
  EXPECT_EQ(lats.last(), QStringLiteral("48.8002"));
  EXPECT_LT(latitudes(kSecondPhone).size(), lats.size());
  // The lost phone is named, once for its run of failures, and in the summary.
  EXPECT_EQ(err.count(kSecondPhone + QStringLiteral(": not sent: ")), 1) << err.toStdString();
  EXPECT_TRUE(err.contains(
      QStringLiteral("Did not take the last position: %1 (1 of 2 phones did).").arg(kSecondPhone)))
      << err.toStdString();
  // The phone that took every position is never named on stderr.
  EXPECT_FALSE(err.contains(kPhone + QStringLiteral(":"))) << err.toStdString();
}

TEST_F(SeveralPhones, PhonesThatCannotBeDrivenStopTheCommandBeforeAnythingMoves) {
  // The second phone is unplugged for every case, so it can never be driven.
  phone_.must(QStringLiteral("unplug %1 usb").arg(kSecondPhone));
  const QString file = writeFile(QStringLiteral("north.gpx"), kNorth);
  struct Case {
    QStringList args;
    int exitCode;
    QString says;
  } cases[] = {
      {{QStringLiteral("play"), kPhone, kSecondPhone, file},
       1,
       QStringLiteral("No phone with the id %1 is attached.").arg(kSecondPhone)},
      {{QStringLiteral("set-location"), kSecondPhone, kPhone, QStringLiteral("1"), QStringLiteral("2")},
       1,
       QStringLiteral("No phone with the id %1 is attached.").arg(kSecondPhone)},
      {{QStringLiteral("play"), QStringLiteral("--all"), kPhone, file},
       2,
       QStringLiteral("--all and phone ids exclude each other")},
      {{QStringLiteral("play"), file}, 2, QStringLiteral("play needs the ids of the phones, or --all")},
  };
  // Each case must exit with its code and message before any position is sent; the check after the
  // loop proves the first phone never moved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
    QProcess process;
    run(process, c.args);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), c.exitCode);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains(c.says)) << err.toStdString();
  }
  EXPECT_TRUE(latitudes(kPhone).isEmpty());
}

}  // namespace
