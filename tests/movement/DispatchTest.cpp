// The location dispatch against real back ends: the virtual iPhone through
// libimobiledevice, the device-services tool stand-in, the adb stand-in.

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/SerialQueue.h"
#include "core/DeviceRegistry.h"
#include "core/AppSession.h"
#include "core/UserData.h"
#include "core/DeviceModel.h"
#include "core/Localizer.h"
#include "ios/VirtualIphone.h"
#include "movement/LocationDispatch.h"
#include "tunnel/DeviceToolRunner.h"

namespace {

const QString kPhone = QStringLiteral("00008101-0000000000000D01");

std::shared_ptr<DeviceModel> device(qint64 type, qint64 iosType, qint64 connectType, const QString& udid) {
  auto d = std::make_shared<DeviceModel>();
  // The numbers as the records carry them (1 iOS, 2 Android; 1 before 17, 2 from 17; 1 USB, 2 Wi-Fi).
  d->setType(static_cast<DeviceModel::Type>(type));
  d->setIosType(static_cast<DeviceModel::IosType>(iosType));
  d->setConnectType(static_cast<DeviceModel::ConnectType>(connectType));
  d->setUdid(udid);
  return d;
}

class DispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    // A resource folder whose tool and adb are the stand-ins.
    resources = scratchDir() + "/resources";
    state = scratchDir() + "/state";
    QDir().mkpath(resources + "/devtool");
    QDir().mkpath(resources + "/Drivers");
    QDir().mkpath(state);
    QFile::link(FAKE_TOOL, resources + "/devtool/trovela-devtool");
    QFile::link(FAKE_ADB, resources + "/Drivers/adb");
    qputenv("TROVELA_RESOURCE_DIR", resources.toUtf8());
    qputenv("FAKE_TOOL_STATE", state.toUtf8());
    qputenv("FAKE_ADB_STATE", state.toUtf8());
    qputenv("TROVELA_SUDO", FAKE_SUDO);
  }
  void TearDown() override {
    dispatch.close();
    DeviceRegistry::shared().setRunDevice(nullptr);
    qunsetenv("TROVELA_IOS_LOCATION_CONNECTION");
  }

  QStringList lines(const QString& file) const {
    QFile f(state + "/" + file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                       : QStringList();
  }

  QString resources, state;
  LocationDispatch dispatch;
};

TEST_F(DispatchTest, IphonesBefore17GetTheLookupOptionOfTheirConnection) {
  VirtualIphone phone;
  ASSERT_TRUE(phone.started());
  phone.must(QStringLiteral("mounted %1 yes").arg(kPhone));
  phone.must(QStringLiteral("plug %1 net %2").arg(kPhone, VirtualIphone::networkAddress()));
  const QString usbPhone = QStringLiteral("00008101-0000000000000D02");
  phone.must(QStringLiteral("mounted %1 yes").arg(usbPhone));
  phone.must(QStringLiteral("plug %1 usb").arg(usbPhone));

  AppSession::shared().setShowCloseMessage(false);
  // Each phone is reachable on one transport only, so a wrong option fails.
  DeviceRegistry::shared().setRunDevice(device(1, 1, 2, kPhone));
  dispatch.setLocation(*MapPoint::fromTexts("22.55329", "113.88308"));
  DeviceRegistry::shared().setRunDevice(device(1, 1, 1, usbPhone));
  dispatch.setLocation(*MapPoint::fromTexts("48.8584", "2.2945"));
  EXPECT_TRUE(dispatch.finish(std::chrono::seconds(30)));
  EXPECT_EQ(phone.waitForLines("location ", 2),
            (QStringList{QStringLiteral("location %1 22.55329 113.88308").arg(kPhone),
                         QStringLiteral("location %1 48.8584 2.2945").arg(usbPhone)}));
  EXPECT_TRUE(AppSession::shared().showCloseMessage());
  EXPECT_EQ(userdata::lastLocation(), "48.8584,2.2945");
}

TEST_F(DispatchTest, Iphones17AndLaterGoToTheToolAndroidToAdb) {
  DeviceRegistry::shared().setRunDevice(device(1, 2, 1, kPhone));
  dispatch.setLocation(*MapPoint::fromTexts("51.5", "-0.12"));
  ASSERT_TRUE(
      processEventsUntil([&] { return !lines("locations.log").isEmpty(); }, std::chrono::seconds(15)));
  EXPECT_EQ(lines("locations.log"), QStringList{"start 51.5 -0.12"});
  DeviceToolRunner::sharedInstance().stopAll();

  DeviceRegistry::shared().setRunDevice(device(2, 0, 1, "R58M123ABC"));
  dispatch.setLocation(*MapPoint::fromTexts("40.7", "-74"));
  ASSERT_TRUE(processEventsUntil([&] { return lines("shell.log").filter("startservice").size() == 1; },
                                 std::chrono::seconds(15)));
  EXPECT_EQ(lines("argv.log").filter("R58M123ABC\x1fshell\x1f-T\x1f").size(), 1);
  const QString adbRun = lines("shell.log").filter("startservice").first();
  for (const char* piece : {"lon -74", "lat 40.7"})
    EXPECT_TRUE(adbRun.contains(QLatin1String(piece))) << adbRun.toStdString();

  // No current device: only recorded, and the failure says there is no phone.
  DeviceRegistry::shared().setRunDevice(nullptr);
  const qsizetype runs = lines("argv.log").size();
  const Result<void> noPhone = dispatch.setLocation(*MapPoint::fromTexts("1.25", "2.5"));
  ASSERT_FALSE(noPhone.ok());
  EXPECT_EQ(noPhone.failure().kind, Failure::Kind::kNotConnected);
  EXPECT_EQ(noPhone.failure().detail, localized("location_no_phone"));
  EXPECT_EQ(userdata::lastLocation(), "1.25,2.5");
  EXPECT_EQ(dispatch.lastPoint()->latText(), "1.25");
  processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(lines("argv.log").size(), runs);
}

// The kept connection: every position on one service connection, in order,
// with the bytes of one full message each; a dropped connection is opened
// again for the next position; stop, the phone's removal notice and close()
// each close it; after close() no worker thread is left.
TEST_F(DispatchTest, IphoneKeepsOneConnectionInOrderReconnectsAndClosesOnStopUnplugAndClose) {
  VirtualIphone phone;
  ASSERT_TRUE(phone.started());
  phone.must(QStringLiteral("mounted %1 yes").arg(kPhone));
  phone.must(QStringLiteral("plug %1 usb").arg(kPhone));
  // The first thread a program makes can bring helpers that stay (the thread
  // sanitizer's own, in that build): one thread made and ended before counting.
  { SerialQueue warmUp("warm-up"); }
  // The writer of the stored last location stays for good once made.
  userdata::setLastLocation(userdata::lastLocation());
  userdata::flushLastLocation();
  const int threadsBefore = threadCount();
  DeviceRegistry::shared().setRunDevice(device(1, 1, 1, kPhone));
  const auto connects = [&] {
    return phone.logStartingWith("service-connect " + kPhone + " com.apple.dt.simulatelocation").size();
  };
  const auto closes = [&] { return phone.logStartingWith("service-closed " + kPhone).size(); };

  QStringList expected;
  for (int i = 1; i <= 5; ++i) {
    const QString lat = QStringLiteral("48.85%1").arg(i);
    ASSERT_TRUE(dispatch.setLocation(*MapPoint::fromTexts(lat, "2.2945")));
    ASSERT_TRUE(dispatch.finish(std::chrono::seconds(30)));  // one at a time: none is replaced
    expected << QStringLiteral("location %1 %2 2.2945").arg(kPhone, lat);
  }
  EXPECT_EQ(phone.waitForLines("location ", 5), expected);
  EXPECT_EQ(connects(), 1);
  EXPECT_EQ(closes(), 0);
  // Each message is exactly the one a single connection would carry.
  EXPECT_EQ(phone.logStartingWith("simulatelocation ").first(),
            "simulatelocation " + kPhone +
                " 00000000"
                "00000006" +
                QString::fromLatin1(QByteArray("48.851").toHex()) + "00000006" +
                QString::fromLatin1(QByteArray("2.2945").toHex()));

  // The phone hangs up: the next position still arrives, on a new connection.
  phone.must(QStringLiteral("drop %1 location").arg(kPhone));
  ASSERT_EQ(phone.waitForLines("service-closed ", 1).size(), 1);
  ASSERT_TRUE(dispatch.setLocation(*MapPoint::fromTexts("10.5", "20.5")));
  EXPECT_TRUE(dispatch.finish(std::chrono::seconds(30)));
  EXPECT_EQ(phone.waitForLines("location ", 6).last(), QStringLiteral("location %1 10.5 20.5").arg(kPhone));
  EXPECT_EQ(connects(), 2);

  // Stop: the stop message, then the connection is closed.
  dispatch.stopLocation();
  EXPECT_TRUE(dispatch.finish(std::chrono::seconds(30)));
  EXPECT_EQ(phone.waitForLines("location-stop ", 1).size(), 1);
  EXPECT_EQ(phone.waitForLines("service-closed ", 2).size(), 2);

  // The phone leaves: its removal notice closes the connection at once.
  ASSERT_TRUE(dispatch.setLocation(*MapPoint::fromTexts("11.5", "21.5")));
  ASSERT_TRUE(dispatch.finish(std::chrono::seconds(30)));
  EXPECT_EQ(closes(), 2);
  NotificationCenter::defaultCenter().post(
      QString::fromLatin1(notification::kDeviceRemoved), {},
      {{QString::fromLatin1(notification::kDeviceKeyUDID), kPhone},
       {QString::fromLatin1(notification::kDeviceKeyUSB), QStringLiteral("1")}});
  EXPECT_EQ(phone.waitForLines("service-closed ", 3).size(), 3);

  // The map closes: connection closed, and the phone's worker thread is gone.
  ASSERT_TRUE(dispatch.setLocation(*MapPoint::fromTexts("12.5", "22.5")));
  ASSERT_TRUE(dispatch.finish(std::chrono::seconds(30)));
  EXPECT_GT(threadCount(), threadsBefore);
  dispatch.close();
  EXPECT_EQ(phone.waitForLines("service-closed ", 4).size(), 4);
  EXPECT_EQ(threadCount(), threadsBefore);
  EXPECT_EQ(connects(), 4);
}

// Behind a slow phone the positions do not pile up: the one being sent goes
// out, then only the newest of those that came meanwhile; order is kept.
TEST_F(DispatchTest, NewestPositionWinsBehindASlowIphone) {
  VirtualIphone phone;
  ASSERT_TRUE(phone.started());
  phone.must(QStringLiteral("mounted %1 yes").arg(kPhone));
  phone.must(QStringLiteral("plug %1 usb").arg(kPhone));
  phone.must(QStringLiteral("slow %1 300").arg(kPhone));
  DeviceRegistry::shared().setRunDevice(device(1, 1, 1, kPhone));
  // The first is taken (its connection is being made, one slow lockdown
  // answer after the other) before the others come: a position not yet taken
  // when a newer one comes is never sent at all.
  ASSERT_TRUE(dispatch.setLocation(*MapPoint::fromTexts("1", "5")));
  ASSERT_FALSE(phone.waitForLines("lockdown " + kPhone, 1).isEmpty());
  for (int i = 2; i <= 40; ++i)
    ASSERT_TRUE(dispatch.setLocation(*MapPoint::fromTexts(QString::number(i), "5")));
  ASSERT_TRUE(dispatch.finish(std::chrono::seconds(60)));
  const QStringList got = phone.waitForLines("location ", 2);
  ASSERT_GE(got.size(), 2);
  EXPECT_LT(got.size(), 5) << got.join('\n').toStdString();
  EXPECT_EQ(got.first(), QStringLiteral("location %1 1 5").arg(kPhone));
  EXPECT_EQ(got.last(), QStringLiteral("location %1 40 5").arg(kPhone));
  int previous = 0;
  for (const QString& line : got) {
    const int lat = line.section(' ', 2, 2).toInt();
    EXPECT_GT(lat, previous) << line.toStdString();
    previous = lat;
  }
}

// The setting that restores one full connection per position, and a phone
// without its service: the refusal reaches the failure handler once.
TEST_F(DispatchTest, PerPositionSettingAndRefusalsToldOnce) {
  VirtualIphone phone;
  ASSERT_TRUE(phone.started());
  phone.must(QStringLiteral("mounted %1 yes").arg(kPhone));
  phone.must(QStringLiteral("plug %1 usb").arg(kPhone));
  qputenv("TROVELA_IOS_LOCATION_CONNECTION", "per-position");
  DeviceRegistry::shared().setRunDevice(device(1, 1, 1, kPhone));
  for (const char* lat : {"1.5", "2.5", "3.5"}) {
    ASSERT_TRUE(dispatch.setLocation(*MapPoint::fromTexts(lat, "7")));
    ASSERT_TRUE(dispatch.finish(std::chrono::seconds(30)));
  }
  EXPECT_EQ(phone.waitForLines("service-closed ", 3).size(), 3);
  EXPECT_EQ(phone.logStartingWith("service-connect " + kPhone + " com.apple.dt.simulatelocation").size(), 3);
  dispatch.close();

  qunsetenv("TROVELA_IOS_LOCATION_CONNECTION");
  QStringList told;
  dispatch.setFailureHandler([&](const QString& why) { told << why; });
  phone.must(QStringLiteral("mounted %1 no").arg(kPhone));
  StderrCapture errors;
  for (const char* lat : {"4.5", "5.5", "6.5"}) {
    ASSERT_TRUE(dispatch.setLocation(*MapPoint::fromTexts(lat, "7")));
    EXPECT_FALSE(dispatch.finish(std::chrono::seconds(30)));
  }
  processEventsUntil([&] { return !told.isEmpty(); });
  processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(told.size(), 1);
  EXPECT_EQ(errors.text().count("[ERROR]: Could not start com.apple.dt.simulatelocation!"), 3);
}

// Android: the positions of one phone go out in order on its kept shell, the
// newest winning when the phone is slower than they come; the stop goes after
// them; close() ends the shell.
TEST_F(DispatchTest, AndroidPositionsInOrderNewestWinsStopLastOnOneShell) {
  QFile delay(state + "/delay");
  ASSERT_TRUE(delay.open(QIODevice::WriteOnly));
  delay.write("0.3");
  delay.close();
  DeviceRegistry::shared().setRunDevice(device(2, 0, 1, "R58M123ABC"));
  // The first is on its way before the others come (see above).
  ASSERT_TRUE(dispatch.setLocation(*MapPoint::fromTexts("1", "3")));
  ASSERT_TRUE(processEventsUntil([&] { return !lines("shell.log").filter("startservice").isEmpty(); },
                                 std::chrono::seconds(30)));
  for (int i = 2; i <= 20; ++i)
    ASSERT_TRUE(dispatch.setLocation(*MapPoint::fromTexts(QString::number(i), "3")));
  dispatch.stopLocation();
  ASSERT_TRUE(dispatch.finish(std::chrono::seconds(60)));
  const QStringList runs = lines("shell.log").filter("startservice");
  ASSERT_GE(runs.size(), 2);
  EXPECT_LT(runs.size(), 5) << runs.join('\n').toStdString();
  EXPECT_TRUE(runs.first().contains(QStringLiteral("-e lat 1 "))) << runs.first().toStdString();
  // The stop replaced the positions still waiting: it is the last command.
  EXPECT_TRUE(runs.last().contains(QStringLiteral("--ei type 3 "))) << runs.last().toStdString();
  EXPECT_FALSE(runs.last().contains(QStringLiteral("-e lat"))) << runs.last().toStdString();
  int previous = 0;
  for (const QString& run : runs.mid(0, runs.size() - 1)) {
    const int lat = run.section(QStringLiteral("-e lat "), 1).section(' ', 0, 0).toInt();
    EXPECT_GT(lat, previous) << run.toStdString();
    previous = lat;
  }
  EXPECT_EQ(lines("argv.log").size(), 1);  // one adb for all of them
  EXPECT_TRUE(lines("shell-ends.log").isEmpty());
  dispatch.close();
  EXPECT_EQ(lines("shell-ends.log"), QStringList{"end"});
}

TEST(CoordinateText, ShortestRoundTripPlainDecimals) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{22.55329, "22.55329"},
               {-0.12, "-0.12"},
               {0.00001, "0.00001"},
               {48.0, "48"},
               {0.1 + 0.2, "0.30000000000000004"},
               {-179.99999999999997, "-179.99999999999997"}};
  for (const auto& c : cases) {
    EXPECT_EQ(coordinateText(c.value), QString::fromLatin1(c.text));
    EXPECT_EQ(coordinateText(c.value).toDouble(), c.value);
  }
}

}  // namespace
