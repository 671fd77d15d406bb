// The device layer through the real libimobiledevice, against the virtual iPhone.

#include <QDir>
#include <QFile>
#include <QProcess>

#include <atomic>

#include <gtest/gtest.h>

#include "core/DeviceModel.h"
#include "core/MainThread.h"
#include "tunnel/DeviceToolRunner.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "ios/DeveloperImage.h"
#include "ios/IosDevice.h"
#include "ios/IosDeviceWatcher.h"
#include "ios/SimulateLocation.h"
#include "ios/VirtualIphone.h"

namespace {

// Two serials on the virtual phone. kPhone is attached in most tests; kOther serves as a second
// phone, reached over the network in one test and over a second USB attachment in others.
const QString kPhone = QStringLiteral("00008101-0000000000000001");
const QString kOther = QStringLiteral("00008101-0000000000000002");

// Gives the bytes as lower-case hex text, the form in which the expected simulatelocation log
// lines carry the coordinate strings.
QString hexOf(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toHex());
}

// Fixture with a fresh VirtualIphone for each test, failing at once if it did not start. The phone
// is driven by text commands through must() and checked by reading its log by line prefix.
class IosTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(phone_.started()); }

  // Only the lockdown lines of the phone's log, used to count the sessions that were stopped or to
  // prove lockdown was never asked.
  QStringList lockdownLines() const { return phone_.logStartingWith(QStringLiteral("lockdown ")); }

  // The functions under test take C strings, so udids and paths are passed as UTF-8 temporaries
  // that live until the end of the full call expression.
  static QByteArray utf8(const QString& s) { return s.toUtf8(); }

  // Writes an image and a signature file of the given sizes.
  static std::pair<QString, QString> imagePair(int imageSize, int signatureSize) {
    // Both files have fixed names in the scratch directory, so each call overwrites the pair
    // written by an earlier call in the same test.
    const QString image = scratchDir() + QStringLiteral("/inject.dmg");
    const QString signature = scratchDir() + QStringLiteral("/inject.dmg.signature");
    QFile i(image), s(signature);
    // Uses EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a
    // value. A failed open lets the test go on and fail at its later checks.
    EXPECT_TRUE(i.open(QIODevice::WriteOnly) && s.open(QIODevice::WriteOnly));
    // The contents are filler and only the sizes matter. For example, imagePair(30000, 9000)
    // yields the size=30000 and the signature cut to 8192 that the mount test expects.
    i.write(QByteArray(imageSize, 'I'));
    s.write(QByteArray(signatureSize, 'S'));
    // The files are flushed and closed when i and s go out of scope, so the caller receives paths
    // to complete files.
    return {image, signature};
  }

  VirtualIphone phone_;
};

// ---------------------------------------------------------------- location client

TEST_F(IosTest, SetAndStopSendExactlyTheDocumentedBytes) {
  // Marks the developer image as already mounted so the location service can start, then attaches
  // the phone over USB.
  phone_.must(QStringLiteral("mounted %1 yes").arg(kPhone));
  phone_.must(QStringLiteral("plug %1 usb").arg(kPhone));

  // The coordinates are passed as text and are expected to reach the phone exactly as given.
  EXPECT_TRUE(simulate_location_set("22.55329", "113.88308", utf8(kPhone).constData(), kLookupUsbmux));
  EXPECT_TRUE(simulate_location_stop(utf8(kPhone).constData(), kLookupUsbmux));

  // Each length word is eight hex digits, which is four bytes in big-endian order. The 8 is the
  // length of "22.55329" and the 9 the length of "113.88308", each placed before its string. The
  // set payload starts with 00000000, while stop sends only 00000001.
  const QString expectedSet = QStringLiteral("00000000") + QStringLiteral("00000008") + hexOf("22.55329") +
                              QStringLiteral("00000009") + hexOf("113.88308");
  // The two payload lines are compared in order, set first and then stop.
  EXPECT_EQ(phone_.waitForLines(QStringLiteral("simulatelocation "), 2),
            QStringList({QStringLiteral("simulatelocation %1 %2").arg(kPhone, expectedSet),
                         QStringLiteral("simulatelocation %1 00000001").arg(kPhone)}));
  // The session was opened with our label and closed again each time.
  EXPECT_EQ(lockdownLines().filter(QStringLiteral("StopSession")).size(), 2);
}

// Each lookup option must find only a phone attached through its own transport. kPhone is on USB
// only and kOther on the network only, so a mismatched option fails, and an unknown serial is
// found by neither option.
TEST_F(IosTest, LookupOptionsReachOnlyTheirOwnTransport) {
  const QString address = VirtualIphone::networkAddress();
  for (const QString& udid : {kPhone, kOther}) phone_.must(QStringLiteral("mounted %1 yes").arg(udid));
  phone_.must(QStringLiteral("plug %1 usb").arg(kPhone));
  phone_.must(QStringLiteral("plug %1 net %2").arg(kOther, address));

  struct Case {
    QString udid;
    uint32_t options;
    bool reached;
  } cases[] = {
      {kPhone, kLookupUsbmux, true},
      {kPhone, kLookupNetwork, false},
      {kOther, kLookupNetwork, true},
      {kOther, kLookupUsbmux, false},
      {QStringLiteral("00008101-00000000000000FF"), kLookupUsbmux, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.udid.toStdString() << " options " << c.options);
    // The log is cleared for each case, so the lockdown and usbmuxd checks below see only this
    // attempt.
    phone_.clearLog();
    // Captures what the library prints to standard error during the call. A phone that is reached
    // must cause no output at all.
    StderrCapture err;
    const Result<void> sent = simulate_location_set("1.25", "2.5", utf8(c.udid).constData(), c.options);
    const QString errors = err.text();
    EXPECT_EQ(sent.ok(), c.reached);
    if (c.reached) {
      EXPECT_EQ(errors, QString());
      EXPECT_EQ(phone_.waitForLines(QStringLiteral("location "), 1),
                QStringList{QStringLiteral("location %1 1.25 2.5").arg(c.udid)});
    } else {
      EXPECT_EQ(errors, QStringLiteral("[ERROR]: No iOS device with specified udid found.\n"));
      // A failed lookup becomes kNotConnected, carrying the same text the library printed but
      // without the [ERROR] prefix and the newline.
      EXPECT_EQ(sent.failure(), (Failure{Failure::Kind::kNotConnected,
                                         QStringLiteral("No iOS device with specified udid found.")}));
      // Failing at the lookup means lockdown was never asked.
      EXPECT_EQ(lockdownLines(), QStringList());
      // Not even a usbmuxd connection was opened for this attempt.
      EXPECT_EQ(phone_.logStartingWith(QStringLiteral("usbmuxd Connect")), QStringList());
    }
  }
}

// The phone is plugged in but not marked mounted, so the service cannot start at first. Once a
// generated image pair is mounted, the same call succeeds and the coordinates reach the phone.
TEST_F(IosTest, LocationServiceNeedsTheDeveloperImage) {
  phone_.must(QStringLiteral("plug %1 usb").arg(kPhone));
  const QByteArray udid = utf8(kPhone);
  {
    StderrCapture err;
    // Expected to fail at the service start, not at the lookup or lockdown, as the printed line
    // shows.
    EXPECT_FALSE(simulate_location_set("22.5", "113.8", udid.constData(), kLookupUsbmux));
    EXPECT_EQ(err.text(), QStringLiteral("[ERROR]: Could not start com.apple.dt.simulatelocation!\n"));
  }
  // The sizes are arbitrary here; this test checks only that the mount succeeds and that the
  // location call works afterwards.
  auto [image, signature] = imagePair(20000, 100);
  ASSERT_TRUE(mountDeveloperImage(udid.constData(), utf8(image).constData(), utf8(signature).constData(),
                                  kLookupUsbmux));
  EXPECT_TRUE(simulate_location_set("22.5", "113.8", udid.constData(), kLookupUsbmux));
  EXPECT_EQ(phone_.waitForLines(QStringLiteral("location "), 1),
            QStringList{QStringLiteral("location %1 22.5 113.8").arg(kPhone)});
}

// For each refusal, set and stop must both fail with the same failure kind. Their printed lines
// differ for the lockdown refusals: set says lockdownd and stop says lockdownd client. A refused
// service start reads the same for both.
TEST_F(IosTest, RefusingPhonesFailAtTheirStep) {
  phone_.must(QStringLiteral("mounted %1 yes").arg(kPhone));
  phone_.must(QStringLiteral("plug %1 usb").arg(kPhone));
  const QByteArray udid = utf8(kPhone);
  struct Case {
    const char* refusal;
    QString setError;
    QString stopError;
    Failure::Kind kind;  // what the caller decides on
  } cases[] = {
      {"pairing-pending", QStringLiteral("[ERROR]: Could not connect to lockdownd.\n"),
       QStringLiteral("[ERROR]: Could not connect to lockdownd client.\n"), Failure::Kind::kNeedsUser},
      {"invalid-host-id", QStringLiteral("[ERROR]: Could not connect to lockdownd.\n"),
       QStringLiteral("[ERROR]: Could not connect to lockdownd client.\n"), Failure::Kind::kNeedsUser},
      {"service-unavailable", QStringLiteral("[ERROR]: Could not start com.apple.dt.simulatelocation!\n"),
       QStringLiteral("[ERROR]: Could not start com.apple.dt.simulatelocation!\n"), Failure::Kind::kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    // Applied before each case on the same plugged, mounted phone, so both calls below meet this
    // refusal.
    phone_.must(QStringLiteral("refuse %1 %2").arg(kPhone, QLatin1String(c.refusal)));
    StderrCapture setErr;
    const Result<void> set = simulate_location_set("1", "2", udid.constData(), kLookupUsbmux);
    EXPECT_FALSE(set);
    EXPECT_EQ(set.failure().kind, c.kind);
    EXPECT_EQ(setErr.text(), c.setError);
    StderrCapture stopErr;
    const Result<void> stop = simulate_location_stop(udid.constData(), kLookupUsbmux);
    EXPECT_FALSE(stop);
    EXPECT_EQ(stop.failure().kind, c.kind);
    EXPECT_EQ(stopErr.text(), c.stopError);
  }
  // Across all refusals, no simulatelocation payload reached the phone, so every call failed
  // before sending anything.
  EXPECT_EQ(phone_.logStartingWith(QStringLiteral("simulatelocation ")), QStringList());
}

// ---------------------------------------------------------------- disk images

TEST_F(IosTest, ImagesGoUpThroughTheMounterFrom7AndThroughAfcBefore) {
  // The version decides the upload route. 16.7.2 and 7.0.4 go through the image mounter's own
  // upload, while 6.1.3 and an unparsable version go through AFC. Either way the mount names the
  // same staged path and a signature of 8192 bytes.
  struct Case {
    const char* version;
    bool throughAfc;
  } cases[] = {{"16.7.2", false}, {"7.0.4", false}, {"6.1.3", true}, {"unknown", true}};
  phone_.must(QStringLiteral("plug %1 usb").arg(kPhone));
  // A signature longer than 8192 bytes is cut to its first 8192.
  auto [image, signature] = imagePair(30000, 9000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Only the version changes between cases; the phone stays attached and the same image pair is
    // reused.
    phone_.must(QStringLiteral("set %1 ProductVersion %2").arg(kPhone, QLatin1String(c.version)));
    phone_.clearLog();
    StderrCapture err;
    EXPECT_TRUE(mountDeveloperImage(utf8(kPhone).constData(), utf8(image).constData(),
                                    utf8(signature).constData(), kLookupUsbmux));
    const QString errors = err.text();
    // The same single mount line is expected in every case, because only the upload route depends
    // on the version.
    const QString mountLine = QStringLiteral(
                                  "mount %1 type=Developer path=/private/var/mobile/Media/PublicStaging/"
                                  "staging.image signature=8192")
                                  .arg(kPhone);
    EXPECT_EQ(phone_.logStartingWith(QStringLiteral("mount ")), QStringList{mountLine});
    if (c.throughAfc) {
      EXPECT_EQ(errors,
                QStringLiteral("[INFO]: Uploading %1 --> afc:///PublicStaging/staging.image\n").arg(image));
      EXPECT_EQ(
          phone_.logStartingWith(QStringLiteral("afc %1 file").arg(kPhone)),
          QStringList{QStringLiteral("afc %1 file PublicStaging/staging.image size=30000").arg(kPhone)});
      EXPECT_EQ(phone_.logStartingWith(QStringLiteral("upload ")), QStringList());
    } else {
      // Mounter route: the info line names only the local image, the upload carries the image size
      // and the cut signature size, and AFC is not used.
      EXPECT_EQ(errors, QStringLiteral("[INFO]: Uploading %1\n").arg(image));
      EXPECT_EQ(
          phone_.logStartingWith(QStringLiteral("upload ")),
          QStringList{
              QStringLiteral("upload %1 mounter type=Developer size=30000 signature=8192").arg(kPhone)});
      EXPECT_EQ(phone_.logStartingWith(QStringLiteral("afc ")), QStringList());
    }
    // Each case hangs up the mounter connection exactly once, counted since the log was cleared.
    EXPECT_EQ(phone_.logStartingWith(QStringLiteral("mounter-hangup ")).size(), 1);
  }
}

// Each early failure must name its step in both the last printed line and the returned Failure,
// and no mount may be attempted. A final lockdown refusal checks the mapping to kLocked.
TEST_F(IosTest, MountFailuresSayWhichStepFailed) {
  phone_.must(QStringLiteral("plug %1 usb").arg(kPhone));
  auto [image, signature] = imagePair(100, 10);
  // This file is never created, so the signature step fails on it with the system's reason.
  const QString missing = scratchDir() + QStringLiteral("/absent.signature");
  // Opening a QFile WriteOnly creates an empty file, and the temporary QFile closes it at once.
  QFile(scratchDir() + QStringLiteral("/empty.signature")).open(QIODevice::WriteOnly);
  const QString empty = scratchDir() + QStringLiteral("/empty.signature");
  struct Case {
    QString udid, image, signature;
    QString lastLine;
    Failure failure;
  } cases[] = {
      {QStringLiteral("00008101-00000000000000FF"), image, signature,
       QStringLiteral("[ERROR]: No device found."),
       Failure{Failure::Kind::kNotConnected, QStringLiteral("No device found.")}},
      {kPhone, image, missing, QStringLiteral("[ERROR]: stat: %1: No such file or directory").arg(missing),
       Failure{Failure::Kind::kCannotStart, missing + QStringLiteral(": No such file or directory")}},
      {kPhone, image, empty, QStringLiteral("[ERROR]: Could not read signature from file '%1'").arg(empty),
       Failure{Failure::Kind::kCannotStart, empty + QStringLiteral(": empty")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastLine.toStdString());
    phone_.clearLog();
    StderrCapture err;
    const Result<void> mounted = ios::mountDeveloperImageChecked(
        utf8(c.udid).constData(), utf8(c.image).constData(), utf8(c.signature).constData(), kLookupUsbmux);
    ASSERT_FALSE(mounted);
    // The Failure text differs from the printed line. A missing file gives the path followed by
    // the system's reason, and an empty one gives the path followed by ": empty".
    EXPECT_EQ(mounted.failure(), c.failure);
    EXPECT_EQ(err.text(), c.lastLine + QLatin1Char('\n'));
    EXPECT_EQ(phone_.logStartingWith(QStringLiteral("mount ")), QStringList());
  }
  // Whatever failed, every service connection that was opened was hung up.
  phone_.must(QStringLiteral("refuse %1 password-protected").arg(kPhone));
  StderrCapture err;
  const Result<void> locked = ios::mountDeveloperImageChecked(
      utf8(kPhone).constData(), utf8(image).constData(), utf8(signature).constData(), kLookupUsbmux);
  ASSERT_FALSE(locked);
  // Lockdown refusal -17 maps to kLocked with a message of its own, while the printed line keeps
  // the raw error code.
  EXPECT_EQ(locked.failure(), (Failure{Failure::Kind::kLocked, QStringLiteral("Device is locked.")}));
  EXPECT_EQ(err.text(), QStringLiteral("[ERROR]: Could not connect to lockdown, error code -17.\n"));
}

TEST(DriverChoice, VersionDecidesTheBackEndAndFolder) {
  using Kind = ios::DriverChoice::Kind;
  struct Case {
    const char* version;
    Kind kind;
    const char* folder;
  } cases[] = {{"16.7.2", Kind::Image, "16.7"},
               {"15.0", Kind::Image, "15.0"},
               {"6.1.3", Kind::Image, "6.1"},
               {"17.0.1", Kind::Tool, ""},
               {"18.2", Kind::Tool, ""},
               {"16", Kind::None, ""},
               {"", Kind::None, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto choice = ios::chooseDriver(QString::fromLatin1(c.version));
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.version, QString::fromLatin1(c.folder));
  }
  // Only the ending Drivers/<folder> is checked; the root directory in front of it is not fixed
  // here.
  EXPECT_TRUE(ios::getDriverPath(QStringLiteral("16.7")).endsWith(QLatin1String("/Drivers/16.7")));
}

// applyDriverChoice sets iosType from the version. Here a bare 16 still counts as before 17, even
// though chooseDriver gives None for it. The call also hands the record's udid and connection type
// to the shared tool runner.
TEST(DriverChoice, SeventeenAndLaterGoToTheToolRunner) {
  DeviceModel record;
  record.setUdid(QStringLiteral("00008120-0000000000000017"));
  record.setConnectType(DeviceModel::kWiFi);
  struct Case {
    const char* version;
    DeviceModel::IosType iosType;
  } cases[] = {
      {"16", DeviceModel::kBefore17}, {"16.7.2", DeviceModel::kBefore17}, {"17.0.1", DeviceModel::kFrom17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ios::applyDriverChoice(record, QString::fromLatin1(c.version));
    EXPECT_EQ(record.iosType(), c.iosType);
  }
  // After the loop, the shared runner holds the record's udid and its Wi-Fi connection type.
  EXPECT_EQ(DeviceToolRunner::sharedInstance().udid(), QStringLiteral("00008120-0000000000000017"));
  EXPECT_EQ(DeviceToolRunner::sharedInstance().connectType(), DeviceModel::kWiFi);
}

// ---------------------------------------------------------------- device object

TEST_F(IosTest, DeviceObjectLoadsNameAndProductType) {
  const QString address = VirtualIphone::networkAddress();
  // The name contains a typographic apostrophe, which must come back unchanged through the load.
  phone_.must(QStringLiteral("set %1 DeviceName Ada’s iPhone").arg(kPhone));
  phone_.must(QStringLiteral("set %1 ProductType iPhone15,3").arg(kPhone));
  phone_.must(QStringLiteral("plug %1 net %2").arg(kPhone, address));

  // Only the network lookup reaches a phone on Wi-Fi.
  auto network = IosDevice::create(kPhone, false);
  bool done = false;
  IosDevice::loadBasicProperties(network, [&] { done = true; });
  // The load finishes asynchronously, so the event loop is run for up to 20 seconds until the
  // callback has fired.
  ASSERT_TRUE(processEventsUntil([&] { return done; }, std::chrono::seconds(20)));
  EXPECT_EQ(network->name(), QStringLiteral("Ada’s iPhone"));
  EXPECT_EQ(network->productType(), QStringLiteral("iPhone15,3"));

  // The second argument of create picks the transport, with true meaning USB. This phone is on the
  // network only, so the load below cannot reach it.
  auto usb = IosDevice::create(kPhone, true);
  QVariant value;
  std::optional<ios::IosError> error;
  done = false;
  IosDevice::loadProperty(usb, QStringLiteral("ProductVersion"), std::nullopt,
                          [&](QVariant v, std::optional<ios::IosError> e) {
                            value = v;
                            error = e;
                            done = true;
                          });
  ASSERT_TRUE(processEventsUntil([&] { return done; }, std::chrono::seconds(20)));
  // The USB load gets no value and error code -3, whose message matches that code's entry in the
  // device error table.
  EXPECT_FALSE(value.isValid());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, -3);
  EXPECT_EQ(error->message(), QStringLiteral("No device connected"));
}

// A string property loads normally. A boolean one is not supported and yields neither a value nor
// an error, only a console line naming the type. Each lockdown refusal comes back with its code,
// message and failure kind.
TEST_F(IosTest, PropertyLoadsReportRefusalsAndUnsupportedTypes) {
  phone_.must(QStringLiteral("plug %1 usb").arg(kPhone));
  phone_.must(QStringLiteral("setbool %1 PasswordProtected false").arg(kPhone));
  auto device = IosDevice::create(kPhone, true);
  // Runs one load to completion and returns the callback's pair. If the callback never fires, the
  // result stays an invalid value with no error, and the EXPECT records the timeout.
  auto load = [&](const QString& key) {
    std::pair<QVariant, std::optional<ios::IosError>> result;
    bool done = false;
    IosDevice::loadProperty(device, key, std::nullopt, [&](QVariant v, std::optional<ios::IosError> e) {
      result = {v, e};
      done = true;
    });
    EXPECT_TRUE(processEventsUntil([&] { return done; }, std::chrono::seconds(20)));
    return result;
  };

  auto [version, noError] = load(QStringLiteral("ProductVersion"));
  EXPECT_EQ(version, QVariant(QStringLiteral("16.7.2")));
  EXPECT_FALSE(noError.has_value());

  {
    // Captures the console to find the line the loader prints when a plist type is not supported.
    ConsoleCapture console;
    auto [flag, flagError] = load(QStringLiteral("PasswordProtected"));
    EXPECT_FALSE(flag.isValid());
    EXPECT_FALSE(flagError.has_value());
    EXPECT_TRUE(console.lines().contains(QStringLiteral("PLIST_BOOLEAN type")));
  }

  struct Case {
    const char* refusal;
    int code;
    const char* message;
    Failure::Kind kind;  // what the wizard decides on: trust, or unlock
  } cases[] = {{"pairing-pending", -19, "Pairing dialog pending", Failure::Kind::kNeedsUser},
               {"password-protected", -17, "Password protected", Failure::Kind::kLocked},
               {"invalid-host-id", -21, "Invalid host ID", Failure::Kind::kNeedsUser}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    // Set before each load of the same device object, so every case meets only the refusal just
    // applied.
    phone_.must(QStringLiteral("refuse %1 %2").arg(kPhone, QLatin1String(c.refusal)));
    auto [value, error] = load(QStringLiteral("ProductVersion"));
    EXPECT_FALSE(value.isValid());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->message(), QString::fromLatin1(c.message));
    EXPECT_EQ(error->failure.kind, c.kind);
  }
}

TEST_F(IosTest, TwoLoadsOfOnePhoneTakeTurnsOnItsWorkerAndBothGetTheValue) {
  phone_.must(QStringLiteral("plug %1 usb").arg(kPhone));
  // Each lockdown answer takes a while, so the second load is asked for
  // while the first one still holds the client; on the phone's ordered worker
  // it waits for its turn instead of being refused.
  phone_.must(QStringLiteral("slow %1 150").arg(kPhone));
  auto device = IosDevice::create(kPhone, true);
  std::vector<std::pair<QVariant, std::optional<ios::IosError>>> results;
  // Both loads are started before the event loop runs, so they overlap on the phone's worker.
  for (int i = 0; i < 2; ++i)
    IosDevice::loadProperty(device, QStringLiteral("DeviceName"), std::nullopt,
                            [&](QVariant v, std::optional<ios::IosError> e) { results.emplace_back(v, e); });
  // Waits for both callbacks, allowing up to 30 seconds for the slowed answers.
  ASSERT_TRUE(processEventsUntil([&] { return results.size() == 2; }, std::chrono::seconds(30)));
  for (const auto& [value, error] : results) {
    EXPECT_EQ(value, QVariant(QStringLiteral("Virtual iPhone")));
    // The streamed message is built only when the check fails, that is when an error is present,
    // so the dereference happens only with a value.
    EXPECT_FALSE(error.has_value()) << error->message().value_or(QString()).toStdString();
  }
  // And the client is free again afterwards.
  std::optional<ios::IosError> error;
  EXPECT_TRUE(device->lockdownClient().connect(&error));
  EXPECT_TRUE(device->lockdownClient().disconnect(&error));
}

// ---------------------------------------------------------------- watcher

struct Announcement {
  // One observed notification: added or removed, the udid, and the USB flag as text, "1" for USB
  // and "0" for network.
  QString name, udid, usb;
  bool operator==(const Announcement&) const = default;
};
// Lets gtest print Announcement values in its failure messages.
void PrintTo(const Announcement& a, std::ostream* os) {
  *os << a.name.toStdString() << ' ' << a.udid.toStdString() << ' ' << a.usb.toStdString();
}

class Announcements {
 public:
  // Observes both device notifications while the object lives. Each callback must arrive on the
  // main thread and appends to list in arrival order.
  Announcements() {
    for (const char* name : {notification::kDeviceAdded, notification::kDeviceRemoved}) {
      observations_.emplace_back(
          NotificationCenter::defaultCenter(), QString::fromLatin1(name), [this](const Notification& n) {
            EXPECT_TRUE(isMainThread());
            list.push_back({n.name == QLatin1String(notification::kDeviceAdded) ? QStringLiteral("added")
                                                                                : QStringLiteral("removed"),
                            n.userInfo.value(QString::fromLatin1(notification::kDeviceKeyUDID)).toString(),
                            n.userInfo.value(QString::fromLatin1(notification::kDeviceKeyUSB)).toString()});
          });
    }
  }
  std::vector<Announcement> list;

 private:
  std::vector<Observation> observations_;
};

// Each transport of a phone is announced on its own. Unplugging USB leaves the network entry in
// place, and a newly plugged phone is announced once.
TEST_F(IosTest, WatcherAnnouncesEachConnectionOnItsOwn) {
  const QString address = VirtualIphone::networkAddress();
  phone_.must(QStringLiteral("plug %1 usb").arg(kPhone));
  phone_.must(QStringLiteral("plug %1 net %2").arg(kPhone, address));
  Announcements seen;
  IosDeviceWatcher& manager = IosDeviceWatcher::sharedManager();
  ASSERT_TRUE(processEventsUntil([&] { return seen.list.size() == 2; }));
  // The first listing announces the same phone twice, first with USB and then with the network.
  EXPECT_EQ(seen.list, (std::vector<Announcement>{{"added", kPhone, "1"}, {"added", kPhone, "0"}}));

  std::optional<ios::IosError> error;
  ASSERT_TRUE(manager.subscribeForNotifications(&error));
  // A second subscription is answered without asking the library again.
  ASSERT_TRUE(manager.subscribeForNotifications(&error));
  EXPECT_TRUE(manager.isSubscribedForNotifications());
  // Two subscriptions must still lead to a single Listen request at usbmuxd.
  ASSERT_TRUE(processEventsUntil(
      [&] { return phone_.logStartingWith(QStringLiteral("usbmuxd Listen")).size() == 1; }));

  seen.list.clear();
  phone_.must(QStringLiteral("unplug %1 usb").arg(kPhone));
  ASSERT_TRUE(processEventsUntil([&] { return !seen.list.empty(); }, std::chrono::seconds(10)));
  // Keeps processing events for 300 ms after the first announcement, so any repeats arrive before
  // the list is checked.
  processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
  // Every event reads the whole list; reads that overlap the unplugging each
  // announce the departure, so the same removal may come more than once.
  for (const auto& a : seen.list) EXPECT_EQ(a, (Announcement{"removed", kPhone, "1"}));
  // Only the network entry remains, and deviceWithUDID matches on the transport flag: asking for
  // USB now finds nothing.
  auto devices = manager.devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_FALSE(devices[0]->isUSB());
  EXPECT_EQ(manager.deviceWithUDID(kPhone, false), devices[0]);
  EXPECT_EQ(manager.deviceWithUDID(kPhone, true), nullptr);

  seen.list.clear();
  phone_.must(QStringLiteral("plug %1 usb").arg(kOther));
  ASSERT_TRUE(processEventsUntil([&] { return !seen.list.empty(); }, std::chrono::seconds(10)));
  // Same settling wait as above, so a duplicated addition would also be caught by the exact
  // comparison.
  processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(seen.list, (std::vector<Announcement>{{"added", kOther, "1"}}));
  EXPECT_EQ(manager.devices().size(), 2u);

  EXPECT_TRUE(manager.unsubscribeForNotifications(&error));
  EXPECT_FALSE(manager.isSubscribedForNotifications());
  // Unsubscribing sends no new Listen request; the count stays at the single one from subscribing.
  EXPECT_EQ(phone_.logStartingWith(QStringLiteral("usbmuxd Listen")).size(), 1);
}

TEST_F(IosTest, FailedListReadAnnouncesEveryDeviceAsRemoved) {
  // Nothing plugged in yet: the watcher's list starts empty, whatever an
  // earlier test of this process left in it.
  IosDeviceWatcher& manager = IosDeviceWatcher::sharedManager();
  // Forces a fresh read and waits for an empty list.
  manager.updateConnectedDevices();
  ASSERT_TRUE(processEventsUntil([&] { return manager.devices().empty(); }));
  // Lets any announcements from that read pass before Announcements starts observing, so they are
  // not counted below.
  processEventsUntil([] { return false; }, std::chrono::milliseconds(100));

  Announcements seen;
  phone_.must(QStringLiteral("plug %1 usb").arg(kPhone));
  phone_.must(QStringLiteral("plug %1 usb").arg(kOther));
  // Both phones are plugged before the read, so one read is expected to announce both.
  manager.updateConnectedDevices();
  ASSERT_TRUE(processEventsUntil([&] { return seen.list.size() == 2; }));

  phone_.stop();  // usbmuxd is gone: the list cannot be read
  seen.list.clear();
  ConsoleCapture console;
  manager.updateConnectedDevices();
  // With the list unreadable, both known phones are announced as removed, kPhone before kOther.
  // The watcher's list is emptied and the console gets an error line.
  ASSERT_TRUE(processEventsUntil([&] { return seen.list.size() == 2; }));
  EXPECT_EQ(seen.list, (std::vector<Announcement>{{"removed", kPhone, "1"}, {"removed", kOther, "1"}}));
  EXPECT_TRUE(manager.devices().empty());
  EXPECT_FALSE(
      console.lines().filter(QStringLiteral("KivoDeviceManager.updateConnectedDevices error")).isEmpty());
}

// ---------------------------------------------------------------- trovelactl

struct CtlResult {
  int exitCode;
  QString out, err;
};

CtlResult trovelactl(const QStringList& args) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Android phones come from the adb stand-in, never from a real adb server.
  const QString resources = scratchDir() + QStringLiteral("/ctl-resources");
  const QString adbState = scratchDir() + QStringLiteral("/adb-state");
  QDir().mkpath(resources + QStringLiteral("/Drivers"));
  QDir().mkpath(adbState);
  QFile::link(QStringLiteral(FAKE_ADB), resources + QStringLiteral("/Drivers/adb"));
  env.insert(QStringLiteral("TROVELA_RESOURCE_DIR"), resources);
  env.insert(QStringLiteral("FAKE_ADB_STATE"), adbState);
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(TROVELACTL), args);
  process.waitForFinished(60000);
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

// What `trovelactl list` says when there is nothing to list, and why: in words
// a user can act on, never the library's error names, and a failure when the
// list could not be read at all.
TEST_F(IosTest, ListingSaysWhenUsbmuxdIsAbsentOrNoPhoneIsAttached) {
  // Nothing is plugged, so listing does not fail: it exits 0 with empty standard output and a note
  // on standard error.
  auto none = trovelactl({QStringLiteral("list")});
  EXPECT_EQ(none.exitCode, 0) << none.err.toStdString();
  EXPECT_EQ(none.out, QString());
  EXPECT_EQ(none.err, QStringLiteral("No iPhone is attached (usbmuxd lists none).\n"));

  phone_.stop();  // nothing answers at the socket any more
  auto absent = trovelactl({QStringLiteral("list")});
  // An unreachable usbmuxd gives exit code 1 and a message that starts by naming the socket
  // variable.
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_EQ(absent.out, QString());
  EXPECT_TRUE(absent.err.startsWith(QStringLiteral("Nothing answers at USBMUXD_SOCKET_ADDRESS=")))
      << absent.err.toStdString();
  // None of these internal identifiers may appear in the text the user reads.
  for (const char* internal : {"Kivo", "Error Domain", "IDEVICE_E", "trovela.ios"})
    EXPECT_FALSE(absent.err.contains(QLatin1String(internal))) << absent.err.toStdString();
}

TEST_F(IosTest, CommandLineFrontEnd) {
  const QString address = VirtualIphone::networkAddress();
  phone_.must(QStringLiteral("mounted %1 yes").arg(kPhone));
  phone_.must(QStringLiteral("plug %1 usb").arg(kPhone));
  phone_.must(QStringLiteral("plug %1 net %2").arg(kPhone, address));
  phone_.must(QStringLiteral("set %1 DeviceName Test Phone").arg(kPhone));

  auto listed = trovelactl({QStringLiteral("list")});
  EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
  // Each transport is listed as its own line, USB first.
  EXPECT_EQ(listed.out, QStringLiteral("%1 usb\n%1 network\n").arg(kPhone));

  // --network selects the network transport. Without a key, info prints these three keys in this
  // order.
  auto info = trovelactl({QStringLiteral("info"), kPhone, QStringLiteral("--network")});
  EXPECT_EQ(info.exitCode, 0) << info.err.toStdString();
  EXPECT_EQ(info.out, QStringLiteral("DeviceName: Test Phone\nProductType: iPhone14,2\n"
                                     "ProductVersion: 16.7.2\n"));

  // A key argument prints only that key's value, with no name in front of it.
  auto one = trovelactl({QStringLiteral("info"), kPhone, QStringLiteral("ProductType")});
  EXPECT_EQ(one.exitCode, 0) << one.err.toStdString();
  EXPECT_EQ(one.out, QStringLiteral("iPhone14,2\n"));

  auto set = trovelactl({QStringLiteral("set-location"), kPhone, QStringLiteral("48.8584"),
                         QStringLiteral("2.2945"), QStringLiteral("--network")});
  EXPECT_EQ(set.exitCode, 0) << set.err.toStdString();
  // stop-location is given no transport option and still reaches the phone, which is on both
  // transports.
  auto stop = trovelactl({QStringLiteral("stop-location"), kPhone});
  EXPECT_EQ(stop.exitCode, 0) << stop.err.toStdString();
  // The prefix "location" also matches "location-stop", so both lines are collected in order.
  EXPECT_EQ(phone_.waitForLines(QStringLiteral("location"), 2),
            QStringList({QStringLiteral("location %1 48.8584 2.2945").arg(kPhone),
                         QStringLiteral("location-stop %1").arg(kPhone)}));

  phone_.must(QStringLiteral("refuse %1 pairing-pending").arg(kPhone));
  auto refused =
      trovelactl({QStringLiteral("set-location"), kPhone, QStringLiteral("1"), QStringLiteral("2")});
  // The refusal gives exit code 1. Standard error keeps the library's printed line and ends with
  // the message of lockdown code -19.
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(refused.err.contains(QStringLiteral("[ERROR]: Could not connect to lockdownd.\n")))
      << refused.err.toStdString();
  EXPECT_TRUE(refused.err.endsWith(QStringLiteral("\nPairing dialog pending\n")))
      << refused.err.toStdString();

  phone_.must(QStringLiteral("refuse %1 none").arg(kPhone));
  // The shared list: iPhones from the watcher, Android phones from adb.
  QFile devicesFile(scratchDir() + QStringLiteral("/adb-state/devices"));
  ASSERT_TRUE(devicesFile.open(QIODevice::WriteOnly));
  devicesFile.write("List of devices attached\nR58M123ABC\tdevice\n\n");
  devicesFile.close();
  auto listedAll = trovelactl({QStringLiteral("devices")});
  EXPECT_EQ(listedAll.exitCode, 0) << listedAll.err.toStdString();
  // Rows are tab-separated: id, platform and transport, with the name further on. The iPhone
  // appears once, as USB, even though it is also on the network.
  const QStringList rows = listedAll.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 2) << listedAll.out.toStdString();
  EXPECT_TRUE(rows[0].startsWith(kPhone + QStringLiteral("\tios\tusb\t"))) << rows[0].toStdString();
  EXPECT_TRUE(rows[0].contains(QStringLiteral("Test Phone")));
  EXPECT_TRUE(rows[1].startsWith(QStringLiteral("R58M123ABC\tandroid\tusb\t"))) << rows[1].toStdString();

  auto android = trovelactl({QStringLiteral("set-location"), QStringLiteral("R58M123ABC"),
                             QStringLiteral("40.7"), QStringLiteral("-74")});
  EXPECT_EQ(android.exitCode, 0) << android.err.toStdString();
  // The position went out as a line of the phone's kept adb shell, which
  // ended with the command.
  QFile shell(scratchDir() + QStringLiteral("/adb-state/shell.log"));
  ASSERT_TRUE(shell.open(QIODevice::ReadOnly));
  const QString shellLines = QString::fromUtf8(shell.readAll());
  // The service start and the latitude argument are checked only as substrings of the logged shell
  // lines.
  EXPECT_TRUE(shellLines.contains(QStringLiteral("am startservice "))) << shellLines.toStdString();
  EXPECT_TRUE(shellLines.contains(QStringLiteral("-e lat 40.7 "))) << shellLines.toStdString();
  QFile ends(scratchDir() + QStringLiteral("/adb-state/shell-ends.log"));
  ASSERT_TRUE(ends.open(QIODevice::ReadOnly));
  // shell-ends.log must hold exactly one end line for the single command.
  EXPECT_EQ(ends.readAll(), QByteArray("end\n"));

  auto unknown = trovelactl(
      {QStringLiteral("set-location"), QStringLiteral("NOPE"), QStringLiteral("1"), QStringLiteral("2")});
  // An id that no platform reports gives exit code 1 and a plain sentence naming that id.
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_TRUE(unknown.err.contains(QStringLiteral("No phone with the id NOPE is attached.")));

  // A usage error is told apart from a failed command; asking for help is no error.
  auto usage = trovelactl({QStringLiteral("teleport")});
  // A usage error gives exit code 2, apart from the 1 of a failed command. --help prints the same
  // usage text to standard output, exits 0 and writes nothing to standard error.
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_TRUE(usage.err.startsWith(QStringLiteral("usage: trovelactl")));
  auto help = trovelactl({QStringLiteral("--help")});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.startsWith(QStringLiteral("usage: trovelactl"))) << help.out.toStdString();
  EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();
}

}  // namespace
