/*
 * Tests the process-wide device registry, which merges each platform's phone listing into one
 * list. It also covers the display names built from a record's fields, the kind table that maps a
 * record to its back end and page name, and the user data helpers: language, last location, data
 * folder, machine id and iPhone model names. All registry tests use the single shared instance, so
 * the fixture empties its list, its run device and its changed flag before each one. The helpers
 * android and iphone build records the way a listing reports them, and the UserData tests read and
 * write the real settings store.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <thread>

#include "common/TestSupport.h"
#include "core/DeviceRegistry.h"
#include "core/UserData.h"
#include "core/DeviceKinds.h"
#include "core/Settings.h"

namespace {

// An Android USB record whose trust status follows the tag: "unauthorized" gives kUnauthorized,
// and any other tag, including the default "device", gives kAuthorized.
DeviceRef android(const QString& udid, std::optional<QString> name, const QString& tag = "device") {
  auto d = std::make_shared<DeviceModel>();
  d->setType(DeviceModel::kAndroid);
  d->setUdid(udid);
  d->setName(std::move(name));
  d->setInfo(QStringLiteral("Android"));
  d->setTag(tag);
  d->setConnectType(DeviceModel::kUSB);
  d->setTrustStatus(tag == "unauthorized" ? DeviceModel::kUnauthorized : DeviceModel::kAuthorized);
  return d;
}

// An iPhone record with only its type, udid and connection set; name and info stay unset.
DeviceRef iphone(const QString& udid, DeviceModel::ConnectType connectType) {
  auto d = std::make_shared<DeviceModel>();
  d->setType(DeviceModel::kIOS);
  d->setUdid(udid);
  d->setConnectType(connectType);
  return d;
}

class DeviceRegistryTest : public ::testing::Test {
 protected:
  // Registry state carries over between tests in one process, so each test starts from an empty
  // list, no run device and the flag cleared.
  void SetUp() override {
    dc.setDevices({});
    dc.setRunDevice(nullptr);
    dc.setDeviceChanged(false);
  }
  QStringList udids() const {
    QStringList out;
    for (const auto& d : dc.devices()) out << d->udid();
    return out;
  }
  DeviceRegistry& dc = DeviceRegistry::shared();
};

// Two threads ask for the instance at the same time; both must get the fixture's object, so
// creating it from any thread yields one registry.
TEST_F(DeviceRegistryTest, SharedInstanceIsOneObject) {
  DeviceRegistry* seen[2] = {nullptr, nullptr};
  std::thread a([&] { seen[0] = &DeviceRegistry::shared(); });
  std::thread b([&] { seen[1] = &DeviceRegistry::shared(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], &dc);
  EXPECT_EQ(seen[1], &dc);
}

// addDevices replaces only the named platform's records and appends new ones after the existing
// list in listing order, so the iPhone stays first.
TEST_F(DeviceRegistryTest, MergeAppendsRemovesAndKeepsOtherPlatform) {
  auto ios = iphone("IOS-1", DeviceModel::kUSB);
  dc.setDevices({ios});
  dc.addDevices({android("A1", "Pixel 7"), android("A2", std::nullopt, "unauthorized")},
                DeviceModel::kAndroid);
  EXPECT_EQ(udids(), (QStringList{"IOS-1", "A1", "A2"}));
  EXPECT_TRUE(dc.deviceChanged());

  // An empty listing removes every Android record, never the iPhone.
  dc.setDeviceChanged(false);
  dc.addDevices({}, DeviceModel::kAndroid);
  EXPECT_EQ(udids(), QStringList{"IOS-1"});
  EXPECT_TRUE(dc.deviceChanged());
  EXPECT_EQ(dc.devices().front(), ios);

  // Nothing to remove and nothing new: no change, the flag keeps its value.
  dc.setDeviceChanged(false);
  // The flag is set only when the merge changes something; addDevices never clears it.
  dc.addDevices({}, DeviceModel::kAndroid);
  EXPECT_FALSE(dc.deviceChanged());
}

// A listing equal to the current one keeps the existing record objects (the lists compare equal
// pointer by pointer) and counts as no change.
TEST_F(DeviceRegistryTest, SameListTwiceChangesNothingAndNeverClearsTheFlag) {
  dc.addDevices({android("A1", "Pixel 7"), android("A2", std::nullopt, "unauthorized")},
                DeviceModel::kAndroid);
  const auto before = dc.devices();

  dc.setDeviceChanged(false);
  dc.addDevices({android("A1", "Pixel 7"), android("A2", std::nullopt, "unauthorized")},
                DeviceModel::kAndroid);
  EXPECT_FALSE(dc.deviceChanged());
  EXPECT_EQ(dc.devices(), before);  // the very same record objects

  // A flag that is already set stays set after a merge that changes nothing.
  dc.setDeviceChanged(true);
  dc.addDevices({android("A1", "Pixel 7"), android("A2", std::nullopt, "unauthorized")},
                DeviceModel::kAndroid);
  EXPECT_TRUE(dc.deviceChanged());
}

// Merging matches records by udid and updates the existing object in place. The name is replaced,
// while the tag and trust status keep their first values, the run device still points at the same
// object, and the rename counts as a change.
TEST_F(DeviceRegistryTest, RenamedPhoneKeepsItsRecordAndOnlyTheNameChanges) {
  dc.addDevices({android("A1", std::nullopt, "unauthorized")}, DeviceModel::kAndroid);
  const DeviceRef record = dc.devices().front();
  dc.setRunDevice(record);
  dc.setDeviceChanged(false);

  // The phone was authorised: adb now names it and reports "device".
  dc.addDevices({android("A1", "Galaxy S23", "device")}, DeviceModel::kAndroid);
  ASSERT_EQ(dc.devices().size(), 1u);
  EXPECT_EQ(dc.devices().front(), record);
  EXPECT_EQ(dc.runDevice(), record);
  EXPECT_EQ(record->name(), std::optional<QString>("Galaxy S23"));
  EXPECT_EQ(record->tag(), std::optional<QString>("unauthorized"));  // first tag kept
  EXPECT_EQ(record->trustStatus(), DeviceModel::kUnauthorized);
  EXPECT_TRUE(dc.deviceChanged());
}

// A call from another thread is posted to the main thread, so the list stays empty until the event
// loop runs; processEventsUntil then waits up to its five-second default for the record to appear.
TEST_F(DeviceRegistryTest, WorkerThreadMergeHappensOnTheMainThread) {
  std::thread worker(
      [] { DeviceRegistry::shared().addDevices({android("A9", "Moto")}, DeviceModel::kAndroid); });
  worker.join();
  // Queued, not done on the worker: the list is untouched until the main loop runs.
  EXPECT_TRUE(dc.devices().empty());
  ASSERT_TRUE(processEventsUntil([&] { return dc.devices().size() == 1; }));
  EXPECT_EQ(dc.devices().front()->udid(), "A9");
  EXPECT_TRUE(dc.deviceChanged());
}

// The name is used when it is non-empty, otherwise "<kind name> [udid]", and " [info]" follows
// when info is non-empty; an empty name counts as none, and a record without a kind falls back to
// "Phone".
TEST(DeviceDisplayName, Table) {
  struct Case {
    DeviceModel::Type type;
    std::optional<QString> name;
    std::optional<QString> info;
    QString expected;
  } cases[] = {
      {DeviceModel::kIOS, "Anna's iPhone", "iPhone 13", "Anna's iPhone [iPhone 13]"},
      {DeviceModel::kIOS, std::nullopt, "iPhone 13", "Apple iPhone [U1] [iPhone 13]"},
      {DeviceModel::kIOS, "", std::nullopt, "Apple iPhone [U1]"},
      {DeviceModel::kAndroid, std::nullopt, "Android", "Android Phone [U1] [Android]"},
      {DeviceModel::kAndroid, "Pixel 7", "", "Pixel 7"},
      {DeviceModel::Type::kNone, std::nullopt, std::nullopt, "Phone [U1]"},  // not yet typed: no kind's name
  };
  for (const auto& c : cases) {
    DeviceModel d;
    d.setType(c.type);
    d.setUdid("U1");
    d.setName(c.name);
    d.setInfo(c.info);
    EXPECT_EQ(displayName(d), c.expected);
  }
}

// The kind numbers are the ones stored records and the pages use; the back end
// a record's positions take follows its kind and, for an iPhone, its version.
TEST(DeviceKinds, BackEndFollowsKindAndVersion) {
  EXPECT_EQ(static_cast<qint64>(DeviceModel::kIOS), 1);
  EXPECT_EQ(static_cast<qint64>(DeviceModel::kAndroid), 2);
  using devicekind::Backend;
  // An iPhone uses the device services tool only from version 17 on, and the location service when
  // the version is undecided or earlier; Android always uses adb. No kind, or an unknown number
  // such as 3, gives neither a back end nor a kind row.
  const struct {
    DeviceModel::Type type;
    DeviceModel::IosType iosType;
    std::optional<Backend> backend;
    const char* pageName;
  } cases[] = {
      {DeviceModel::kIOS, DeviceModel::kUndecided, Backend::kLocationService, "apple"},
      {DeviceModel::kIOS, DeviceModel::kBefore17, Backend::kLocationService, "apple"},
      {DeviceModel::kIOS, DeviceModel::kFrom17, Backend::kDeviceServicesTool, "apple"},
      {DeviceModel::kAndroid, DeviceModel::kUndecided, Backend::kAdb, "android"},
      {DeviceModel::Type::kNone, DeviceModel::kUndecided, std::nullopt, nullptr},
      {DeviceModel::Type{3}, DeviceModel::kFrom17, std::nullopt, nullptr},  // a number that is no kind
  };
  for (const auto& c : cases) {
    DeviceModel d;
    d.setType(c.type);
    d.setIosType(c.iosType);
    EXPECT_EQ(devicekind::backendOf(d), c.backend)
        << static_cast<qint64>(c.type) << " " << static_cast<qint64>(c.iosType);
    const devicekind::Kind* kind = devicekind::of(d);
    ASSERT_EQ(kind != nullptr, c.pageName != nullptr) << static_cast<qint64>(c.type);
    if (kind) {
      EXPECT_STREQ(kind->pageName, c.pageName);
    }
  }
  // One row per kind number.
  for (const devicekind::Kind& kind : devicekind::kKinds) EXPECT_EQ(devicekind::find(kind.type), &kind);
}

// After "lang" is removed, language() reports no choice. setLanguage stores the platform form
// (zh-CN becomes zh-Hans, zh-T becomes zh-Hant, other codes are unchanged) under "lang" and as a
// one-item "AppleLanguages" list, and language() maps it back to the code.
TEST(UserData, LanguageIsStoredInPlatformFormAndReadBack) {
  Settings::remove("lang");
  EXPECT_EQ(userdata::language(), std::nullopt);  // never chosen
  const struct {
    QString code, stored;
  } cases[] = {{"zh-CN", "zh-Hans"}, {"zh-T", "zh-Hant"}, {"de", "de"}, {"en-US", "en-US"}};
  for (const auto& c : cases) {
    userdata::setLanguage(c.code);
    EXPECT_EQ(userdata::language(), std::optional<QString>(c.code));
    EXPECT_EQ(Settings::value("lang").toString(), c.stored);
    EXPECT_EQ(Settings::value("AppleLanguages").toStringList(), QStringList{c.stored});
  }
}

// Before anything is set the location is an empty but non-null string; a set value is answered at
// once and is written to "lastpoint" by flushLastLocation.
TEST(UserData, LastLocationIsEmptyTextUntilSet) {
  Settings::remove("lastpoint");
  EXPECT_TRUE(userdata::lastLocation().isEmpty());
  EXPECT_FALSE(userdata::lastLocation().isNull());
  userdata::setLastLocation("48.85660,2.35220");
  EXPECT_EQ(userdata::lastLocation(), "48.85660,2.35220");
  userdata::flushLastLocation();
  EXPECT_EQ(Settings::value("lastpoint").toString(), "48.85660,2.35220");
}

TEST(UserData, TheLastLocationIsAnsweredAtOnceAndTheNewestIsWhatGetsStored) {
  // A march or the joystick stores a location per position: each one is
  // answered at once, and the settings end with the newest.
  for (int i = 0; i < 200; ++i) {
    // The index is padded to five digits, so the last pass, i = 199, gives "48.00199,2.35220".
    const QString text = QStringLiteral("48.%1,2.35220").arg(i, 5, 10, QLatin1Char('0'));
    userdata::setLastLocation(text);
    ASSERT_EQ(userdata::lastLocation(), text);
  }
  userdata::flushLastLocation();
  EXPECT_EQ(Settings::value("lastpoint").toString(), "48.00199,2.35220");
  EXPECT_EQ(userdata::lastLocation(), "48.00199,2.35220");
  // What is stored is read back once nothing is on its way.
  Settings::setValue("lastpoint", "1.5,2.5");
  EXPECT_EQ(userdata::lastLocation(), "1.5,2.5");
}

// The folder is "trovela" under XDG_DATA_HOME (the scratch data folder here); it exists after the
// first call, and later calls return the same path.
TEST(UserData, AppFolderIsCreatedUnderTheDataLocation) {
  const QString folder = userdata::dataFolder();
  EXPECT_EQ(folder, QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath("trovela"));
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(userdata::dataFolder(), folder);
}

// The id must be the same on every call and, when present, an uppercase UUID in 8-4-4-4-12 groups.
TEST(UserData, MachineTokenIsAnUppercaseUuidOrNone) {
  const auto uuid = userdata::machineId();
  EXPECT_EQ(userdata::machineId(), uuid);
  if (!uuid) GTEST_SKIP() << "this machine has no readable machine id";
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                  .match(*uuid)
                  .hasMatch())
      << uuid->toStdString();
}

// Known identifiers map through the model table; unknown ones and the empty string come back
// unchanged.
TEST(UserData, ModelNamesFromTheTableOrTheIdentifierItself) {
  EXPECT_EQ(devicekind::iosMarketingName("iPhone14,5"), "iPhone 13");
  EXPECT_EQ(devicekind::iosMarketingName("iPhone1,1"), "iPhone");
  EXPECT_EQ(devicekind::iosMarketingName("iPad13,18"), "iPad (10th generation)");
  EXPECT_EQ(devicekind::iosMarketingName("iPhone99,9"), "iPhone99,9");
  EXPECT_EQ(devicekind::iosMarketingName(""), "");
}

// ScopedEnv points the resource folder at an empty scratch folder for this test only and restores
// the old value when the test ends.
TEST(UserData, MissingModelTableIsRetriedOnTheNextCall) {
  // Start with a resource folder that has no table, then let one appear.
  const QString dir = QDir(scratchDir()).filePath("res-late");
  QDir().mkpath(dir);
  ScopedEnv resources("TROVELA_RESOURCE_DIR", dir.toUtf8());
  // The table is kept once read, and this process reads it only once.
  if (devicekind::iosMarketingName("iPhone15,2") != "iPhone15,2")
    GTEST_SKIP()
        << "an earlier test of this process read the model table; run this test on its own (ctest does)";

  // A table that is an array rather than an object yields no names and is not kept, so after it is
  // rewritten (with Truncate, so no old bytes remain) the next call reads it again and finds the
  // name.
  QFile bad(QDir(dir).filePath("iostype.json"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("[\"not an object\"]");
  bad.close();
  EXPECT_EQ(devicekind::iosMarketingName("iPhone15,2"), "iPhone15,2");

  ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
  bad.write(R"({"iPhone15,2": "iPhone 14 Pro"})");
  bad.close();
  EXPECT_EQ(devicekind::iosMarketingName("iPhone15,2"), "iPhone 14 Pro");
}

}  // namespace
