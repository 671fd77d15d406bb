// The developer disk image from the wizard's side: chosen by version, fetched
// from the HTTP stand-in, mounted on the virtual iPhone.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "common/HttpPeer.h"
#include "common/TestSupport.h"
#include "core/DeviceRegistry.h"
#include "core/UserData.h"
#include "core/DeviceModel.h"
#include "core/MBInfoModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "ios/IosDevice.h"
#include "ios/VirtualIphone.h"
#include "ui/DriverInstaller.h"

namespace {

const QString kPhone = "00008101-0000000000000D1A";

// Every message-overlay notice posted while it lives.
struct ShownMessages {
  // Grows for as long as the holder lives: each kMessage notification's object is converted to
  // MBInfoModel and appended, so a test that builds one before checkDriver sees every overlay
  // message the installer posts.
  std::vector<MBInfoModel> list;
  Observation watch{NotificationCenter::defaultCenter(), notification::kMessage,
                    [this](const Notification& n) { list.push_back(n.object.value<MBInfoModel>()); }};
};

class DriverTest : public testing::Test {
 protected:
  DriverTest() : peer(scratchDir() + "/files.log") {}
  void SetUp() override {
    ASSERT_TRUE(phone.started());
    ASSERT_TRUE(peer.ok());
    // The phone is plugged in before IosDevice::create is called for its udid in the record below.
    phone.must(QString("plug %1 usb").arg(kPhone));
    QDir(userdata::dataFolder() + "/Drivers").removeRecursively();  // nothing from an earlier test
    qputenv("TROVELA_DRIVER_URL", (peer.base() + "files/").toUtf8());
    // A single USB iOS record is made both the whole device list and the run device; the tests
    // read its iosType back after checkDriver to see which back end was chosen.
    auto record = std::make_shared<DeviceModel>();
    record->setType(DeviceModel::kIOS);
    record->setUdid(kPhone);
    record->setConnectType(DeviceModel::kUSB);
    record->setIOSDevice(IosDevice::create(kPhone, true));
    DeviceRegistry::shared().setDevices({record});
    DeviceRegistry::shared().setRunDevice(record);
  }
  // The installer keeps major.minor folders, e.g. folder("16.7") gives <dataFolder>/Drivers/16.7.
  QString folder(const QString& version) const { return userdata::dataFolder() + "/Drivers/" + version; }

  VirtualIphone phone;
  HttpPeer peer;
  DriverInstaller installer;
};

// For "16.7.2" the signature is requested before the image, both are saved under the local name
// inject.dmg, progress ends at 1.0, and one mount is asked.
TEST_F(DriverTest, MissingPairIsFetchedSignatureFirstThenMounted) {
  QSignalSpy mounted(&installer, &DriverInstaller::mounted);
  QSignalSpy progress(&installer, &DriverInstaller::progress);
  installer.checkDriver("16.7.2");
  // Download and mount are asynchronous; the loop is pumped until the mounted signal arrives, for
  // at most 20 seconds.
  ASSERT_TRUE(processEventsUntil([&] { return mounted.count() == 1; }, std::chrono::seconds(20)));
  QStringList paths;
  for (const QJsonObject& r : peer.requests()) paths << r["path"].toString();
  EXPECT_EQ(paths, (QStringList{"/files/16.7/inject.dmg.signature", "/files/16.7/inject.dmg"}));
  EXPECT_TRUE(QFile::exists(folder("16.7") + "/inject.dmg"));
  EXPECT_FALSE(progress.isEmpty());
  EXPECT_DOUBLE_EQ(progress.last().first().toDouble(), 1.0);
  EXPECT_EQ(phone.logStartingWith("mount ").size(), 1);
  EXPECT_EQ(DeviceRegistry::shared().runDevice()->iosType(), DeviceModel::kBefore17);
}

TEST_F(DriverTest, APairInTheFolderIsMountedWithoutDownloading) {
  // The phone reports no image mounted, so the installer has to mount one; any non-empty pair in
  // the version folder is mounted without touching the network.
  phone.must(QString("mounted %1 no").arg(kPhone));
  QDir().mkpath(folder("15.0"));
  for (const char* name : {"inject.dmg", "inject.dmg.signature"}) {
    QFile f(folder("15.0") + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, 'x'));
  }
  QSignalSpy mounted(&installer, &DriverInstaller::mounted);
  installer.checkDriver("15.0");
  ASSERT_TRUE(processEventsUntil([&] { return mounted.count() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(phone.logStartingWith("mount ").size(), 1);
  EXPECT_TRUE(peer.requests().isEmpty());
}

TEST_F(DriverTest, AFailedDownloadSaysWhichFileAndWhere) {
  // Replaces the fixture's base so the very first download, the signature, fails.
  qputenv("TROVELA_DRIVER_URL", "http://127.0.0.1:9/");
  ShownMessages shown;
  const std::vector<MBInfoModel>& messages = shown.list;
  QSignalSpy failed(&installer, &DriverInstaller::downloadFailed);
  installer.checkDriver("16.7.2");
  ASSERT_TRUE(processEventsUntil([&] { return failed.count() == 1; }, std::chrono::seconds(20)));
  // The reason goes to the wizard's screen, which keeps it; no fading warning.
  EXPECT_TRUE(messages.empty());
  // The third argument of downloadFailed is the reason text; it names the file that failed and the
  // folder, with native separators.
  const QString reason = failed.first().at(2).toString();
  EXPECT_TRUE(reason.contains("inject.dmg.signature")) << reason.toStdString();
  EXPECT_TRUE(reason.contains(QDir::toNativeSeparators(folder("16.7"))));
  EXPECT_TRUE(phone.logStartingWith("mount ").isEmpty());
}

// needsTool is counted without pumping events, so for 17.0.1 it is emitted within checkDriver;
// "16" only sets kBefore17.
TEST_F(DriverTest, VersionsChooseTheirBackEnd) {
  QSignalSpy tool(&installer, &DriverInstaller::needsTool);
  installer.checkDriver("17.0.1");
  EXPECT_EQ(tool.count(), 1);
  EXPECT_EQ(DeviceRegistry::shared().runDevice()->iosType(), DeviceModel::kFrom17);
  installer.checkDriver("16");  // one part: nothing more
  EXPECT_EQ(DeviceRegistry::shared().runDevice()->iosType(), DeviceModel::kBefore17);
  // The always-false predicate just runs the loop for 200 ms, long enough for any late request to
  // show up.
  processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(peer.requests().isEmpty());
}

// The public collection's layout, served by the stand-in under /ddi/<versions present>/.
struct SourceCase {
  const char* name;
  const char* present;  // the stand-in's spec: versions it has, and its faults
  const char* phoneVersion;
  QStringList expectedPaths;  // after /ddi/<present>/DeveloperDiskImages/
  bool mounts;
};

// Traces: for 16.7.2 against a source holding only 16.6, 16.7's signature is missed, then 16.6's
// signature and image are fetched. For 15.2 the installer counts the minor down to 15.0 and never
// tries another major. A truncated image is fetched but never mounted.
TEST_F(DriverTest, ThePublicSourceServesTheNearestVersionItHasAndNeverMountsAHalfFile) {
  const SourceCase cases[] = {
      {"exact version",
       "16.7",
       "16.7.2",
       {"16.7/DeveloperDiskImage.dmg.signature", "16.7/DeveloperDiskImage.dmg"},
       true},
      {"16.7 missing, 16.6 present",
       "16.6",
       "16.7.2",
       {"16.7/DeveloperDiskImage.dmg.signature", "16.6/DeveloperDiskImage.dmg.signature",
        "16.6/DeveloperDiskImage.dmg"},
       true},
      {"nothing of that major",
       "16.6",
       "15.2",
       {"15.2/DeveloperDiskImage.dmg.signature", "15.1/DeveloperDiskImage.dmg.signature",
        "15.0/DeveloperDiskImage.dmg.signature"},
       false},
      {"image cut off half-way",
       "16.7,truncate",
       "16.7.2",
       {"16.7/DeveloperDiskImage.dmg.signature", "16.7/DeveloperDiskImage.dmg"},
       false},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case resets the driver folder, the phone's mount state, its log and the request log, so
    // the exact path lists compare only this case's requests.
    QDir(userdata::dataFolder() + "/Drivers").removeRecursively();
    phone.must(QString("mounted %1 no").arg(kPhone));
    phone.clearLog();
    QFile::remove(scratchDir() + "/files.log");
    const QString source = peer.base() + "ddi/" + c.present + "/";
    // An empty own base makes the installer use the public source; both variables are restored at
    // the end of each iteration.
    ScopedEnv noOwnBase("TROVELA_DRIVER_URL", "");
    ScopedEnv publicBase("TROVELA_DISK_IMAGE_URL", source.toUtf8());
    ShownMessages shown;
    const std::vector<MBInfoModel>& messages = shown.list;
    // Shadows the fixture's installer, so each case starts from a new one.
    DriverInstaller installer;
    QSignalSpy mounted(&installer, &DriverInstaller::mounted);
    QSignalSpy failed(&installer, &DriverInstaller::downloadFailed);
    // Keeps major.minor: "16.7.2" becomes "16.7" and "15.2" stays "15.2".
    const QString version = QString(c.phoneVersion).section('.', 0, 1);
    installer.checkDriver(c.phoneVersion);
    ASSERT_TRUE(
        processEventsUntil([&] { return mounted.count() + failed.count() > 0; }, std::chrono::seconds(20)));
    QStringList paths;
    for (const QJsonObject& r : peer.requests())
      paths << r["path"].toString().remove("/ddi/" + QString(c.present) + "/DeveloperDiskImages/");
    EXPECT_EQ(paths, c.expectedPaths);
    EXPECT_EQ(mounted.count(), c.mounts ? 1 : 0);
    // Whatever happened, it is saved in the phone's own version folder under our names.
    const QString image = folder(version) + "/inject.dmg";
    EXPECT_EQ(QFile::exists(image), c.mounts);
    if (c.mounts) {
      EXPECT_EQ(QFileInfo(image).size(), 20000);
      EXPECT_EQ(QFileInfo(folder(version) + "/inject.dmg.signature").size(), 128);
      EXPECT_EQ(phone.logStartingWith("mount ").size(), 1);
    } else {
      EXPECT_TRUE(phone.logStartingWith("mount ").isEmpty());
      EXPECT_TRUE(messages.empty());
      ASSERT_EQ(failed.count(), 1);
      const QString detail = failed.first().at(2).toString();
      // The failure detail must name both local files, the folder and the source base, so the user
      // can act on it.
      for (const QString& part : {QString("inject.dmg"), QString("inject.dmg.signature"),
                                  QDir::toNativeSeparators(folder(version)), source})
        EXPECT_TRUE(detail.contains(part)) << detail.toStdString() << " lacks " << part.toStdString();
    }
  }
}

TEST_F(DriverTest, AnImageAlreadyMountedOnThePhoneNeedsNoDownload) {
  // With an image already mounted, the installer asks the phone once ("lookup") and neither
  // downloads nor mounts.
  phone.must(QString("mounted %1 yes").arg(kPhone));
  QSignalSpy mounted(&installer, &DriverInstaller::mounted);
  installer.checkDriver("16.7.2");
  ASSERT_TRUE(processEventsUntil([&] { return mounted.count() == 1; }, std::chrono::seconds(20)));
  EXPECT_TRUE(peer.requests().isEmpty());
  EXPECT_EQ(phone.logStartingWith("lookup ").size(), 1);
  EXPECT_TRUE(phone.logStartingWith("mount ").isEmpty());
}

TEST_F(DriverTest, ARedirectToAnotherKindOfAddressIsNotFollowed) {
  ScopedEnv noOwnBase("TROVELA_DRIVER_URL", "");
  ScopedEnv publicBase("TROVELA_DISK_IMAGE_URL", (peer.base() + "ddi/16.7,redirect-away/").toUtf8());
  phone.must(QString("mounted %1 no").arg(kPhone));
  ShownMessages shown;
  const std::vector<MBInfoModel>& messages = shown.list;
  QSignalSpy failed(&installer, &DriverInstaller::downloadFailed);
  installer.checkDriver("16.7.2");
  ASSERT_TRUE(processEventsUntil([&] { return failed.count() == 1; }, std::chrono::seconds(20)));
  EXPECT_TRUE(messages.empty());
  const QString reason = failed.first().at(2).toString();
  EXPECT_TRUE(reason.contains("example.invalid")) << reason.toStdString();
  EXPECT_FALSE(QFile::exists(folder("16.7") + "/inject.dmg.signature"));
}

TEST_F(DriverTest, ARefusedMountSaysWhyAndNeverCountsAsMounted) {
  // Each fault of the phone's mount maps to the Failure::Kind carried as the first argument of
  // mountFailed.
  struct Case {
    const char* fault;
    Failure::Kind kind;
  } cases[] = {
      {"developer-mode-off", Failure::Kind::kNeedsUser},
      {"locked", Failure::Kind::kLocked},
      {"bad-signature", Failure::Kind::kRefused},
  };
  // The pair is written once and reused by every case; only the phone's mount state and fault
  // change between cases.
  QDir().mkpath(folder("16.7"));
  for (const char* name : {"inject.dmg", "inject.dmg.signature"}) {
    QFile f(folder("16.7") + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, 'x'));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    phone.must(QString("mounted %1 no").arg(kPhone));
    phone.must(QString("mountfault %1 %2").arg(kPhone, c.fault));
    QSignalSpy mounted(&installer, &DriverInstaller::mounted);
    QSignalSpy refused(&installer, &DriverInstaller::mountFailed);
    installer.checkDriver("16.7.2");
    ASSERT_TRUE(processEventsUntil([&] { return refused.count() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(refused.first().first().value<Failure::Kind>(), c.kind);
    EXPECT_EQ(mounted.count(), 0);
  }
  // The files themselves unreadable: said as such, and the phone is not asked to mount.
  phone.must(QString("mountfault %1 none").arg(kPhone));
  // Clears the mount attempts of the earlier cases so they are not counted.
  phone.clearLog();
  QFile::remove(folder("16.7") + "/inject.dmg.signature");
  QFile(folder("16.7") + "/inject.dmg.signature").open(QIODevice::WriteOnly);  // empty
  QSignalSpy refused(&installer, &DriverInstaller::mountFailed);
  installer.checkDriver("16.7.2");
  ASSERT_TRUE(processEventsUntil([&] { return refused.count() == 1; }, std::chrono::seconds(20)));
  // An unreadable pair is reported as kCannotStart rather than as a refusal by the phone.
  EXPECT_EQ(refused.first().first().value<Failure::Kind>(), Failure::Kind::kCannotStart);
  EXPECT_TRUE(phone.logStartingWith("mount ").isEmpty());
}

}  // namespace
