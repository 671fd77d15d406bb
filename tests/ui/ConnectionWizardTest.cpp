// The connection wizard's native side, with a recording page.

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "common/RecordingWebPage.h"
#include "common/TestSupport.h"
#include "core/DeviceRegistry.h"
#include "core/UserData.h"
#include "core/DeviceModel.h"
#include "core/Localizer.h"
#include "core/ModalRun.h"
#include "ios/IosDevice.h"
#include "ios/VirtualIphone.h"
#include "android/AdbProgram.h"
#include "android/Task.h"
#include "core/MBInfoModel.h"
#include "core/NotificationNames.h"
#include "core/Settings.h"
#include "tunnel/DeviceToolRunner.h"
#include "map/WebPage.h"
#include "ui/ConnectionWizard.h"

namespace {

// Builds a device record from the given fields. Leaving out the name gives a display name made
// from type, udid and info, as the displayName check further down shows.
DeviceRef record(DeviceModel::Type type, const QString& udid, DeviceModel::ConnectType connectType,
                 std::optional<QString> name = std::nullopt, std::optional<QString> info = std::nullopt) {
  auto d = std::make_shared<DeviceModel>();
  d->setType(type);
  d->setUdid(udid);
  d->setConnectType(connectType);
  d->setName(name);
  d->setInfo(info);
  return d;
}

// Records the delegate calls so tests can count done, check and popup requests.
struct Host : WizardDelegate {
  int next = 0, checks = 0;
  QList<popup::Type> popups;
  void wizardDone() override { ++next; }
  void checkScreen() override { ++checks; }
  void showPopup(popup::Type type, int, int) override { popups << type; }
};

class ConnectionWizardTest : public testing::Test {
 protected:
  // The wizard is built on the recording page. Its construction has already loaded the page once
  // before any test body runs.
  ConnectionWizardTest() : view(&page) { view.setDelegate(&host); }
  // Runs events for 30 ms (the condition is never true), then returns and clears the script calls
  // the page recorded.
  QStringList drain() {
    processEventsUntil([] { return false; }, std::chrono::milliseconds(30));
    QStringList calls = page.calls;
    page.calls.clear();
    return calls;
  }
  RecordingWebPage page;
  Host host;
  ConnectionWizard view;
};

TEST_F(ConnectionWizardTest, LoadsThePageAndStartsAtWelcome) {
  ASSERT_EQ(page.loaded.size(), 1);
  // The page URL carries the language code from the localized "lag" entry.
  EXPECT_TRUE(page.loaded[0].toString().endsWith("/html/ui.html?l=" + localized("lag")));
  EXPECT_EQ(view.type(), wizard::kLoading);
  page.finishLoad();
  // Only when the load finishes does the wizard leave kLoading for the welcome screen and
  // initialise it.
  EXPECT_EQ(view.type(), wizard::kWelcome);
  EXPECT_EQ(drain(), QStringList{"app_InitWelcome()"});
  view.setStartButtonEnable(true);
  EXPECT_EQ(drain(), QStringList{"app_SetStartEnable(1)"});
  // The help screen changes the wizard's type without pushing any script call.
  page.post("CallbackConnectHelp", 0);
  EXPECT_EQ(view.type(), wizard::kConnectionHelp);
  EXPECT_EQ(drain(), QStringList());
  // Moving on from welcome waits for a phone and asks the host for one screen check.
  page.post("CallbackWelcomeNext", 0);
  EXPECT_EQ(view.type(), wizard::kWaitingForPhone);
  EXPECT_EQ(host.checks, 1);
  // Each of these three callbacks makes the host show a popup, in the order posted.
  page.post("CallbackWelcomeDis", 0);
  page.post("CallbackDeviceListDisplay", 0);
  page.post("CallbackConnectWaitWifi", 0);
  EXPECT_EQ(host.popups, (QList<popup::Type>{popup::kDisclaimer, popup::kDeviceDisplay, popup::kWifiOn}));
}

TEST_F(ConnectionWizardTest, OnePhoneOnTwoConnectionsIsOneEntryAndTheBodyPicksTheConnection) {
  const DeviceRef usb = record(DeviceModel::kIOS, "UDID-A", DeviceModel::kUSB, "Anna", "iPhone 12");
  const DeviceRef wifi = record(DeviceModel::kIOS, "UDID-A", DeviceModel::kWiFi, "Anna", "iPhone 12");
  const DeviceRef android = record(DeviceModel::kAndroid, "R58M", DeviceModel::kUSB, std::nullopt, "Android");
  // The same udid on USB and Wi-Fi gives one "Anna" entry. Its third argument is "2", where the
  // single-connection records carry "0".
  DeviceRegistry::shared().setDevices({usb, wifi, android});
  DeviceRegistry::shared().setDeviceChanged(true);
  view.showDevices();
  EXPECT_EQ(drain(),
            (QStringList{"app_InitDeviceList()", "app_AddDevice(\"Anna [iPhone 12]\",\"apple\",\"2\")",
                         "app_AddDevice(\"Android Phone [R58M] [Android]\",\"android\",\"0\")"}));
  // The second showDevices pushes nothing, because the registry was not marked changed again.
  view.showDevices();  // nothing changed since
  EXPECT_EQ(drain(), QStringList());

  // The body is "entry,connection". Entry 0, the phone on two connections, picks USB with 1 and
  // Wi-Fi with 0. Entry 1, the Android phone, accepts only 1. Entries out of range, negative
  // entries and a body without a comma choose nothing.
  struct Case {
    const char* body;
    DeviceRef chosen;
  } cases[] = {{"0,1", usb},     {"0,0", wifi},     {"1,1", android}, {"1,0", nullptr},
               {"2,1", nullptr}, {"-1,1", nullptr}, {"0", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Clearing the run device first makes a refused body show as nullptr instead of the previous
    // case's choice.
    DeviceRegistry::shared().setRunDevice(nullptr);
    view.pageMessage("CallbackDeviceNext", QString(c.body));
    EXPECT_EQ(DeviceRegistry::shared().runDevice(), c.chosen);
    // Stops the check that a chosen device starts, so it does not run into the next case.
    view.stopCheckTimer();
  }
  EXPECT_EQ(displayName(*record(DeviceModel::kIOS, "ABC123", DeviceModel::kUSB, std::nullopt, "iPhone 11")),
            "Apple iPhone [ABC123] [iPhone 11]");
  // An owner's name with quotes stays one string argument.
  DeviceRegistry::shared().setDevices(
      {record(DeviceModel::kIOS, "Q", DeviceModel::kUSB, "Anna's \"best\" phone")});
  DeviceRegistry::shared().setDeviceChanged(true);
  view.showDevices();
  // The double quotes are escaped with backslashes and the apostrophe is kept, so the name stays
  // one string argument.
  EXPECT_EQ(drain().last(), "app_AddDevice(\"Anna's \\\"best\\\" phone\",\"apple\",\"0\")");
}

TEST_F(ConnectionWizardTest, PushedTextsKeepToOneLine) {
  // "\r\n" becomes <br/>, a lone "\n" is written as an escaped \n, and the quotes are escaped.
  view.setPageText("k", "Say \"hi\"\r\nthen go\nnow");
  EXPECT_EQ(drain(), QStringList{"addLsString(\"k\",\"Say \\\"hi\\\"<br/>then go\\nnow\")"});
  // A phone's market name is the owner's text: it stays inside its literal.
  view.setPageText("openapk_msg", "Pixel\\\");window.__injected=document.title;//\r");
  EXPECT_EQ(
      drain(),
      QStringList{"addLsString(\"openapk_msg\",\"Pixel\\\\\\\");window.__injected=document.title;//\\r\")"});
}

TEST_F(ConnectionWizardTest, AndroidScreensAndInstallReports) {
  const DeviceRef phone = record(DeviceModel::kAndroid, "R58M", DeviceModel::kUSB, std::nullopt);
  // An unauthorized Android phone leads the state check to the allow-debugging screen.
  phone->setTrustStatus(DeviceModel::kUnauthorized);
  DeviceRegistry::shared().setDevices({phone});
  DeviceRegistry::shared().setRunDevice(phone);
  // The companion app the build made is in the resource folder: no download,
  // the state decides the screen.
  ScopedEnv noVendor("TROVELA_VENDOR_API_BASE", "");
  ASSERT_TRUE(QFile::exists(Task::getApkPath())) << Task::getApkPath().toStdString();
  view.checkDeviceState();
  EXPECT_EQ(view.type(), wizard::kAllowDebugging);
  QStringList calls = drain();
  EXPECT_EQ(calls.last(), "app_InitAndroidTrust()");
  // The first push sets the trust title from the Android text; the last one initialises the
  // Android trust screen.
  EXPECT_EQ(calls.first(),
            "addLsString(\"trustform_title\",\"" + localized("trustform_title_android") + "\")");
  phone->setTrustStatus(DeviceModel::TrustStatus::kUnknown);
  // With the trust status back to unknown, "next" moves on to the debugging help screen.
  view.pageMessage("CallbackDeviceTrustNext", 0);
  EXPECT_EQ(view.type(), wizard::kDebuggingHelp);
  // An install report counts only after an install.
  view.taskDone(false);
  EXPECT_EQ(view.type(), wizard::kDebuggingHelp);
}

TEST_F(ConnectionWizardTest, AMissingCompanionAppIsNamedNotDownloaded) {
  // The resource folder holds only the language tables, so the companion app is missing from it.
  const QString resources = scratchDir() + "/no-apk";
  QDir().mkpath(resources);
  QFile::link(qEnvironmentVariable("TROVELA_RESOURCE_DIR") + "/i18n", resources + "/i18n");
  ScopedEnv folder("TROVELA_RESOURCE_DIR", resources.toUtf8());
  ScopedEnv noVendor("TROVELA_VENDOR_API_BASE", "");
  ScopedEnv downloads("TROVELA_DRIVER_URL", "http://127.0.0.1:9/");  // would fail at once if it were asked
  const DeviceRef phone = record(DeviceModel::kAndroid, "R58M", DeviceModel::kUSB, QString("Pixel 8"));
  DeviceRegistry::shared().setDevices({phone});
  DeviceRegistry::shared().setRunDevice(phone);
  std::vector<MBInfoModel> messages;
  Observation watch(NotificationCenter::defaultCenter(), notification::kMessage,
                    [&](const Notification& n) { messages.push_back(n.object.value<MBInfoModel>()); });
  view.checkDeviceState();
  drain();
  // Exactly one message is posted, and it names the path where the app was expected.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].detail,
            localized("companion_missing").replace("{path}", resources + "/apk/trovela.apk"));
  EXPECT_NE(view.type(), wizard::kInstallingApp);  // nothing to install
  // No apk folder was created, so nothing was fetched or prepared.
  EXPECT_FALSE(QFile::exists(resources + "/apk"));
}

TEST_F(ConnectionWizardTest, TrustProblemsRetryEverySecondButNotUnderAPopup) {
  VirtualIphone iphone;
  ASSERT_TRUE(iphone.started());
  const QString udid = "00008101-00000000000011AA";
  iphone.must(QString("plug %1 usb").arg(udid));
  // The phone answers lockdown with pairing-pending, which puts the wizard on the trust screen
  // with its retry timer running.
  iphone.must(QString("refuse %1 pairing-pending").arg(udid));
  const DeviceRef phone = record(DeviceModel::kIOS, udid, DeviceModel::kUSB);
  phone->setIOSDevice(IosDevice::create(udid, true));
  DeviceRegistry::shared().setDevices({phone});
  DeviceRegistry::shared().setRunDevice(phone);
  view.show();
  view.setType(wizard::kConnecting);
  ASSERT_TRUE(processEventsUntil([&] { return view.type() == wizard::kTrust; }, std::chrono::seconds(10)));
  EXPECT_TRUE(view.timerRunning());
  ASSERT_TRUE(
      processEventsUntil([&] { return host.popups.contains(popup::kTrust); }, std::chrono::seconds(5)));

  // While a popup runs modally, no version read is attempted.
  ModalRun::shared().begin();
  processEventsUntil([] { return false; }, std::chrono::milliseconds(400));
  const qsizetype before = iphone.logStartingWith("lockdown " + udid + " QueryType").size();
  processEventsUntil([] { return false; }, std::chrono::milliseconds(2200));
  EXPECT_EQ(iphone.logStartingWith("lockdown " + udid + " QueryType").size(), before);
  ModalRun::shared().end();
  // Once the modal run ends, a new query must arrive within 1.6 s, so the retries resume.
  ASSERT_TRUE(processEventsUntil(
      [&] { return iphone.logStartingWith("lockdown " + udid + " QueryType").size() > before; },
      std::chrono::milliseconds(1600)));

  // Trusted now: the version is read, the image mounted, the map follows.
  iphone.must(QString("refuse %1 none").arg(udid));
  // Once the phone is trusted and reports the image mounted, and the 16.7 image files exist, the
  // flow reaches wizardDone.
  iphone.must(QString("mounted %1 yes").arg(udid));
  QDir().mkpath(userdata::dataFolder() + "/Drivers/16.7");
  for (const char* name : {"inject.dmg", "inject.dmg.signature"}) {
    QFile f(userdata::dataFolder() + "/Drivers/16.7/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  ASSERT_TRUE(processEventsUntil([&] { return host.next == 1; }, std::chrono::seconds(10)));
  // The retry timer is stopped once the wizard is done.
  EXPECT_FALSE(view.timerRunning());
}

TEST_F(ConnectionWizardTest, MissingToolAndMissingAdbSayWhatToInstallAndWhere) {
  const QString title = localized("tool_missing");  // tables loaded before the resource folder moves
  std::vector<MBInfoModel> messages;
  Observation watch(NotificationCenter::defaultCenter(), notification::kMessage,
                    [&](const Notification& n) { messages.push_back(n.object.value<MBInfoModel>()); });
  const QByteArray saved = qgetenv("TROVELA_RESOURCE_DIR");
  // The resource folder points at an empty folder, so the tool is missing. toolPath below is read
  // while that folder is still set.
  qputenv("TROVELA_RESOURCE_DIR", (scratchDir() + "/empty-resources").toUtf8());
  view.show();
  view.setType(wizard::kConnecting);
  // Posting tool-not-found on the connecting screen makes the wizard post a message whose detail
  // contains the tool's path.
  NotificationCenter::defaultCenter().post(notification::kToolNotFound);
  ASSERT_TRUE(processEventsUntil([&] { return !messages.empty(); }));
  EXPECT_EQ(messages[0].title, title);
  EXPECT_TRUE(messages[0].detail->contains(QDir::toNativeSeparators(DeviceToolRunner::toolPath())));
  // The resource folder is restored before the adb half of the test.
  qputenv("TROVELA_RESOURCE_DIR", saved);

  messages.clear();
  // With adb reported as not installed, checking an Android phone posts the availability message,
  // which mentions adb.
  adb::reportAvailability(adb::Availability::NotInstalled, "none");
  const DeviceRef phone = record(DeviceModel::kAndroid, "R58M", DeviceModel::kUSB, "Pixel");
  DeviceRegistry::shared().setDevices({phone});
  DeviceRegistry::shared().setRunDevice(phone);
  view.checkDeviceState();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].detail, adb::availabilityMessage());
  EXPECT_TRUE(messages[0].detail->contains("adb"));
}

TEST_F(ConnectionWizardTest, ARefusedMountKeepsTheWizardSaysWhyOnceAndTryAgainGoesOn) {
  VirtualIphone iphone;
  ASSERT_TRUE(iphone.started());
  const QString udid = "00008101-0000000000D0FF16";  // iOS 16.7.2, as every virtual phone
  iphone.must(QString("plug %1 usb").arg(udid));
  // The phone reports no image mounted and refuses the mount with developer mode off, while the
  // image files are present.
  iphone.must(QString("mounted %1 no").arg(udid));
  iphone.must(QString("mountfault %1 developer-mode-off").arg(udid));
  const QString folder = userdata::dataFolder() + "/Drivers/16.7";
  QDir().mkpath(folder);
  for (const char* name : {"inject.dmg", "inject.dmg.signature"}) {
    QFile f(folder + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(64, 'x'));
  }
  const DeviceRef phone = record(DeviceModel::kIOS, udid, DeviceModel::kUSB);
  phone->setIOSDevice(IosDevice::create(udid, true));
  DeviceRegistry::shared().setDevices({phone});
  DeviceRegistry::shared().setRunDevice(phone);
  view.show();
  view.setType(wizard::kConnecting);
  // The expected call is built with jsQuoted, the same escaping used for every pushed text.
  const QString said =
      QString("addLsString(\"connectError\",\"%1\")").arg(jsQuoted(localized("mount_devmode_off")));
  ASSERT_TRUE(processEventsUntil([&] { return page.calls.contains(said); }, std::chrono::seconds(15)));
  // Nothing retries by itself: a few seconds later the popup was shown once and
  // the phone was asked to mount once.
  processEventsUntil([] { return false; }, std::chrono::milliseconds(3000));
  EXPECT_EQ(host.popups, QList<popup::Type>{popup::kDeveloperMode});
  EXPECT_EQ(iphone.logStartingWith("mount ").size(), 1);
  EXPECT_EQ(host.next, 0);
  EXPECT_EQ(view.type(), wizard::kConnecting);
  EXPECT_FALSE(view.timerRunning());

  // Developer mode turned on, "Try again": the error goes and the map comes.
  iphone.must(QString("mountfault %1 none").arg(udid));
  page.calls.clear();
  // "Try again" with the fault cleared clears the error text and finishes the wizard without
  // showing the popup again.
  page.post("CallbackFailedOk", 0);
  ASSERT_TRUE(processEventsUntil([&] { return host.next == 1; }, std::chrono::seconds(15)));
  EXPECT_TRUE(page.calls.contains("addLsString(\"connectError\",\"\")"));
  EXPECT_EQ(host.popups, QList<popup::Type>{popup::kDeveloperMode});
  // Removes the image files this test wrote.
  QDir(folder).removeRecursively();
}

// The iOS 17+ road on the connecting screen, with the tool's and sudo's
// stand-ins: a developer-mode query that ends without an answer says so there,
// and "Try again" clears the text and asks again.
TEST_F(ConnectionWizardTest, AToolRunWithoutAnAnswerIsToldOnTheConnectingScreenAndTryAgainAsksAgain) {
  // Lays out a resource folder with the tool and the language tables, and a state folder for the
  // tool and sudo programs named by the environment.
  const QString base = QDir(scratchDir()).filePath("wizard-tool");
  const QString state = base + "/iphone", resources = base + "/resources";
  QDir().mkpath(state);
  QDir().mkpath(resources + "/devtool");
  QFile::link(FAKE_TOOL, resources + "/devtool/trovela-devtool");
  QFile::link(qEnvironmentVariable("TROVELA_RESOURCE_DIR") + "/i18n", resources + "/i18n");
  ScopedEnv resourceDir("TROVELA_RESOURCE_DIR", resources.toUtf8());
  ScopedEnv sudo("TROVELA_SUDO", FAKE_SUDO);
  ScopedEnv toolState("FAKE_TOOL_STATE", state.toUtf8());
  auto put = [&](const char* file, const QByteArray& bytes) {
    QFile f(state + "/" + file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  };
  put("sudo.password", "secret");
  // The developer-mode answer is neither of the expected words and the status is 1. The expected
  // text shows the trailing "\r\n" dropped and the detail in curly quotes.
  put("devmode.stdout", "maybe\r\n");
  put("devmode.status", "1");
  DeviceToolRunner::sharedInstance().setUdid("00008110-000A");
  DeviceToolRunner::sharedInstance().setPassword(QStringLiteral("secret"));
  // An iPhone record without a device connection: the screen stays on "Connecting".
  const DeviceRef phone = record(DeviceModel::kIOS, "00008110-000A", DeviceModel::kUSB);
  DeviceRegistry::shared().setDevices({phone});
  DeviceRegistry::shared().setRunDevice(phone);

  view.show();
  view.setType(wizard::kConnecting);
  page.calls.clear();
  // Starts the developer-mode query directly, without the wizard's device check.
  DeviceToolRunner::sharedInstance().getDevStatus();
  const QString said = localized("tool_devmode_no_answer")
                           .replace("{status}", "1")
                           .replace("{detail}", QString::fromUtf8("“maybe”"));
  const QString call = QString("addLsString(\"connectError\",\"%1\")").arg(jsQuoted(said));
  // On failure, every recorded call is printed to show what the page got instead.
  ASSERT_TRUE(processEventsUntil([&] { return page.calls.contains(call); }, std::chrono::seconds(15)))
      << page.calls.join("\n").toStdString();
  EXPECT_EQ(view.type(), wizard::kConnecting);
  EXPECT_EQ(host.next, 0);

  // "Try again" clears the text and starts over from the device check.
  page.calls.clear();
  // "Try again" clears the error text and goes back through the device check on the connecting
  // screen.
  page.post("CallbackFailedOk", 0);
  EXPECT_TRUE(processEventsUntil([&] { return page.calls.contains("addLsString(\"connectError\",\"\")"); }));
  EXPECT_EQ(view.type(), wizard::kConnecting);
}

// Only the kernel tunnel runs under sudo, so only it asks for the administrator
// password before the developer-mode query; on the userspace tunnel (the
// default) the query goes out at once, with no password known.
TEST_F(ConnectionWizardTest, OnlyTheKernelTunnelAsksForThePasswordBeforeTheQuery) {
  const QString base = QDir(scratchDir()).filePath("wizard-tunnel-setting");
  const QString state = base + "/iphone", resources = base + "/resources";
  QDir().mkpath(state);
  QDir().mkpath(resources + "/devtool");
  QFile::link(FAKE_TOOL, resources + "/devtool/trovela-devtool");
  QFile::link(qEnvironmentVariable("TROVELA_RESOURCE_DIR") + "/i18n", resources + "/i18n");
  ScopedEnv resourceDir("TROVELA_RESOURCE_DIR", resources.toUtf8());
  ScopedEnv sudo("TROVELA_SUDO", FAKE_SUDO);
  ScopedEnv toolState("FAKE_TOOL_STATE", state.toUtf8());
  DeviceToolRunner::sharedInstance().setUdid("00008110-000A");
  // No password is known, so any path that needs sudo has to ask for one.
  DeviceToolRunner::sharedInstance().setPassword(std::nullopt);
  int asked = 0;
  // Counts the wizard's requests for the administrator password in place of showing a dialog.
  view.showPassword = [&] { ++asked; };
  // A query counts as sent once the tool's argument log mentions developer-mode-status.
  const auto queried = [&] {
    QFile f(state + "/argv.log");
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("developer-mode-status");
  };
  // The userspace case runs first with the setting removed; the kernel case follows with the
  // setting set.
  for (const bool kernel : {false, true}) {
    SCOPED_TRACE(kernel ? "kernel" : "userspace");
    QFile::remove(state + "/argv.log");
    asked = 0;
    if (kernel)
      Settings::setValue(iostunnel::kKey, QString::fromLatin1(iostunnel::kKernel));
    else
      Settings::remove(iostunnel::kKey);
    // Kernel: the password must be asked for. Userspace: the query must reach the tool.
    view.connectTool();
    if (kernel) {
      EXPECT_TRUE(processEventsUntil([&] { return asked == 1; }));
    } else {
      EXPECT_TRUE(processEventsUntil(queried));
    }
    // A further 400 ms would reveal a late query or a late password request.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_EQ(asked, kernel ? 1 : 0);
    EXPECT_EQ(queried(), !kernel);
    // The sudo program left no record of any call in either case.
    EXPECT_FALSE(QFile::exists(state + "/sudo.calls"));
    DeviceToolRunner::sharedInstance().endRuns();  // the tunnel the query started
  }
  // Removes the tunnel setting so later tests start from the default.
  Settings::remove(iostunnel::kKey);
}

}  // namespace
