// The location dispatch against real back ends: the virtual iPhone through
// libimobiledevice, the device-services tool stand-in, the adb stand-in.

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "core/DataCenter.h"
#include "core/DeviceModel.h"
#include "ios/VirtualIphone.h"
#include "movement/LocationDispatch.h"
#include "tunnel/PyTask.h"

namespace {

// The phone plugged over the network in the first test.
const QString kPhone = QStringLiteral("00008101-0000000000000D01");

// In these tests type 1 is an iPhone and 2 an Android device, iosType 1 an iPhone before 17 and 2
// one of 17 or later, connectType 1 USB and 2 network, as the cases below pair them with the
// virtual phone's transports.
std::shared_ptr<DeviceModel> device(qint64 type, qint64 iosType, qint64 connectType, const QString& udid) {
  auto d = std::make_shared<DeviceModel>();
  d->setType(type);
  d->setIosType(iosType);
  d->setConnectType(connectType);
  d->setUdid(udid);
  return d;
}

class DispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    // A resource folder whose tool and adb are the stand-ins.
    resources = scratchDir() + "/resources";
    state = scratchDir() + "/state";
    QDir().mkpath(resources + "/Py/main");
    QDir().mkpath(resources + "/Drivers");
    QDir().mkpath(state);
    QFile::link(FAKE_TOOL, resources + "/Py/main/main");
    QFile::link(FAKE_ADB, resources + "/Drivers/adb");
    qputenv("TROVELA_RESOURCE_DIR", resources.toUtf8());
    qputenv("FAKE_TOOL_STATE", state.toUtf8());
    qputenv("FAKE_ADB_STATE", state.toUtf8());
    qputenv("TROVELA_SUDO", FAKE_SUDO);
  }
  // The run device lives in the shared DataCenter, so it is cleared to keep it from reaching the
  // next test.
  void TearDown() override { DataCenter::shared().setRunDevice(nullptr); }

  // A log not yet written gives an empty list, so the polling loops simply keep waiting.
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

  // Switched off beforehand so the check below shows that the dispatch turned it back on.
  DataCenter::shared().setShowCloseMessage(false);
  // Each phone is reachable on one transport only, so a wrong option fails.
  DataCenter::shared().setRunDevice(device(1, 1, 2, kPhone));
  dispatch.setLocation("22.55329", "113.88308");
  DataCenter::shared().setRunDevice(device(1, 1, 1, usbPhone));
  dispatch.setLocation("48.8584", "2.2945");
  // The two lines must come in the order of the calls, each on its own phone's udid.
  EXPECT_EQ(phone.waitForLines("location ", 2),
            (QStringList{QStringLiteral("location %1 22.55329 113.88308").arg(kPhone),
                         QStringLiteral("location %1 48.8584 2.2945").arg(usbPhone)}));
  EXPECT_TRUE(DataCenter::shared().showCloseMessage());
  EXPECT_EQ(DataCenter::shared().getLastLocation(), "48.8584,2.2945");
}

TEST_F(DispatchTest, Iphones17AndLaterGoToTheToolAndroidToAdb) {
  DataCenter::shared().setRunDevice(device(1, 2, 1, kPhone));
  dispatch.setLocation("51.5", "-0.12");
  ASSERT_TRUE(processEventsUntil([&] { return !lines("locations.log").isEmpty(); }, std::chrono::seconds(15)));
  EXPECT_EQ(lines("locations.log"), QStringList{"start 51.5 -0.12"});
  PyTask::sharedInstance().stopAll();

  DataCenter::shared().setRunDevice(device(2, 0, 1, "R58M123ABC"));
  dispatch.setLocation("40.7", "-74");
  ASSERT_TRUE(processEventsUntil([&] { return lines("argv.log").filter("startservice").size() == 1; },
                                 std::chrono::seconds(15)));
  const QString adbRun = lines("argv.log").filter("startservice").first();
  for (const char* piece : {"R58M123ABC", "lon", "-74", "lat", "40.7"})
    EXPECT_TRUE(adbRun.contains(QLatin1String(piece))) << adbRun.toStdString();

  // No current device: only recorded.
  DataCenter::shared().setRunDevice(nullptr);
  // The log length is taken before the call and checked again after 300 ms: no program runs
  // without a device, yet the location is still recorded.
  const qsizetype runs = lines("argv.log").size();
  dispatch.setLocation("1.25", "2.5");
  EXPECT_EQ(DataCenter::shared().getLastLocation(), "1.25,2.5");
  EXPECT_EQ(dispatch.lastPoint()->value("lat").toString(), "1.25");
  processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(lines("argv.log").size(), runs);
}

TEST(CoordinateText, ShortestRoundTripPlainDecimals) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{22.55329, "22.55329"}, {-0.12, "-0.12"}, {0.00001, "0.00001"}, {48.0, "48"},
               {0.1 + 0.2, "0.30000000000000004"}, {-179.99999999999997, "-179.99999999999997"}};
  for (const auto& c : cases) {
    EXPECT_EQ(coordinateText(c.value), QString::fromLatin1(c.text));
    EXPECT_EQ(coordinateText(c.value).toDouble(), c.value);
  }
}

}  // namespace
