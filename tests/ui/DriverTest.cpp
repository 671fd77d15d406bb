// The developer disk image from the wizard's side: chosen by version, fetched
// from the HTTP stand-in, mounted on the virtual iPhone.

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "common/HttpPeer.h"
#include "common/TestSupport.h"
#include "core/DataCenter.h"
#include "core/DeviceModel.h"
#include "core/MBInfoModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "ios/KivoDevice.h"
#include "ios/VirtualIphone.h"
#include "ui/DriverInstaller.h"

namespace {

const QString kPhone = "00008101-0000000000000D1A";

class DriverTest : public testing::Test {
 protected:
  DriverTest() : peer(scratchDir() + "/files.log") {}
  void SetUp() override {
    ASSERT_TRUE(phone.started());
    ASSERT_TRUE(peer.ok());
    phone.must(QString("plug %1 usb").arg(kPhone));
    QDir(DataCenter::shared().getAppFolderURL() + "/Drivers").removeRecursively();  // nothing from an earlier test
    qputenv("TROVELA_DRIVER_URL", (peer.base() + "files/").toUtf8());
    auto record = std::make_shared<DeviceModel>();
    record->setType(1);
    record->setUdid(kPhone);
    record->setConnectType(1);
    record->setIOSDevice(KivoDevice::initWithUDID(kPhone, true));
    DataCenter::shared().setDevices({record});
    DataCenter::shared().setRunDevice(record);
  }
  QString folder(const QString& version) const { return DataCenter::shared().getAppFolderURL() + "/Drivers/" + version; }

  VirtualIphone phone;
  HttpPeer peer;
  DriverInstaller installer;
};

TEST_F(DriverTest, MissingPairIsFetchedSignatureFirstThenMounted) {
  QSignalSpy mounted(&installer, &DriverInstaller::mounted);
  QSignalSpy progress(&installer, &DriverInstaller::progress);
  installer.checkDriver("16.7.2");
  ASSERT_TRUE(processEventsUntil([&] { return mounted.count() == 1; }, std::chrono::seconds(20)));
  QStringList paths;
  for (const QJsonObject& r : peer.requests()) paths << r["path"].toString();
  EXPECT_EQ(paths, (QStringList{"/files/16.7/inject.dmg.signature", "/files/16.7/inject.dmg"}));
  EXPECT_TRUE(QFile::exists(folder("16.7") + "/inject.dmg"));
  EXPECT_FALSE(progress.isEmpty());
  EXPECT_DOUBLE_EQ(progress.last().first().toDouble(), 1.0);
  EXPECT_EQ(phone.logStartingWith("mount ").size(), 1);
  EXPECT_EQ(DataCenter::shared().runDevice()->iosType(), 1);
}

TEST_F(DriverTest, APairInTheFolderIsMountedWithoutDownloading) {
  QDir().mkpath(folder("15.0"));
  for (const char* name : {"inject.dmg", "inject.dmg.signature"}) {
    QFile f(folder("15.0") + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, 'x'));
  }
  QSignalSpy mounted(&installer, &DriverInstaller::mounted);
  installer.checkDriver("15.0");
  EXPECT_EQ(mounted.count(), 1);
  EXPECT_TRUE(peer.requests().isEmpty());
}

TEST_F(DriverTest, AFailedDownloadSaysWhichFileAndWhere) {
  qputenv("TROVELA_DRIVER_URL", "http://127.0.0.1:9/");
  std::vector<MBInfoModel> messages;
  Observation watch(NotificationCenter::defaultCenter(), notification::kMessage,
                    [&](const Notification& n) { messages.push_back(n.object.value<MBInfoModel>()); });
  QSignalSpy failed(&installer, &DriverInstaller::downloadFailed);
  installer.checkDriver("16.7.2");
  ASSERT_TRUE(processEventsUntil([&] { return failed.count() == 1; }, std::chrono::seconds(20)));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, 2);
  EXPECT_TRUE(messages[0].detail->contains("inject.dmg.signature")) << messages[0].detail->toStdString();
  EXPECT_TRUE(messages[0].detail->contains(QDir::toNativeSeparators(folder("16.7"))));
  EXPECT_TRUE(phone.logStartingWith("mount ").isEmpty());
}

TEST_F(DriverTest, VersionsChooseTheirBackEnd) {
  QSignalSpy tool(&installer, &DriverInstaller::needsTool);
  installer.checkDriver("17.0.1");
  EXPECT_EQ(tool.count(), 1);
  EXPECT_EQ(DataCenter::shared().runDevice()->iosType(), 2);
  installer.checkDriver("16");  // one part: nothing more
  EXPECT_EQ(DataCenter::shared().runDevice()->iosType(), 1);
  processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(peer.requests().isEmpty());
}

}  // namespace
