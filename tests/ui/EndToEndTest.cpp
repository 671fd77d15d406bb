// The whole program in one process, on each of its three roads (an iPhone
// before iOS 17, an Android phone, an iPhone on iOS 17): the main window as
// main() builds it, with the real wizard, map and popup pages in the web
// engine; the virtual iPhone behind the real libimobiledevice; the adb, tool
// and sudo stand-ins; downloads from the HTTP stand-in.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTcpSocket>
#include <QTimer>
#include <QHostAddress>
#include <QWebEnginePage>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "android/Task.h"
#include "common/HttpPeer.h"
#include "common/TestSupport.h"
#include "common/WindowShots.h"
#include "common/WebEngineSetup.h"
#include "core/DeviceRegistry.h"
#include "core/AppSession.h"
#include "core/UserData.h"
#include "core/Localizer.h"
#include "core/DeviceModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Settings.h"
#include "ios/IosDeviceWatcher.h"
#include "ios/VirtualIphone.h"
#include "map/WebEnginePage.h"
#include "mapscreen/GpxControls.h"
#include "mapscreen/GroupPanel.h"
#include "mapscreen/MapView.h"
#include "mapscreen/PhoneGroup.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/PlacesController.h"
#include "mapscreen/SteeringController.h"
#include "tunnel/PasswordPrompt.h"
#include "tunnel/Phone17Peer.h"
#include "tunnel/DeviceToolRunner.h"
#include "ui/MainWindow.h"
#include "ui/MainScreen.h"
#include "ui/TitleBars.h"
#include "ui/PopupWindow.h"
#include "ui/ProgramScreens.h"
#include "ui/ConnectionWizard.h"

// In sanitizer builds: the web engine's own Chromium code mixes allocation
// sizes inside libQt6WebEngineCore (not ours). Leaks are not checked here:
// with stacks walked fully (needed to tell the libraries' known leaks from
// ours) the whole run takes minutes; with quick stacks the known leaks of
// D-Bus and of libimobiledevice's upload no longer match their suppressions.
// The page tests and the device tests check leaks of the same code.
extern "C" const char* trovela_asan_options() {
  return "new_delete_type_mismatch=0:detect_leaks=0";
}

namespace {

// What a user's click on a popup does: the page acts, and nothing here waits
// for it (a wait would run the program's loop inside the popup's own).
void click(WebEnginePage* page, const QString& selector) {
  page->view()->page()->runJavaScript(QStringLiteral("document.querySelector(\"%1\").click()").arg(selector));
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

// What the adb stand-in's kept shells ran, line by line: those of the
// companion app's `type` (companion::kTypeSet, kTypeStop).
QStringList companionRuns(const QString& state, int type) {
  QFile log(state + "/shell.log");
  if (!log.open(QIODevice::ReadOnly)) return {};
  const QString word = QString(" --ei type %1").arg(type);
  QStringList runs;
  for (const QString& line : QString::fromUtf8(log.readAll()).split('\n'))
    if (line.contains(word + ' ') || line.endsWith(word)) runs << line;
  return runs;
}

// A resource folder of the test's own under the scratch folder, with the real
// pages, texts, pictures and model table of the current one.
QString resourceFolderWithTheRealPages(const QString& name) {
  const QString folder = scratchDir() + "/" + name;
  QDir().mkpath(folder);
  for (const char* part : {"maphtml", "html", "i18n", "images", "iostype.json"})
    QFile::link(QString::fromLocal8Bit(qgetenv("TROVELA_RESOURCE_DIR")) + "/" + part, folder + "/" + part);
  return folder;
}

// Runs `act` once the popup's page shows its content. The page is asked
// without waiting for its answer: the popup's own loop keeps running, as it
// does for a user looking at it.
void whenPopupShows(WebEnginePage* page, QDialog* dialog, std::function<void()> act) {
  auto* poll = new QTimer(dialog);
  auto asking = std::make_shared<bool>(false);
  QObject::connect(poll, &QTimer::timeout, dialog, [poll, page, act, asking] {
    if (!page->isLoaded() || *asking) return;
    *asking = true;
    QPointer<QTimer> alive(poll);
    page->view()->page()->runJavaScript("document.getElementById('title').textContent",
                                        [alive, act, asking](const QVariant& title) {
                                          *asking = false;
                                          if (!alive || !alive->isActive() || title.toString().isEmpty())
                                            return;
                                          alive->stop();
                                          act();
                                        });
  });
  poll->start(200);
}

// The user's choice of the kernel tunnel (sudo, behind the password prompt)
// for as long as a test runs.
struct KernelTunnelChosen {
  KernelTunnelChosen() { Settings::setValue(iostunnel::kKey, QString::fromLatin1(iostunnel::kKernel)); }
  ~KernelTunnelChosen() { Settings::remove(iostunnel::kKey); }
};

// The program's window as main() builds it, with its wizard and map pages at hand.
struct ProgramWindow {
  explicit ProgramWindow(ProgramScreenHooks hooks = {}) {
    hooks.wizardPage = [this](WebEnginePage* page) { wizardPage = page; };
    hooks.mapPage = [this](WebEnginePage* page) { mapPage = page; };
    content = new MainScreen(programScreens(hooks), &window);
    window.setContent(content);
    content->start();
    window.show();
  }
  ConnectionWizard* wizard() const { return qobject_cast<ConnectionWizard*>(content->wizard()); }
  // The wizard's screen, or -1 once the wizard has given way to the map: the
  // roads poll this while screens change under them.
  int wizardType() const { return wizard() ? wizard()->type() : -1; }

  // From the welcome screen, once its start button comes on, to the device
  // list showing one phone, which is chosen over USB; pictures of the two
  // screens when they are named.
  testing::AssertionResult chooseTheOnlyPhoneOverUsb(const char* welcomeShot = nullptr,
                                                     const char* listShot = nullptr) {
    if (!processEventsUntil([&] { return wizard() && wizard()->type() == wizard::kWelcome; },
                            std::chrono::seconds(60)))
      return testing::AssertionFailure() << "no welcome screen";
    if (!processEventsUntil(
            [&] { return !evaluate(wizardPage, "document.getElementById('start').disabled").toBool(); },
            std::chrono::seconds(20)))
      return testing::AssertionFailure() << "the start button stayed off";
    if (welcomeShot) screenshot(&window, welcomeShot);
    evaluate(wizardPage, "document.getElementById('start').click()");
    if (!processEventsUntil(
            [&] {
              return wizardType() == 4 &&
                     evaluate(wizardPage, "document.querySelectorAll('#devices li').length").toInt() == 1;
            },
            std::chrono::seconds(20)))
      return testing::AssertionFailure() << "no device list with one phone";
    if (listShot) screenshot(&window, listShot);
    evaluate(wizardPage, "document.querySelector('#devices button[data-choice=\"0,1\"]').click()");
    return testing::AssertionSuccess();
  }

  // The map page has loaded and defined its functions.
  testing::AssertionResult mapPageReady() {
    if (!processEventsUntil([&] { return mapPage && mapPage->isLoaded(); }, std::chrono::seconds(60)))
      return testing::AssertionFailure() << "the map page did not load";
    if (!processEventsUntil([&] { return evaluate(mapPage, "typeof addMarker").toString() == "function"; },
                            std::chrono::seconds(20)))
      return testing::AssertionFailure() << "the map page's functions are missing";
    return testing::AssertionSuccess();
  }

  QPointer<WebEnginePage> wizardPage, mapPage;
  MainWindow window;
  MainScreen* content = nullptr;
};

TEST(EndToEnd, IphoneBefore17FromWelcomeToTheMapAndBack) {
  VirtualIphone phone;
  ASSERT_TRUE(phone.started());
  HttpPeer peer(scratchDir() + "/files.log");
  ASSERT_TRUE(peer.ok());
  // The public disk-image collection's layout on a paced server: it lacks
  // 16.7, so 16.6 is used, and the connecting screen shows the download's progress.
  qputenv("TROVELA_DRIVER_URL", "");
  qputenv("TROVELA_DISK_IMAGE_URL", (peer.base() + "ddi/16.6,slow/").toUtf8());
  qputenv("TROVELA_TILE_URL", "");
  qputenv("TROVELA_VENDOR_API_BASE", "");
  const QString udid = "00008101-0000000000000E2E";
  phone.must(QString("set %1 ProductVersion 16.7.2").arg(udid));
  phone.must(QString("plug %1 usb").arg(udid));

  ProgramScreenHooks hooks;
  hooks.popupPage = [](WebEnginePage* page, QDialog* dialog) {
    // Once the page shows its content: a picture, then the page's own close button.
    whenPopupShows(page, dialog, [page, dialog] {
      screenshot(dialog, "ios16-5-about-popup");
      click(page, "button[data-message=CallbackClose]");
    });
  };
  ProgramWindow program(hooks);
  auto& [wizardPage, mapPage, window, content] = program;
  AppStartup delegate(&window);
  delegate.finishLaunching();

  // Welcome (the start button comes on: no vendor service, up to date), then
  // the device list with the phone; choose it over USB.
  ASSERT_TRUE(program.chooseTheOnlyPhoneOverUsb("ios16-1-welcome", "ios16-2-device-list"));

  // Connecting: the bar follows the download, part of the way first.
  auto barPercent = [&] {
    return evaluate(wizardPage, "parseFloat(document.getElementById('bar').style.width || '0')").toDouble();
  };
  ASSERT_TRUE(processEventsUntil(
      [&] {
        if (program.wizardType() != 5) return false;
        const double shown = barPercent();
        return shown > 0 && shown < 100;
      },
      std::chrono::seconds(20)));
  screenshot(&window, "ios16-3-connecting");

  // The image is fetched and mounted; the map takes over.
  ASSERT_TRUE(processEventsUntil([&] { return content->mapView() != nullptr; }, std::chrono::seconds(60)));
  QStringList fetched;
  for (const QJsonObject& r : peer.requests()) fetched << r["path"].toString();
  const QString collection = "/ddi/16.6,slow/DeveloperDiskImages/";
  EXPECT_EQ(fetched, (QStringList{collection + "16.7/DeveloperDiskImage.dmg.signature",
                                  collection + "16.6/DeveloperDiskImage.dmg.signature",
                                  collection + "16.6/DeveloperDiskImage.dmg"}));
  EXPECT_EQ(phone.logStartingWith("mount ").size(), 1);

  // A click on the map, confirmed: the phone is there.
  ASSERT_TRUE(program.mapPageReady());
  evaluate(mapPage,
           "window.webkit.messageHandlers.callbackPointClick.postMessage({lat: 48.8566, lng: 2.3522, "
           "markIndex: 1})");
  ASSERT_TRUE(processEventsUntil([&] { return content->mapView()->places().points().size() == 1; },
                                 std::chrono::seconds(20)));
  evaluate(mapPage, "window.webkit.messageHandlers.callbackConfirm.postMessage(1)");
  EXPECT_EQ(phone.waitForLines("location ", 1), QStringList{QString("location %1 48.8566 2.3522").arg(udid)});
  screenshot(&window, "ios16-4-map");
  // The about popup from the menu, over the map; it closes itself from its page.
  NotificationCenter::defaultCenter().post(notification::kMenu, QVariantMap{{"menuType", 7}});

  // Unplugged: back to a new wizard at its welcome screen.
  phone.must(QString("unplug %1 usb").arg(udid));
  ASSERT_TRUE(
      processEventsUntil([&] { return content->mapView() == nullptr && content->wizard() != nullptr; },
                         std::chrono::seconds(10)));
  ASSERT_TRUE(processEventsUntil([&] { return program.wizardType() == 1; }, std::chrono::seconds(60)));
  // The new welcome screen lets the user start again, as the first one did.
  ASSERT_TRUE(processEventsUntil(
      [&] { return !evaluate(wizardPage, "document.getElementById('start').disabled").toBool(); },
      std::chrono::seconds(20)));
  processEventsUntil([&] { return !content->messageOverlay(); },
                     std::chrono::seconds(5));  // the last message has faded
  screenshot(&window, "ios16-6-welcome-again");

  // Start, then the help: the page shows it; plugging the phone in moves on to the list.
  evaluate(wizardPage, "document.getElementById('start').click()");
  ASSERT_TRUE(processEventsUntil([&] { return program.wizardType() == 2; }, std::chrono::seconds(20)));
  evaluate(wizardPage, "document.querySelector('#s2 a[data-post=CallbackConnectHelp]').click()");
  ASSERT_TRUE(processEventsUntil(
      [&] {
        return evaluate(wizardPage, "document.getElementById('s3').classList.contains('active')").toBool();
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(program.wizardType(), 3);
  screenshot(&window, "ios16-7-help");
  phone.must(QString("plug %1 usb").arg(udid));
  ASSERT_TRUE(processEventsUntil(
      [&] {
        return program.wizardType() == 4 &&
               evaluate(wizardPage,
                        "document.getElementById('s4').classList.contains('active') && "
                        "document.querySelectorAll('#devices li').length === 1")
                   .toBool();
      },
      std::chrono::seconds(20)));
  phone.must(QString("unplug %1 usb").arg(udid));
  // The road after this one must not meet this phone's record: wait until the
  // unplugging has reached the device list before the watcher lets go.
  ASSERT_TRUE(processEventsUntil([] { return DeviceRegistry::shared().devices().empty(); },
                                 std::chrono::seconds(20)));
  IosDeviceWatcher::sharedManager().unsubscribeForNotifications(nullptr);
  AppSession::shared().setShowCloseMessage(false);
}

TEST(EndToEnd, AndroidFromTrustToTheMap) {
  HttpPeer peer(scratchDir() + "/apk.log");
  ASSERT_TRUE(peer.ok());
  qputenv("TROVELA_DRIVER_URL", (peer.base() + "files/").toUtf8());
  qputenv("TROVELA_TILE_URL", "");
  qputenv("TROVELA_VENDOR_API_BASE", "");
  // adb is the stand-in, from a resource folder that keeps the real pages.
  const QString resources = resourceFolderWithTheRealPages("resources");
  const QString state = scratchDir() + "/adb";
  QDir().mkpath(resources + "/Drivers");
  QDir().mkpath(state + "/getprop/R58M123ABC");
  QFile::link(FAKE_ADB, resources + "/Drivers/adb");
  // The companion app the build made, where the program looks for it.
  QFile::link(QString::fromLocal8Bit(qgetenv("TROVELA_RESOURCE_DIR")) + "/apk", resources + "/apk");
  auto write = [&](const QString& file, const QByteArray& bytes) { writeFile(state + "/" + file, bytes); };
  write("devices", "List of devices attached\nR58M123ABC\tunauthorized\n\n");
  // Only this road has an Android phone: the roads after it see none.
  ScopedEnv bundledAdb("TROVELA_RESOURCE_DIR", resources.toUtf8());
  ScopedEnv phones("FAKE_ADB_STATE", state.toUtf8());

  ProgramWindow program;
  auto& [wizardPage, mapPage, window, content] = program;

  // The adb poll finds the phone (not yet trusting us): the list shows it.
  ASSERT_TRUE(program.chooseTheOnlyPhoneOverUsb());
  // The companion app is the built one, nothing is fetched; the phone does
  // not allow debugging yet.
  ASSERT_TRUE(processEventsUntil([&] { return program.wizardType() == 7; }, std::chrono::seconds(20)));
  for (const QJsonObject& r : peer.requests()) EXPECT_NE(r["path"].toString(), "/files/trovela.apk");
  screenshot(&window, "android-1-trust");

  // The user allows debugging on the phone, then goes on.
  write("devices", "List of devices attached\nR58M123ABC\tdevice\n\n");
  write("getprop/R58M123ABC/ro.product.model", "Pixel 8\n");
  ASSERT_TRUE(processEventsUntil(
      [] {
        const DeviceRef d = DeviceRegistry::shared().runDevice();
        return d && d->name().has_value();
      },
      std::chrono::seconds(20)));
  evaluate(wizardPage, "document.querySelector('#s7 button[data-post=CallbackDeviceTrustNext]').click()");
  // Installed, opened; on to the map.
  ASSERT_TRUE(processEventsUntil([&] { return program.wizardType() == 10; }, std::chrono::seconds(20)));
  screenshot(&window, "android-2-installed");
  evaluate(wizardPage, "document.querySelector('#s10 button').click()");
  ASSERT_TRUE(processEventsUntil([&] { return content->mapView() != nullptr; }, std::chrono::seconds(20)));
  ASSERT_TRUE(program.mapPageReady());
  evaluate(
      mapPage,
      "window.webkit.messageHandlers.callbackPointClick.postMessage({lat: 40.7, lng: -74, markIndex: 1})");
  ASSERT_TRUE(processEventsUntil([&] { return content->mapView()->places().points().size() == 1; },
                                 std::chrono::seconds(20)));
  evaluate(mapPage, "window.webkit.messageHandlers.callbackConfirm.postMessage(1)");
  // The position is a line on the phone's kept adb shell.
  ASSERT_TRUE(processEventsUntil(
      [&] {
        QFile log(state + "/shell.log");
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("startservice");
      },
      std::chrono::seconds(20)));
  QFile log(state + "/shell.log");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  QString run;
  for (const QByteArray& line : log.readAll().split('\n'))
    if (line.contains("startservice")) run = QString::fromUtf8(line);
  EXPECT_TRUE(run.contains("--ei type 2 -e lon -74 -e lat 40.7")) << run.toStdString();
  QFile adbRuns(state + "/argv.log");
  ASSERT_TRUE(adbRuns.open(QIODevice::ReadOnly));
  EXPECT_TRUE(adbRuns.readAll().contains("-s\x1fR58M123ABC\x1fshell\x1f-T\x1f\n"));
  EXPECT_EQ(Task::getApkPath(), resources + "/apk/trovela.apk");
  // Installed from there, then allowed to mock locations.
  const QString install = "-s R58M123ABC install -r " + resources + "/apk/trovela.apk \n";
  const QString appops = "-s R58M123ABC shell appops set com.kestrion.trovela android:mock_location allow \n";
  ASSERT_TRUE(adbRuns.seek(0));
  const QString all = QString::fromUtf8(adbRuns.readAll()).replace(QChar(0x1f), ' ');
  // (the device poll may run in between)
  const qsizetype installed = all.indexOf(install);
  EXPECT_GE(installed, 0) << all.toStdString();
  EXPECT_GT(all.indexOf(appops, installed), installed) << all.toStdString();
  screenshot(&window, "android-3-map");
}

TEST(EndToEnd, Iphone17WithPasswordDeveloperModeTunnelAndMarch) {
  const KernelTunnelChosen kernelTunnel;
  VirtualIphone phone;
  ASSERT_TRUE(phone.started());
  qputenv("TROVELA_TILE_URL", "");
  qputenv("TROVELA_VENDOR_API_BASE", "");
  const QString resources = resourceFolderWithTheRealPages("resources17");
  const QString state = scratchDir() + "/tool";
  QDir().mkpath(resources + "/devtool");
  QDir().mkpath(state);
  // The tool: the stand-in answers developer mode and opens the "tunnel" (a
  // real one needs root and a phone); the location process is the build's real
  // tool, talking to the stand-in of the phone's services at the tunnel's address.
  Phone17 services;
  ASSERT_GT(services.rsdPort, 0);
  const QString tool = resources + "/devtool/trovela-devtool";
  writeFile(tool, QStringLiteral(
                      "#!/bin/sh\nif [ \"$1\" = developer ]; then exec '%1' \"$@\"; fi\nexec '%2' \"$@\"\n")
                      .arg(qEnvironmentVariable("TROVELA_RESOURCE_DIR") + "/devtool/trovela-devtool",
                           QStringLiteral(FAKE_TOOL))
                      .toUtf8());
  QFile::setPermissions(tool, QFile::permissions(tool) | QFileDevice::ExeUser);
  auto write = [state](const QString& file, const QByteArray& bytes) {
    writeFile(state + "/" + file, bytes);
  };
  write("sudo.password", "secret");
  write("devmode", "off");
  write("tunnel.stdout", QStringLiteral("Tunnel ready\n--rsd 127.0.0.1 %1\n").arg(services.rsdPort).toUtf8());
  // Only for this road: the roads after it find the build's resource folder again.
  ScopedEnv bundle("TROVELA_RESOURCE_DIR", resources.toUtf8());
  ScopedEnv toolState("FAKE_TOOL_STATE", state.toUtf8());
  ScopedEnv sudo("TROVELA_SUDO", FAKE_SUDO);
  const QString udid = "00008120-0000000000000E17";
  phone.must(QString("set %1 ProductVersion 17.0.1").arg(udid));
  phone.must(QString("plug %1 usb").arg(udid));

  QList<int> popups;
  ProgramScreenHooks hooks;
  // The developer-mode popup: the user turns it on, then presses its button.
  hooks.popupPage = [&](WebEnginePage* page, QDialog* dialog) {
    const int type = qobject_cast<PopupWindow*>(page->parent())->type();
    popups << type;
    whenPopupShows(page, dialog, [=] {
      if (type == 5) {
        screenshot(dialog, "ios17-2-developer-mode-popup");
        write("devmode", "on");
        click(page, "button[data-message=CallbackDevConfirm]");
      } else {
        click(page, "button[data-message=CallbackClose]");
      }
    });
  };
  ProgramWindow program(hooks);
  auto& [wizardPage, mapPage, window, content] = program;
  AppStartup delegate(&window);
  delegate.finishLaunching();

  // The password prompt: a wrong password first (the prompt shakes), then the right one.
  int attempts = 0;
  int shakeSteps = 0;
  QPointer<PasswordPrompt> seenPrompt;
  QTimer typist;
  QObject::connect(&typist, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* prompt = qobject_cast<PasswordPrompt*>(w);
      if (!prompt || !prompt->isVisible() || !prompt->passTextField()->isEnabled()) continue;
      if (seenPrompt != prompt) {
        seenPrompt = prompt;
        QObject::connect(prompt, &PasswordPrompt::shakeStep, [&](int) { ++shakeSteps; });
        typist.stop();
        screenshot(prompt, "ios17-1-password-prompt");
        typist.start();
        // The user minimises the main window while it connects: the
        // connection goes on behind it.
        window.showMinimized();
      }
      prompt->passTextField()->setText(attempts == 0 ? "wrong" : "secret");
      ++attempts;
      prompt->okButton()->click();
    }
  });
  typist.start(200);

  ASSERT_TRUE(program.chooseTheOnlyPhoneOverUsb());

  // Password (twice), developer mode popup, tunnel: the map, reached while minimised.
  ASSERT_TRUE(processEventsUntil([&] { return content->mapView() != nullptr; }, std::chrono::seconds(60)));
  EXPECT_TRUE(window.isMinimized());
  window.showNormal();
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(shakeSteps, 8);  // the refused password shook the prompt
  EXPECT_TRUE(popups.contains(5));
  EXPECT_EQ(DeviceRegistry::shared().runDevice()->iosType(), DeviceModel::kFrom17);

  // A march on the straight way: the tool's one session sets every step on the phone.
  MapView* map = content->mapView();
  map->places().pointClick(*MapPoint::fromValues(48.8566, 2.3522, "A"), false);
  map->places().pointClick(*MapPoint::fromValues(48.8576, 2.3522, "B"), false);
  map->march().straightClick();
  map->march().routeClick();
  ASSERT_TRUE(services.waitFor([](const QStringList& r) {
    return r.filter(QRegularExpression("^set ")).size() >= 3;
  })) << services.records().join('\n').toStdString();
  const QStringList sets = services.recordsStartingWith("set ");
  EXPECT_TRUE(sets[0].startsWith("set 1 48.85")) << sets[0].toStdString();
  EXPECT_NE(sets[1], sets[2]);  // moving along the route
  EXPECT_EQ(services.recordsStartingWith("connect "), QStringList{"connect 1"})
      << "one session for the whole march";
  screenshot(&window, "ios17-3-march");
  typist.stop();
  content->mapView()->closeView();
  // Closing the map interrupts the location process, which clears the phone's simulation.
  EXPECT_TRUE(services.waitFor([](const QStringList& r) { return r.contains("clear 1"); }))
      << services.records().join('\n').toStdString();
  IosDeviceWatcher::sharedManager().unsubscribeForNotifications(nullptr);
  AppSession::shared().setShowCloseMessage(false);
}

// The processes of the device-services tool that this test process started,
// directly or not (the tool's Node part, the tunnel helper, the location
// process); `udid` names the phone in the tunnel's and queries' command lines.
QList<qint64> toolProcessesFor(const QString& udid) {
  auto parentOf = [](qint64 pid) -> qint64 {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
  };
  const qint64 self = QCoreApplication::applicationPid();
  QList<qint64> found;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number) continue;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    const QByteArray words = cmdline.readAll();
    if (!words.contains("main.mjs") && !words.contains("trovela-devtool-tunnel")) continue;
    bool ours = false;
    for (qint64 p = parentOf(pid); p > 1 && !ours; p = parentOf(p)) ours = p == self;
    if (ours || words.contains(udid.toUtf8())) found << pid;
  }
  return found;
}

// iOS 17.4 and later as a user gets it: no password prompt and no sudo; the
// real tool, its real tunnel helper and the virtual iPhone's tunnel service,
// behind which the stand-in of the phone's services answers. The phone comes
// with developer mode off; the user turns it on when the popup asks.
class Iphone17Userspace {
 public:
  explicit Iphone17Userspace(const char* folder = "resources17-userspace")
      : resources_(resourceFolderWithTheRealPages(folder)) {
    qputenv("TROVELA_TILE_URL", "");
    qputenv("TROVELA_VENDOR_API_BASE", "");
    // The build's own tool: its launcher finds its helpers beside itself.
    QFile::link(qEnvironmentVariable("TROVELA_RESOURCE_DIR") + "/devtool", resources_ + "/devtool");
    bundle_.emplace("TROVELA_RESOURCE_DIR", resources_.toUtf8());
    // Any use of sudo would fail: there is none here.
    sudo_.emplace("TROVELA_SUDO", (scratchDir() + "/no-sudo-here").toUtf8());
    hooks_.popupPage = [this](WebEnginePage* page, QDialog* dialog) {
      const int type = qobject_cast<PopupWindow*>(page->parent())->type();
      popups << type;
      whenPopupShows(page, dialog, [=, this] {
        if (type == 5) {
          phone.must(QString("devmode %1 on").arg(udid));
          click(page, "button[data-message=CallbackDevConfirm]");
        } else {
          click(page, "button[data-message=CallbackClose]");
        }
      });
    };
    QObject::connect(&watcher_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<PasswordPrompt*>(w) && w->isVisible()) prompted = true;
    });
  }
  ~Iphone17Userspace() {
    IosDeviceWatcher::sharedManager().unsubscribeForNotifications(nullptr);
    AppSession::shared().setShowCloseMessage(false);
  }

  // From the welcome screen to the map, with the tunnel up.
  testing::AssertionResult connect() {
    if (!phone.started() || services.rsdPort <= 0)
      return testing::AssertionFailure() << "stand-ins did not start";
    const int instruments = services.records().value(0).section(' ', 2, 2).toInt();
    for (const QString& command :
         {QString("set %1 ProductVersion 17.5").arg(udid), QString("devmode %1 off").arg(udid),
          QString("tunnel %1 %2 %3").arg(udid).arg(services.rsdPort).arg(instruments),
          QString("plug %1 usb").arg(udid)})
      if (phone.command(command) != "ok") return testing::AssertionFailure() << command.toStdString();
    program_.emplace(hooks_);
    delegate_.emplace(&program_->window);
    delegate_->finishLaunching();
    watcher_.start(50);
    if (auto chosen = program_->chooseTheOnlyPhoneOverUsb(); !chosen) return chosen;
    if (!processEventsUntil([&] { return program_->content->mapView() != nullptr; },
                            std::chrono::seconds(60)))
      return testing::AssertionFailure() << "no map";
    if (!DeviceToolRunner::sharedInstance().rsd()) return testing::AssertionFailure() << "no tunnel line";
    return testing::AssertionSuccess();
  }
  // A march north from A to B, 1.1 km.
  void march() {
    MapView* map = program_->content->mapView();
    map->places().pointClick(*MapPoint::fromValues(48.8566, 2.3522, "A"), false);
    map->places().pointClick(*MapPoint::fromValues(48.8666, 2.3522, "B"), false);
    map->march().straightClick();
    map->march().routeClick();
  }
  // The phone comes back after it went: plugged in again and chosen from the
  // welcome screen, up to the map with a new tunnel.
  testing::AssertionResult chooseAgain() {
    if (phone.command(QString("plug %1 usb").arg(udid)) != "ok") return testing::AssertionFailure() << "plug";
    if (auto chosen = program_->chooseTheOnlyPhoneOverUsb(); !chosen) return chosen;
    if (!processEventsUntil([&] { return program_->content->mapView() != nullptr; },
                            std::chrono::seconds(60)))
      return testing::AssertionFailure() << "no map";
    return testing::AssertionSuccess();
  }
  testing::AssertionResult setsArrived(int count) {
    if (services.waitFor(
            [&](const QStringList& r) { return r.filter(QRegularExpression("^set ")).size() >= count; },
            60000))
      return testing::AssertionSuccess();
    return testing::AssertionFailure() << services.records().join('\n').toStdString();
  }
  bool toolGone() {
    return processEventsUntil([&] { return toolProcessesFor(udid).isEmpty(); }, std::chrono::seconds(15));
  }
  MainScreen* content() { return program_->content; }
  QWidget* window() { return &program_->window; }
  const QString& resources() const { return resources_; }

  const QString udid = "00008110-0000000000001E17";
  VirtualIphone phone;
  Phone17 services;
  QList<int> popups;
  bool prompted = false;

 private:
  QString resources_;
  std::optional<ScopedEnv> bundle_, sudo_;
  ProgramScreenHooks hooks_;
  std::optional<ProgramWindow> program_;
  std::optional<AppStartup> delegate_;
  QTimer watcher_;
};

TEST(EndToEnd, Iphone17UserspaceTunnelWithoutPasswordMarchesAndLeavesNothingBehind) {
  Iphone17Userspace road;
  ASSERT_TRUE(road.connect());
  EXPECT_FALSE(road.prompted) << "no password is asked for";
  EXPECT_TRUE(road.popups.contains(5));
  EXPECT_EQ(road.phone.logStartingWith(QString("tunnel-up %1").arg(road.udid)).size(), 1);
  const QString tunnelLine = *DeviceToolRunner::sharedInstance().rsd();
  EXPECT_TRUE(tunnelLine.startsWith("--rsd 127.0.0.1 ")) << tunnelLine.toStdString();
  EXPECT_TRUE(tunnelLine.contains(" --forward ")) << tunnelLine.toStdString();

  // Every step reaches the phone in order over one session.
  road.march();
  ASSERT_TRUE(road.setsArrived(21));
  const QStringList sets = road.services.recordsStartingWith("set ");
  double previous = 0;
  for (const QString& set : sets) {
    EXPECT_TRUE(set.startsWith("set 1 ")) << set.toStdString();
    const double latitude = set.section(' ', 2, 2).toDouble();
    EXPECT_GE(latitude, previous) << set.toStdString();
    previous = latitude;
  }
  EXPECT_GT(previous, 48.8566);
  EXPECT_EQ(road.services.recordsStartingWith("connect "), QStringList{"connect 1"})
      << "one session for the march";
  screenshot(road.window(), "ios17-userspace-march");

  // The map closes: the position is cleared, then the tunnel ends, and nothing of the tool is left.
  road.content()->mapView()->closeView();
  EXPECT_TRUE(road.services.waitFor([](const QStringList& r) { return r.contains("clear 1"); }))
      << road.services.records().join('\n').toStdString();
  EXPECT_EQ(road.phone.waitForLines(QString("tunnel-closed %1").arg(road.udid), 1).size(), 1);
  EXPECT_TRUE(road.toolGone()) << "left running: " << toolProcessesFor(road.udid).size();
  QTcpSocket forwarded;
  forwarded.connectToHost(QHostAddress::LocalHost,
                          static_cast<quint16>(tunnelLine.section(' ', 2, 2).toUInt()));
  EXPECT_FALSE(forwarded.waitForConnected(2000)) << "the tunnel's loopback port is gone";
  EXPECT_FALSE(road.prompted);
}

// The phone drops the tunnel mid-march: the map says so, nothing hangs, and
// no more positions are tried until the phone is chosen again; when it comes
// back it gets a new tunnel, with no password asked either time.
TEST(EndToEnd, Iphone17TunnelDroppedMidMarchIsAWarningOnTheMapAndAReturningPhoneGetsANewOne) {
  Iphone17Userspace road;
  ASSERT_TRUE(road.connect());
  road.march();
  ASSERT_TRUE(road.setsArrived(3));
  road.phone.must(QString("drop %1 tunnel").arg(road.udid));
  const QString title = localized("tunnel_lost");
  ASSERT_TRUE(processEventsUntil(
      [&] {
        for (MessageOverlay* overlay : road.content()->findChildren<MessageOverlay*>())
          if (overlay->isVisible() && overlay->message().title == title) return true;
        return false;
      },
      std::chrono::seconds(20)))
      << [&] {
           std::string seen;
           for (MessageOverlay* overlay : road.content()->findChildren<MessageOverlay*>())
             seen += overlay->message().title.toStdString() +
                     (overlay->isVisible() ? " (shown); " : " (hidden); ");
           return seen;
         }();
  MessageOverlay* shown = nullptr;
  for (MessageOverlay* overlay : road.content()->findChildren<MessageOverlay*>())
    if (overlay->isVisible() && overlay->message().title == title) shown = overlay;
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->message().detail.value_or("").contains("tunnel was closed"))
      << shown->message().detail->toStdString();
  screenshot(road.window(), "ios17-userspace-tunnel-lost");
  EXPECT_FALSE(DeviceToolRunner::sharedInstance().rsd());
  // The march goes on on the map; nothing is started for it while there is no tunnel.
  EXPECT_TRUE(road.toolGone()) << "left running: " << toolProcessesFor(road.udid).size();
  const qsizetype sets = road.services.recordsStartingWith("set ").size();
  processEventsUntil([] { return false; }, std::chrono::seconds(3));
  EXPECT_EQ(road.services.recordsStartingWith("set ").size(), sets);
  EXPECT_TRUE(toolProcessesFor(road.udid).isEmpty());

  // The phone is unplugged (the map closes) and comes back: a new tunnel, still no password.
  road.phone.must(QString("unplug %1 usb").arg(road.udid));
  ASSERT_TRUE(
      processEventsUntil([&] { return road.content()->mapView() == nullptr; }, std::chrono::seconds(20)));
  ASSERT_TRUE(road.chooseAgain());
  EXPECT_EQ(road.phone.logStartingWith(QString("tunnel-up %1").arg(road.udid)).size(), 2);
  road.march();
  ASSERT_TRUE(road.services.waitFor([](const QStringList& r) { return r.contains("connect 2"); }, 30000))
      << road.services.records().join('\n').toStdString();
  ASSERT_TRUE(road.setsArrived(static_cast<int>(sets) + 3));
  EXPECT_TRUE(road.services.recordsStartingWith("set ").last().startsWith("set 2 "));
  EXPECT_FALSE(road.prompted) << "no password, the second time either";
  road.content()->mapView()->closeView();
  EXPECT_TRUE(road.toolGone());
}

// Three phones on one map: the iPhone on iOS 17 the wizard connected, then an
// iPhone before 17 on USB and an Android phone added from the map. A march
// reaches each in order; the iPhone before 17 unplugged mid-march is marked
// gone while the other two go on, and comes back at the current position;
// closing the map ends the iOS 17 location and the Android one.
TEST(EndToEnd, ThreePhonesOfThreeKindsJoinOneMapAndMarchTogether) {
  const QString built = qEnvironmentVariable("TROVELA_RESOURCE_DIR");
  Iphone17Userspace road("resources-group");
  // The Android phone's adb stand-in and the built companion app, in the road's resource folder.
  const QString state = scratchDir() + "/adb-group";
  QDir().mkpath(road.resources() + "/Drivers");
  QDir().mkpath(state + "/getprop/R58GROUP01");
  QFile::link(FAKE_ADB, road.resources() + "/Drivers/adb");
  QFile::link(built + "/apk", road.resources() + "/apk");
  writeFile(state + "/devices", "List of devices attached\n\n");
  ScopedEnv phones("FAKE_ADB_STATE", state.toUtf8());
  ASSERT_TRUE(road.connect());
  MapView* map = road.content()->mapView();
  GroupPanel* panel = map->groupPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(panel->addButton()->isVisible());

  // Nothing else attached: the menu says so.
  panel->addButton()->click();
  ASSERT_NE(panel->addMenu(), nullptr);
  ASSERT_EQ(panel->addMenu()->actions().size(), 1);
  EXPECT_FALSE(panel->addMenu()->actions()[0]->isEnabled());
  panel->addMenu()->close();

  // An iPhone on iOS 16 (its disk image mounted) and an Android phone arrive.
  const QString iphone16 = "00008101-0000000000006A16";
  road.phone.must(QString("set %1 ProductVersion 16.7.2").arg(iphone16));
  road.phone.must(QString("set %1 DeviceName Second iPhone").arg(iphone16));
  road.phone.must(QString("mounted %1 yes").arg(iphone16));
  road.phone.must(QString("plug %1 usb").arg(iphone16));
  writeFile(state + "/getprop/R58GROUP01/ro.product.model", "Pixel 8\n");
  writeFile(state + "/devices", "List of devices attached\nR58GROUP01\tdevice\n\n");
  ASSERT_TRUE(processEventsUntil(
      [&] {
        const auto phones = map->group().candidates();
        return phones.size() == 2 && std::all_of(phones.begin(), phones.end(),
                                                 [](const DeviceRef& d) { return d->name().has_value(); });
      },
      std::chrono::seconds(30)));
  panel->addButton()->click();
  QStringList offered;
  for (QAction* action : panel->addMenu()->actions()) offered << action->text();
  ASSERT_EQ(offered.size(), 2) << offered.join(", ").toStdString();
  EXPECT_TRUE(offered.filter("Second iPhone").size() == 1) << offered.join(", ").toStdString();
  EXPECT_TRUE(offered.filter("Pixel 8").size() == 1) << offered.join(", ").toStdString();
  for (QAction* action : panel->addMenu()->actions()) action->trigger();
  panel->addMenu()->close();

  // Both join through their kind's steps (the image is found mounted; the app
  // is installed and opened) and the list says they are ready.
  const auto states = [&] {
    QStringList shown;
    for (QLabel* label : panel->findChildren<QLabel*>("memberState"))
      if (label->isVisible()) shown << label->toolTip();
    return shown;
  };
  const QString ready = localized("group_ready");
  ASSERT_TRUE(processEventsUntil(
      [&] {
        return states() == QStringList{ready, ready};
      },
      std::chrono::seconds(30)))
      << states().join(" | ").toStdString();
  EXPECT_EQ(road.phone.logStartingWith(QString("lookup %1").arg(iphone16)).size(), 1);
  EXPECT_TRUE(road.phone.logStartingWith(QString("mount %1").arg(iphone16)).isEmpty());
  QFile adbRuns(state + "/argv.log");
  ASSERT_TRUE(adbRuns.open(QIODevice::ReadOnly));
  EXPECT_TRUE(
      QString::fromUtf8(adbRuns.readAll()).replace(QChar(0x1f), ' ').contains("-s R58GROUP01 install -r "));
  // The panel sits under the phone's name and the GPX bar, inside the map.
  EXPECT_GE(panel->y(), map->gpxControls()->bar()->geometry().bottom());
  EXPECT_TRUE(map->rect().contains(panel->geometry()))
      << panel->geometry().x() << "," << panel->geometry().y();
  screenshot(road.window(), "group-1-three-phones");

  // The march: every phone gets the steps in order.
  road.march();
  const auto androidLats = [&] {
    QList<double> lats;
    for (const QString& run : companionRuns(state, companion::kTypeSet)) {
      const qsizetype at = run.indexOf(" -e lat ");
      if (at >= 0) lats << run.mid(at + 8).section(' ', 0, 0).toDouble();
    }
    return lats;
  };
  const auto iphoneLats = [&] {
    QList<double> lats;
    for (const QString& line : road.phone.logStartingWith(QString("location %1 ").arg(iphone16)))
      lats << line.section(' ', 2, 2).toDouble();
    return lats;
  };
  const auto toolLats = [&] {
    QList<double> lats;
    for (const QString& line : road.services.recordsStartingWith("set "))
      lats << line.section(' ', 2, 2).toDouble();
    return lats;
  };
  const auto inOrder = [](const QList<double>& lats) { return std::is_sorted(lats.begin(), lats.end()); };
  ASSERT_TRUE(processEventsUntil(
      [&] { return iphoneLats().size() >= 4 && androidLats().size() >= 4 && toolLats().size() >= 4; },
      std::chrono::seconds(30)))
      << iphoneLats().size() << " " << androidLats().size() << " " << toolLats().size();
  EXPECT_TRUE(inOrder(iphoneLats()));
  EXPECT_TRUE(inOrder(androidLats()));
  EXPECT_TRUE(inOrder(toolLats()));

  // The iPhone before 17 is unplugged: marked gone, and the other two go on.
  road.phone.must(QString("unplug %1 usb").arg(iphone16));
  const QString gone = localized("group_gone");
  ASSERT_TRUE(processEventsUntil([&] { return states().contains(gone); }, std::chrono::seconds(10)))
      << states().join(" | ").toStdString();
  EXPECT_TRUE(states().contains(ready));
  EXPECT_NE(road.content()->mapView(), nullptr) << "the map stays";
  const qsizetype androidBefore = androidLats().size(), toolBefore = toolLats().size();
  const qsizetype iphoneBefore = iphoneLats().size();
  ASSERT_TRUE(processEventsUntil(
      [&] { return androidLats().size() >= androidBefore + 3 && toolLats().size() >= toolBefore + 3; },
      std::chrono::seconds(20)));
  EXPECT_EQ(iphoneLats().size(), iphoneBefore);
  screenshot(road.window(), "group-2-one-gone");

  // It comes back and rejoins where the others are.
  road.phone.must(QString("plug %1 usb").arg(iphone16));
  ASSERT_TRUE(processEventsUntil(
      [&] {
        return states() == QStringList{ready, ready};
      },
      std::chrono::seconds(30)))
      << states().join(" | ").toStdString();
  ASSERT_TRUE(
      processEventsUntil([&] { return iphoneLats().size() > iphoneBefore; }, std::chrono::seconds(20)));
  EXPECT_GT(iphoneLats().last(), iphoneLats()[iphoneBefore - 1]);

  // Closing the map: the iOS 17 phone's position is cleared, the Android
  // phone told to stop; the map's own iPhone keeps its position, as alone.
  map->closeView();
  EXPECT_TRUE(road.services.waitFor([](const QStringList& r) { return r.contains("clear 1"); }))
      << road.services.records().join('\n').toStdString();
  ASSERT_TRUE(processEventsUntil([&] { return !companionRuns(state, companion::kTypeStop).isEmpty(); },
                                 std::chrono::seconds(20)));
  EXPECT_TRUE(road.toolGone());
  // The roads after this one meet only their own phones.
  road.phone.must(QString("unplug %1 usb").arg(iphone16));
  writeFile(state + "/devices", "List of devices attached\n\n");
  ASSERT_TRUE(processEventsUntil([] { return DeviceRegistry::shared().devices().size() == 1; },
                                 std::chrono::seconds(20)));
}

// Two iPhones on iOS 17 and later on one map: the one added from the map
// gets a tunnel and a location process of its own, the march reaches both in
// order, and closing the map clears both and leaves no tool behind.
TEST(EndToEnd, TwoIphonesFrom17EachWithItsOwnTunnelMarchTogether) {
  Iphone17Userspace road("resources-two17");
  ASSERT_TRUE(road.connect());
  Phone17 second;
  ASSERT_GT(second.rsdPort, 0);
  const QString udid2 = "00008120-0000000000002E18";
  const int instruments = second.records().value(0).section(' ', 2, 2).toInt();
  for (const QString& command :
       {QString("set %1 ProductVersion 18.1").arg(udid2),
        QString("set %1 DeviceName Third iPhone").arg(udid2), QString("devmode %1 on").arg(udid2),
        QString("tunnel %1 %2 %3").arg(udid2).arg(second.rsdPort).arg(instruments),
        QString("plug %1 usb").arg(udid2)})
    road.phone.must(command);
  MapView* map = road.content()->mapView();
  ASSERT_TRUE(processEventsUntil(
      [&] {
        const auto phones = map->group().candidates();
        return phones.size() == 1 && phones[0]->name().has_value();
      },
      std::chrono::seconds(20)));
  map->groupPanel()->addButton()->click();
  map->groupPanel()->addMenu()->actions()[0]->trigger();
  map->groupPanel()->addMenu()->close();
  ASSERT_TRUE(processEventsUntil(
      [&] {
        const PhoneGroup::Member* m = map->group().member(udid2);
        return m && m->state == PhoneGroup::State::kReady;
      },
      std::chrono::seconds(60)))
      << PhoneGroup::stateText(*map->group().member(udid2)).toStdString();
  EXPECT_EQ(road.phone.logStartingWith(QString("tunnel-up %1").arg(udid2)).size(), 1);
  EXPECT_EQ(road.phone.logStartingWith(QString("tunnel-up %1").arg(road.udid)).size(), 1)
      << "the first kept its own";

  road.march();
  const auto lats = [](Phone17& services) {
    QList<double> list;
    for (const QString& set : services.recordsStartingWith("set ")) list << set.section(' ', 2, 2).toDouble();
    return list;
  };
  ASSERT_TRUE(processEventsUntil([&] { return lats(road.services).size() >= 4 && lats(second).size() >= 4; },
                                 std::chrono::seconds(30)))
      << lats(road.services).size() << " " << lats(second).size();
  for (Phone17* services : {&road.services, &second}) {
    const QList<double> got = lats(*services);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_GT(got.last(), 48.8566);
  }
  screenshot(road.window(), "group-4-two-from-17");

  map->closeView();
  for (Phone17* services : {&road.services, &second})
    EXPECT_TRUE(services->waitFor([](const QStringList& r) { return r.contains("clear 1"); }))
        << services->records().join('\n').toStdString();
  EXPECT_EQ(road.phone.waitForLines(QString("tunnel-closed %1").arg(udid2), 1).size(), 1);
  EXPECT_TRUE(road.toolGone());
  EXPECT_TRUE(
      processEventsUntil([&] { return toolProcessesFor(udid2).isEmpty(); }, std::chrono::seconds(15)));
  // The roads after this one meet only their own phones.
  road.phone.must(QString("unplug %1 usb").arg(udid2));
  ASSERT_TRUE(processEventsUntil([] { return DeviceRegistry::shared().devices().size() == 1; },
                                 std::chrono::seconds(20)));
}

// The map's own phone leaves while another phone of its group is ready: that
// one takes its place and the map goes on; the phone that left is listed as
// gone and joins the group again when it comes back.
TEST(EndToEnd, WhenTheMapsOwnPhoneLeavesAReadyPhoneOfItsGroupTakesItsPlace) {
  VirtualIphone phone;
  ASSERT_TRUE(phone.started());
  qputenv("TROVELA_DRIVER_URL", "");
  qputenv("TROVELA_DISK_IMAGE_URL", "");
  qputenv("TROVELA_TILE_URL", "");
  qputenv("TROVELA_VENDOR_API_BASE", "");
  const QString built = qEnvironmentVariable("TROVELA_RESOURCE_DIR");
  const QString resources = resourceFolderWithTheRealPages("resources-handover");
  const QString state = scratchDir() + "/adb-handover";
  QDir().mkpath(resources + "/Drivers");
  QDir().mkpath(state + "/getprop/R58HANDOVER");
  QFile::link(FAKE_ADB, resources + "/Drivers/adb");
  QFile::link(built + "/apk", resources + "/apk");
  writeFile(state + "/devices", "List of devices attached\n\n");
  ScopedEnv bundle("TROVELA_RESOURCE_DIR", resources.toUtf8());
  ScopedEnv phones("FAKE_ADB_STATE", state.toUtf8());
  const QString udid = "00008101-000000000000B0A1";
  phone.must(QString("set %1 ProductVersion 16.7.2").arg(udid));
  phone.must(QString("mounted %1 yes").arg(udid));
  phone.must(QString("plug %1 usb").arg(udid));

  ProgramWindow program;
  AppStartup delegate(&program.window);
  delegate.finishLaunching();
  ASSERT_TRUE(program.chooseTheOnlyPhoneOverUsb());
  ASSERT_TRUE(
      processEventsUntil([&] { return program.content->mapView() != nullptr; }, std::chrono::seconds(30)));
  MapView* map = program.content->mapView();
  ASSERT_TRUE(program.mapPageReady());
  const QString ownName = map->nameLabel()->toolTip();
  EXPECT_FALSE(ownName.isEmpty());

  // An Android phone joins; the map sends a position to both.
  writeFile(state + "/getprop/R58HANDOVER/ro.product.model", "Pixel 7\n");
  writeFile(state + "/devices", "List of devices attached\nR58HANDOVER\tdevice\n\n");
  ASSERT_TRUE(
      processEventsUntil([&] { return map->group().candidates().size() == 1; }, std::chrono::seconds(20)));
  map->groupPanel()->addButton()->click();
  ASSERT_EQ(map->groupPanel()->addMenu()->actions().size(), 1);
  map->groupPanel()->addMenu()->actions()[0]->trigger();
  map->groupPanel()->addMenu()->close();
  const auto memberState = [&](const QString& id) {
    const PhoneGroup::Member* m = map->group().member(id);
    return m ? std::optional<PhoneGroup::State>(m->state) : std::nullopt;
  };
  ASSERT_TRUE(processEventsUntil([&] { return memberState("R58HANDOVER") == PhoneGroup::State::kReady; },
                                 std::chrono::seconds(20)));
  map->setLocation(*MapPoint::fromValues(51.5007, -0.1246));
  EXPECT_EQ(phone.waitForLines(QString("location %1 ").arg(udid), 1).size(), 1);
  const auto androidSets = [&] { return companionRuns(state, companion::kTypeSet).size(); };
  ASSERT_TRUE(processEventsUntil([&] { return androidSets() >= 1; }, std::chrono::seconds(20)));

  // The map's iPhone is unplugged: the Android phone takes its place, the map stays.
  phone.must(QString("unplug %1 usb").arg(udid));
  ASSERT_TRUE(processEventsUntil([&] { return memberState(udid) == PhoneGroup::State::kGone; },
                                 std::chrono::seconds(10)));
  processEventsUntil([] { return false; }, std::chrono::seconds(1));
  ASSERT_EQ(program.content->mapView(), map) << "the map stays";
  EXPECT_EQ(program.wizardType(), -1);
  EXPECT_EQ(DeviceRegistry::shared().runDevice()->udid(), "R58HANDOVER");
  EXPECT_EQ(map->nameLabel()->toolTip(), "Pixel 7");
  EXPECT_TRUE(map->nameLabel()->isVisible());
  EXPECT_EQ(map->group().member("R58HANDOVER"), nullptr);
  const qsizetype before = androidSets();
  map->setLocation(*MapPoint::fromValues(51.5010, -0.1250));
  ASSERT_TRUE(processEventsUntil([&] { return androidSets() > before; }, std::chrono::seconds(20)));
  screenshot(&program.window, "group-3-handed-over");

  // The iPhone comes back: it joins again and is put where the map is.
  phone.must(QString("plug %1 usb").arg(udid));
  ASSERT_TRUE(processEventsUntil([&] { return memberState(udid) == PhoneGroup::State::kReady; },
                                 std::chrono::seconds(30)));
  const QStringList lines = phone.waitForLines(QString("location %1 ").arg(udid), 2);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines.last(), QString("location %1 51.501 -0.125").arg(udid));

  map->closeView();
  phone.must(QString("unplug %1 usb").arg(udid));
  writeFile(state + "/devices", "List of devices attached\n\n");
  ASSERT_TRUE(processEventsUntil([] { return DeviceRegistry::shared().devices().empty(); },
                                 std::chrono::seconds(20)));
  IosDeviceWatcher::sharedManager().unsubscribeForNotifications(nullptr);
  AppSession::shared().setShowCloseMessage(false);
}

// Each way the administrator password can fail ends with the wizard or the
// prompt usable and, where trying again cannot help, a message saying why.
TEST(EndToEnd, Iphone17PasswordRefusalsLeaveAWayOut) {
  const KernelTunnelChosen kernelTunnel;
  VirtualIphone phone;
  ASSERT_TRUE(phone.started());
  qputenv("TROVELA_TILE_URL", "");
  qputenv("TROVELA_VENDOR_API_BASE", "");
  const QString resources = resourceFolderWithTheRealPages("resources17-refusals");
  const QString state = scratchDir() + "/tool-refusals";
  QDir().mkpath(resources + "/devtool");
  QDir().mkpath(state);
  QFile::link(FAKE_TOOL, resources + "/devtool/trovela-devtool");
  writeFile(state + "/sudo.password", "secret");
  writeFile(state + "/devmode", "on");
  // sudo on a machine where this user may not use it.
  const QString notInSudoers = scratchDir() + "/sudo-not-in-sudoers";
  writeFile(notInSudoers,
            "#!/bin/sh\n# sudo -S -p PROMPT ...: asks, then refuses as sudo does for such a user.\n"
            "[ \"$2\" = -p ] && printf '%s' \"$3\" >&2\nread line\n"
            "echo \"$(id -un) is not in the sudoers file.  This incident will be reported.\" >&2\nexit 1\n");
  QFile::setPermissions(notInSudoers, QFile::permissions(notInSudoers) | QFileDevice::ExeUser);
  ScopedEnv bundle("TROVELA_RESOURCE_DIR", resources.toUtf8());
  ScopedEnv toolState("FAKE_TOOL_STATE", state.toUtf8());
  ScopedEnv sudo("TROVELA_SUDO", FAKE_SUDO);
  DeviceToolRunner::sharedInstance().setPassword(std::nullopt);
  const QString udid = "00008120-0000000000000E18";
  phone.must(QString("set %1 ProductVersion 17.2").arg(udid));
  phone.must(QString("plug %1 usb").arg(udid));

  // The prompt runs modally: what the user does in it is played by a timer
  // that runs inside its modal loop, one step at a time.
  int stage = 0;
  int shakeSteps = 0;
  QPointer<PasswordPrompt> last;
  QString refusedForNoSudo;
  bool cancelUsable = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    PasswordPrompt* prompt = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = qobject_cast<PasswordPrompt*>(w); p && p->isVisible()) prompt = p;
    if (!prompt) return;
    const bool fresh = prompt != last;
    if ((stage == 0 || stage == 2 || stage == 4) && fresh && prompt->passTextField()->isEnabled()) {
      last = prompt;
      if (stage == 0) QObject::connect(prompt, &PasswordPrompt::shakeStep, [&](int) { ++shakeSteps; });
      prompt->passTextField()->setText(stage == 0 ? "wrong" : "secret");
      ++stage;
      prompt->okButton()->click();
    } else if (stage == 1 && shakeSteps == 8 && prompt->cancelButton()->isEnabled()) {
      // 1. Wrong, then Cancel.
      ++stage;
      prompt->cancelButton()->click();
    } else if (stage == 5 && prompt->refusalLabel()->isVisible()) {
      // 3. No sudo at all: the prompt says so, and Esc leaves it.
      refusedForNoSudo = prompt->refusalLabel()->text();
      cancelUsable = prompt->cancelButton()->isEnabled();
      user.stop();
      screenshot(prompt, "ios17-5-password-no-sudo");
      user.start();
      ++stage;
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(prompt->passTextField(), &escape);
    }
  });
  user.start(200);

  // Popups the failures bring (the phone cannot be reached) are closed as they show.
  ProgramScreenHooks hooks;
  hooks.popupPage = [](WebEnginePage* page, QDialog* dialog) {
    whenPopupShows(page, dialog, [dialog] { dialog->reject(); });
  };
  ProgramWindow program(hooks);
  auto& [wizardPage, mapPage, window, content] = program;
  AppStartup delegate(&window);
  delegate.finishLaunching();
  ASSERT_TRUE(program.chooseTheOnlyPhoneOverUsb());
  // Back on the device list once the prompt is gone, the phone is chosen again.
  auto backToTheListAndChooseAgain = [&] {
    return processEventsUntil(
               [&] {
                 return program.wizardType() == 4 &&
                        evaluate(wizardPage, "document.querySelectorAll('#devices li').length").toInt() == 1;
               },
               std::chrono::seconds(20)) &&
           evaluate(wizardPage,
                    "document.querySelector('#devices button[data-choice=\"0,1\"]').click(); true")
               .toBool();
  };

  // 1. A wrong password (the prompt shakes), then Cancel: choosing the phone
  //    again asks for the password again.
  ASSERT_TRUE(processEventsUntil([&] { return stage == 2 && !last; }, std::chrono::seconds(30)));
  // (sudo is the one of part 2 from here on: the prompt opens while the phone is chosen.)
  qputenv("TROVELA_SUDO", notInSudoers.toUtf8());
  ASSERT_TRUE(backToTheListAndChooseAgain());
  ASSERT_TRUE(processEventsUntil([&] { return stage >= 3; }, std::chrono::seconds(20)))
      << "the password was not asked for again";

  // 2. sudo refuses for another reason: the prompt goes, and the connecting
  //    screen says why.
  ASSERT_TRUE(processEventsUntil(
      [&] {
        return !last &&
               evaluate(wizardPage,
                        "document.getElementById('connectError').textContent.indexOf('sudoers') >= 0")
                   .toBool();
      },
      std::chrono::seconds(20)))
      << evaluate(wizardPage, "document.getElementById('connectError').textContent").toString().toStdString();
  EXPECT_EQ(program.wizardType(), 5);
  screenshot(&window, "ios17-4-sudo-refused");

  // 3. No sudo at all (a first connection on a machine without it): the
  //    prompt says so and stays usable; Esc closes it.
  qputenv("TROVELA_SUDO", (scratchDir() + "/no-such-sudo").toUtf8());
  DeviceToolRunner::sharedInstance().setPassword(std::nullopt);
  stage = 4;
  evaluate(wizardPage, "document.querySelector('#s5 button[data-post=CallbackBackToWait]').click()");
  ASSERT_TRUE(backToTheListAndChooseAgain());
  ASSERT_TRUE(processEventsUntil([&] { return stage == 6 && !last; }, std::chrono::seconds(30)))
      << "no reason shown, or Esc did not close the prompt";
  EXPECT_TRUE(refusedForNoSudo.contains("sudo could not be started")) << refusedForNoSudo.toStdString();
  EXPECT_TRUE(cancelUsable);
  ASSERT_TRUE(processEventsUntil([&] {
    const int t = program.wizardType();
    return t == 2 || t == 4;
  }));
  user.stop();
  IosDeviceWatcher::sharedManager().unsubscribeForNotifications(nullptr);
  DeviceToolRunner::sharedInstance().setPassword(std::nullopt);
}

// The iPhone refuses the developer disk image: the connecting screen says
// that connecting failed, stops its animation, drops its bar, keeps the whole
// reason (files, folder, where they came from) on the screen with nothing
// over it, and offers "Try again" once the files were replaced or removed;
// the retry then fetches removed files again and the map comes.
TEST(EndToEnd, ARefusedDiskImageIsAFailureWithItsFilesAndTryAgainOnlyAfterTheyChange) {
  VirtualIphone phone;
  ASSERT_TRUE(phone.started());
  HttpPeer peer(scratchDir() + "/refused.log");
  ASSERT_TRUE(peer.ok());
  const QString base = peer.base() + "files/";
  qputenv("TROVELA_DRIVER_URL", base.toUtf8());
  qputenv("TROVELA_TILE_URL", "");
  qputenv("TROVELA_VENDOR_API_BASE", "");
  const QString udid = "00008101-0000000000000E5F";
  phone.must(QString("set %1 ProductVersion 16.7.2").arg(udid));
  const QString folder = userdata::dataFolder() + "/Drivers/16.7";
  auto put = [&](const char* name, const QByteArray& bytes) {
    QDir().mkpath(folder);
    writeFile(folder + "/" + name, bytes);
  };
  enum class Before { Nothing, Pair, EmptySignature };
  enum class Then { Remove, Replace };
  struct Case {
    const char* name;
    Before before;          // what the version folder holds when connecting starts
    const char* fault;      // how the phone answers the mount
    const char* origin;     // the key of where the reason says the files came from
    Then then;              // what the person does about the files
    int fetchedAfterRetry;  // files fetched by the retry
    bool shots;
  } cases[] = {
      {"fetched, then refused; removed and fetched again", Before::Nothing, "bad-signature",
       "mount_origin_downloaded", Then::Remove, 2, true},
      {"already in the folder, refused; replaced", Before::Pair, "bad-signature", "mount_origin_folder",
       Then::Replace, 0, false},
      {"an empty signature in the folder; removed and fetched", Before::EmptySignature, "none",
       "mount_origin_folder", Then::Remove, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(userdata::dataFolder() + "/Drivers").removeRecursively();
    if (c.before == Before::Pair) {
      put("inject.dmg", QByteArray(20000, 'i'));
      put("inject.dmg.signature", QByteArray(128, 's'));
    } else if (c.before == Before::EmptySignature) {
      put("inject.dmg", QByteArray(20000, 'i'));
      put("inject.dmg.signature", QByteArray());
    }
    phone.must(QString("mounted %1 no").arg(udid));
    phone.must(QString("mountfault %1 %2").arg(udid, c.fault));
    phone.clearLog();
    phone.must(QString("plug %1 usb").arg(udid));
    ProgramWindow program;
    auto& [wizardPage, mapPage, window, content] = program;
    window.resize(1280, 720);
    AppStartup delegate(&window);
    delegate.finishLaunching();
    const qsizetype requestsBefore = peer.requests().size();
    ASSERT_TRUE(program.chooseTheOnlyPhoneOverUsb());

    // The failure, as the screen shows it.
    const QString state = R"JS((function () {
      var s = document.getElementById("s5"), shown = function (el) { return !!el.getClientRects().length; };
      var spinner = s.querySelector(".spinner");
      return [s.classList.contains("active") ? "connecting screen" : "other screen",
              s.querySelector("h2").textContent,
              shown(spinner) && getComputedStyle(spinner).animationName !== "none" ? "spinning" : "still",
              shown(s.querySelector(".progress")) ? "bar" : "no bar",
              shown(s.querySelector("button[data-post=CallbackFailedOk]")) ? "retry" : "no retry"].join("|");
    })())JS";
    const QString failedTitle =
        evaluate(wizardPage, "UI_TEXTS[document.documentElement.lang].connectFailedTitle").toString();
    ASSERT_FALSE(failedTitle.isEmpty());
    const QString expected = "connecting screen|" + failedTitle + "|still|no bar|no retry";
    ASSERT_TRUE(processEventsUntil([&] { return evaluate(wizardPage, state).toString() == expected; },
                                   std::chrono::seconds(30)))
        << evaluate(wizardPage, state).toString().toStdString() << "\n"
        << evaluate(wizardPage, "document.getElementById('connectError').innerText").toString().toStdString();
    const QString reason =
        evaluate(wizardPage, "document.getElementById('connectError').innerText").toString();
    const QString origin =
        localized(c.origin).replace("{address}", base + "16.7/inject.dmg").replace("{source}", base);
    for (const QString& part :
         {QString("inject.dmg"), QString("inject.dmg.signature"), QDir::toNativeSeparators(folder), origin})
      EXPECT_TRUE(reason.contains(part)) << reason.toStdString() << "\nlacks " << part.toStdString();
    // The whole reason lies inside the window, and no overlay covers it, now or later.
    const QRectF box = [&] {
      const QVariantList r =
          evaluate(wizardPage,
                   "(function () { var b = document.getElementById('connectError')"
                   ".getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; })()")
              .toList();
      return QRectF(r.value(0).toDouble(), r.value(1).toDouble(), r.value(2).toDouble(),
                    r.value(3).toDouble());
    }();
    const QRect onWindow(wizardPage->view()->mapTo(&window, box.topLeft().toPoint()), box.size().toSize());
    EXPECT_TRUE(window.rect().contains(onWindow))
        << onWindow.x() << "," << onWindow.y() << " " << onWindow.width() << "x" << onWindow.height();
    for (int look = 0; look < 2; ++look) {
      for (MessageOverlay* overlay : content->findChildren<MessageOverlay*>())
        EXPECT_FALSE(overlay->isVisible())
            << "an overlay over the failure: " << overlay->message().title.toStdString();
      if (look == 0) processEventsUntil([] { return false; }, std::chrono::milliseconds(1500));
    }
    EXPECT_EQ(program.wizardType(), 5);
    if (c.shots) {
      screenshot(&window, "refused-image-1280x720");
      window.resize(1920, 1080);
      screenshot(&window, "refused-image-1920x1080");
      window.resize(1280, 720);
    }
    // Nothing changed: "Try again" stays away.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(evaluate(wizardPage, state).toString(), expected);

    // The person does what the reason says; "Try again" comes, and goes on.
    phone.must(QString("mountfault %1 none").arg(udid));
    if (c.then == Then::Remove) {
      QFile::remove(folder + "/inject.dmg");
      QFile::remove(folder + "/inject.dmg.signature");
    } else {
      put("inject.dmg", QByteArray(20000, 'j'));
      put("inject.dmg.signature", QByteArray(128, 't'));
    }
    const QString offered = "connecting screen|" + failedTitle + "|still|no bar|retry";
    ASSERT_TRUE(processEventsUntil([&] { return evaluate(wizardPage, state).toString() == offered; },
                                   std::chrono::seconds(10)));
    const qsizetype requestsAtRetry = peer.requests().size();
    evaluate(wizardPage, "document.querySelector('#s5 button[data-post=CallbackFailedOk]').click()");
    ASSERT_TRUE(processEventsUntil([&] { return content->mapView() != nullptr; }, std::chrono::seconds(30)));
    EXPECT_EQ(peer.requests().size() - requestsAtRetry, c.fetchedAfterRetry);
    EXPECT_GE(requestsAtRetry, requestsBefore);

    phone.must(QString("unplug %1 usb").arg(udid));
    ASSERT_TRUE(processEventsUntil([] { return DeviceRegistry::shared().devices().empty(); },
                                   std::chrono::seconds(20)));
    IosDeviceWatcher::sharedManager().unsubscribeForNotifications(nullptr);
    AppSession::shared().setShowCloseMessage(false);
  }
}

// The window: a maximise control beside close and minimise, resizing from
// every edge and corner over the pages, the quit question titled with the
// program's name, "Hide" in the menu's language, and a minimum size at which
// the map screen's panels lie apart.
TEST(EndToEnd, TheWindowMaximisesResizesFromEveryEdgeAndAtItsSmallestKeepsTheMapPanelsApart) {
  qputenv("TROVELA_TILE_URL", "");
  qputenv("TROVELA_VENDOR_API_BASE", "");
  ProgramWindow program;
  auto& [wizardPage, mapPage, window, content] = program;
  AppStartup delegate(&window);
  delegate.setupMenu();
  ASSERT_TRUE(processEventsUntil([&] { return program.wizardType() == 1; }, std::chrono::seconds(60)));
  window.setGeometry(100, 100, 1200, 760);
  processEventsUntil([] { return false; }, std::chrono::milliseconds(300));

  // Maximise and back, from the title bar's own control.
  TitleBarButton* zoom = window.frameBar()->zoomButton();
  ASSERT_TRUE(zoom->isVisible());
  EXPECT_GT(zoom->x(), window.frameBar()->minButton()->x());
  zoom->click();
  ASSERT_TRUE(processEventsUntil([&] { return window.isMaximized(); }, std::chrono::seconds(5)));
  zoom->click();
  ASSERT_TRUE(processEventsUntil([&] { return !window.isMaximized(); }, std::chrono::seconds(5)));
  window.setGeometry(100, 100, 1200, 760);
  processEventsUntil([] { return false; }, std::chrono::milliseconds(300));

  // A press a few pixels in from an edge, over the page, drags that edge.
  struct Drag {
    const char* edge;
    QPoint at;       // in the window, relative to its size (-1: the far side)
    QPoint by;       // how far the pointer moves
    QRect expected;  // the window's geometry after
  } drags[] = {
      {"left", {3, 380}, {-40, 0}, {60, 100, 1240, 760}},
      {"right", {-4, 380}, {40, 0}, {100, 100, 1240, 760}},
      {"bottom", {600, -4}, {0, 30}, {100, 100, 1200, 790}},
      {"top", {600, 2}, {0, -30}, {100, 70, 1200, 790}},
      {"lower right corner", {-3, -3}, {25, 15}, {100, 100, 1225, 775}},
      {"upper left corner", {2, 2}, {-10, -20}, {90, 80, 1210, 780}},
      {"left, past the minimum",
       {3, 380},
       {600, 0},
       {100 + 1200 - MainWindow::kMinimumWidth, 100, MainWindow::kMinimumWidth, 760}},
  };
  for (const Drag& d : drags) {
    SCOPED_TRACE(d.edge);
    window.setGeometry(100, 100, 1200, 760);
    processEventsUntil([&] { return window.geometry() == QRect(100, 100, 1200, 760); },
                       std::chrono::seconds(2));
    const QPoint at(d.at.x() < 0 ? window.width() + d.at.x() : d.at.x(),
                    d.at.y() < 0 ? window.height() + d.at.y() : d.at.y());
    QWidget* under = window.childAt(at);
    ASSERT_NE(under, nullptr);
    const QPoint local = under->mapFrom(&window, at), global = window.mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(under, &press);
    QMouseEvent move(QEvent::MouseMove, local + d.by, global + d.by, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(under, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local + d.by, global + d.by, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(under, &release);
    EXPECT_TRUE(processEventsUntil([&] { return window.geometry() == d.expected; }, std::chrono::seconds(3)))
        << window.geometry().x() << "," << window.geometry().y() << " " << window.geometry().width() << "x"
        << window.geometry().height() << " (pressed on " << under->metaObject()->className() << ")";
  }

  // "Hide" in the menu's language, with the program's name.
  QStringList appItems;
  for (QAction* menu : window.menuBar()->actions())
    if (menu->menu() && menu->text() == localized("app_name"))
      for (QAction* item : menu->menu()->actions()) appItems << item->text();
  EXPECT_TRUE(appItems.contains(localized("hide_app").replace("{name}", "Trovela")))
      << appItems.join(" / ").toStdString();
  if (localized("lag") != "en-US") {
    EXPECT_FALSE(appItems.contains("Hide Trovela"));
  }

  // The quit question carries the program's name.
  AppSession::shared().setShowCloseMessage(true);
  window.close();
  ASSERT_NE(window.closeQuestion(), nullptr);
  EXPECT_EQ(window.closeQuestion()->windowTitle(), "Trovela");
  window.closeQuestion()->reject();
  AppSession::shared().setShowCloseMessage(false);

  // The smallest window with the map and its panels out: two markers on the
  // straight way (the way panel, the route panel), the page's toolbar,
  // record lists and joystick, the GPX bar, the phone's name.
  // (A phone is chosen, or the device poll would bring the wizard back.)
  auto phone = std::make_shared<DeviceModel>();
  phone->setType(DeviceModel::kIOS);
  phone->setUdid("00008101-00000000000W1D7E");
  phone->setConnectType(DeviceModel::kUSB);
  phone->setName(QString("Anna's iPhone"));
  DeviceRegistry::shared().setDevices({phone});
  DeviceRegistry::shared().setRunDevice(phone);
  content->wizardDone();
  ASSERT_TRUE(processEventsUntil([&] { return content->mapView() != nullptr; }, std::chrono::seconds(20)));
  ASSERT_TRUE(program.mapPageReady());
  MapView* map = content->mapView();
  window.setGeometry(0, 0, 400, 300);  // asks for less than the window allows
  ASSERT_TRUE(
      processEventsUntil([&] { return window.size() == window.minimumSize(); }, std::chrono::seconds(5)));
  EXPECT_LE(window.minimumWidth(), 1280);
  EXPECT_LE(window.minimumHeight(), 720);
  // What covers the map now: our panels over the page and the page's own.
  auto panelsApart = [&]() -> QString {
    processEventsUntil([] { return false; }, std::chrono::milliseconds(800));
    QList<std::pair<QString, QRect>> panels;
    for (QWidget* w : map->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (w->isVisible() && w->width() > 1 && w->height() > 1 && w->geometry() != map->rect())
        panels << std::pair{QString("%1 %2").arg(w->metaObject()->className(), w->objectName()),
                            w->geometry()};
    const QVariantList pagePanels =
        evaluate(mapPage, R"JS(Array.prototype.filter.call(document.querySelectorAll(".panel"),
        function (p) { return p.getClientRects().length; }).map(function (p) {
          var b = p.getBoundingClientRect(); return [p.id, b.left, b.top, b.width, b.height]; }))JS")
            .toList();
    const QPoint pageAt = mapPage->view()->mapTo(map, QPoint(0, 0));
    for (const QVariant& v : pagePanels) {
      const QVariantList r = v.toList();
      panels << std::pair{"page #" + r.value(0).toString(),
                          QRect(QPoint(r.value(1).toInt(), r.value(2).toInt()) + pageAt,
                                QSize(r.value(3).toInt(), r.value(4).toInt()))};
    }
    QStringList faults;
    for (int i = 0; i < panels.size(); ++i) {
      if (!map->rect().contains(panels[i].second)) faults << panels[i].first + " outside the map";
      for (int j = i + 1; j < panels.size(); ++j)
        if (panels[i].second.intersects(panels[j].second))
          faults << panels[i].first + " over " + panels[j].first;
    }
    QStringList names;
    for (const auto& p : panels) names << p.first;
    std::printf("panels at %dx%d: %s\n", window.width(), window.height(), qPrintable(names.join(", ")));
    return faults.join("; ");
  };
  // The two states with the most panels out: the record lists (no route
  // yet), and a route on the straight way with its way and route panels.
  map->places().showFavoritHistory(true);
  EXPECT_EQ(panelsApart(), "") << "with the record lists";
  map->places().pointClick(*MapPoint::fromValues(48.8566, 2.3522, "A"), false);
  map->places().pointClick(*MapPoint::fromValues(48.8666, 2.3622, "B"), false);
  map->march().straightClick();
  map->march().setSpeed();
  EXPECT_EQ(panelsApart(), "") << "with a route";
  screenshot(&window, "window-minimum");
  for (const QSize screen : {QSize(1280, 720), QSize(1920, 1080)}) {
    if (window.screen() && window.screen()->size().width() >= screen.width() &&
        window.screen()->size().height() >= screen.height())
      screenRegionShot(&window, QRect(QPoint(0, 0), screen),
                       QString("window-minimum-on-%1x%2").arg(screen.width()).arg(screen.height()));
  }
  content->mapView()->closeView();
  DeviceRegistry::shared().setRunDevice(nullptr);
  DeviceRegistry::shared().setDevices({});
}

}  // namespace
