// The main window, its title bar and menus, and the main view controller,
// offscreen; phones from the virtual iPhone, the vendor API from the HTTP
// stand-in.

#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>
#include <QSignalSpy>

#include <type_traits>

#include <gtest/gtest.h>

#include "common/HttpPeer.h"
#include "common/RecordingWebPage.h"
#include "common/TestSupport.h"
#include "core/DeviceRegistry.h"
#include "core/AppSession.h"
#include "core/UserData.h"
#include "core/DeviceKinds.h"
#include "core/DeviceModel.h"
#include "core/Localizer.h"
#include "core/MBInfoModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "ios/IosDeviceWatcher.h"
#include "ios/VirtualIphone.h"
#include "mapscreen/MapView.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/PlacesController.h"
#include "mapscreen/SteeringController.h"
#include "ui/MainWindow.h"
#include "ui/MainScreen.h"
#include "core/ModalRun.h"
#include "ui/TitleBars.h"

namespace {

// A wizard that only keeps its screen number and counts list rebuilds.
class RecordingWizard : public WizardView {
 public:
  using WizardView::WizardView;
  // Tests assign type_ directly to put the controller on a given screen without going through
  // setType, so that screen never shows up in types.
  wizard::Screen type() const override { return type_; }
  // Stores the screen and appends it, so types lists every screen the controller asked for, in
  // order and with repeats.
  void setType(wizard::Screen type) override { types.push_back(type_ = type); }
  // Counts list rebuilds; a test only checks that the count went up at least once.
  void showDevices() override { ++shown; }
  void setDelegate(WizardDelegate* d) override { delegate = d; }
  wizard::Screen type_ = wizard::kWaitingForPhone;
  std::vector<wizard::Screen> types;
  int shown = 0;
  WizardDelegate* delegate = nullptr;
};

// Reads "menuType" from each notification's map payload. A payload that is not a map, or has no
// such key, gives 0 through QVariant::toInt, so such a notice still adds an entry.
QList<int> menuTypes(std::vector<Notification>& seen) {
  QList<int> out;
  for (const Notification& n : seen) out << n.object.toMap()["menuType"].toInt();
  return out;
}

// Takes the last QMessageBox found under parent as the newest. Any box still alive counts, visible
// or not. Returns nullptr when there is none.
QMessageBox* newestBox(QWidget* parent) {
  auto boxes = parent->findChildren<QMessageBox*>();
  return boxes.isEmpty() ? nullptr : boxes.last();
}

// Clicks every button whose text matches exactly. If no button matches, nothing happens, so a
// wrong localized text only shows up as a later failed expectation.
void clickButton(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) b->click();
}

// A 1000×40 bar with 30-pixel buttons and 5-pixel gaps gives these positions. Help sits at
// 1000−5−30 = 965, menu at 965−5−30 = 930 and wifi at 930−35 = 895. The y of 5 centres each
// 30-pixel button in the 40-pixel bar.
TEST(TitleBar, ButtonsSitFromTheRight) {
  ScopedEnv site("TROVELA_SITE_URL", "https://trovela.example");
  MenuTitleBar bar;
  bar.resize(1000, 40);
  bar.updateButtonPosition();
  EXPECT_EQ(bar.helpButton()->geometry(), QRect(965, 5, 30, 30));
  EXPECT_EQ(bar.menuButton()->geometry(), QRect(930, 5, 30, 30));
  EXPECT_EQ(bar.wifiButton()->geometry(), QRect(895, 5, 30, 30));
  EXPECT_TRUE(bar.helpButton()->hasPictures());
}

TEST(Menus, CurrentLanguageIsCheckedInBothMenus) {
  // The language has to be stored before any text is localized, because the Localizer keeps the
  // first code it sees. If another test in the same process got there first, the check below
  // skips.
  userdata::setLanguage("zh-T");  // before the first localized text of this process
  if (Localizer::shared().code() != "zh-T")
    GTEST_SKIP()
        << "an earlier test of this process chose the language; run this test on its own (ctest does)";
  MainWindow window;
  AppStartup delegate(&window);
  delegate.setupMenu();
  // Collects checked item texts from a menu and from one level of its submenus, which is where the
  // language items are.
  auto checkedIn = [](QMenu* menu) {
    QStringList checked;
    for (QAction* a : menu->actions()) {
      if (a->menu())
        checked += [&] {
          QStringList inner;
          for (QAction* b : a->menu()->actions())
            if (b->isChecked()) inner << b->text();
          return inner;
        }();
      if (a->isChecked()) checked << a->text();
    }
    return checked;
  };
  EXPECT_EQ(checkedIn(window.menuTitleBar()->popMenu()), QStringList{"繁體中文"});
  // Gathers checked items across every top-level menu of the menu bar. Exactly one item, the
  // current language, should be checked there as well.
  QStringList barChecked;
  for (QAction* a : window.menuBar()->actions())
    if (a->menu()) barChecked += checkedIn(a->menu());
  EXPECT_EQ(barChecked, QStringList{"繁體中文"});
}

TEST(Menus, EveryTagReachesItsCommand) {
  // These use qputenv rather than ScopedEnv, so the values stay in the environment after this test
  // ends.
  qputenv("TROVELA_SITE_URL", "https://trovela.example");
  qputenv("TROVELA_SOCIAL_URL", "https://social.example/trovela");
  userdata::setLanguage("en-US");
  MenuTitleBar bar;
  QList<QUrl> opened;
  // Both hooks are replaced, so URLs are recorded instead of opened and a window close is only
  // counted.
  bar.opener = [&](const QUrl& u) { opened << u; };
  int closed = 0;
  bar.closeWindow = [&] { ++closed; };
  std::vector<Notification> seen;
  // Receives every kMenu notification for as long as the Observation lives.
  Observation watch(NotificationCenter::defaultCenter(), notification::kMenu,
                    [&](const Notification& n) { seen.push_back(n); });
  // Of the twelve tags, three post menu notifications (types 4, 5 and 7, in that order), one
  // closes the window and five open URLs. The other three leave no trace in these records,
  // including the unknown tag 99.
  for (int tag : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 99}) bar.menuAction(tag);
  EXPECT_EQ(menuTypes(seen), (QList<int>{4, 5, 7}));
  EXPECT_EQ(closed, 1);
  const QString log = userdata::dataFolder() + "/log";
  EXPECT_EQ(opened,
            (QList<QUrl>{QUrl("https://trovela.example/mac-guide-for-ios/"),
                         QUrl("https://social.example/trovela"), QUrl("https://trovela.example/support/"),
                         QUrl("https://trovela.example/contact-us/"), QUrl::fromLocalFile(log)}));
  // Opening the log folder must also create it, because the folder is checked to exist afterwards.
  EXPECT_TRUE(QDir(log).exists());

  // Language: the current one does nothing; another is stored and asks to restart.
  seen.clear();
  bar.menuAction(14);  // English, current
  EXPECT_TRUE(seen.empty());
  // Choosing a different language stores its code and posts menu type 13. Repeating the same tag
  // then posts nothing more, because "de" is now the current language.
  bar.menuAction(18);  // Deutsch
  EXPECT_EQ(userdata::language(), "de");
  EXPECT_EQ(menuTypes(seen), QList<int>{13});
  bar.menuAction(18);
  EXPECT_EQ(menuTypes(seen), QList<int>{13});

  // The application menu reaches the same dispatcher.
  seen.clear();
  QMenu appMenu;
  // An application-menu item built with tag 7 posts the same menu type 7 as the title bar's
  // dispatcher does.
  AppStartup::newMenuItem(&appMenu, "about", 7, nullptr)->trigger();
  EXPECT_EQ(menuTypes(seen), QList<int>{7});

  // Empty settings open nothing.
  qputenv("TROVELA_SITE_URL", "");
  opened.clear();
  // The bar was built while the site URL was set, yet nothing opens. The URL is therefore read
  // when the command runs, not when the bar is built.
  bar.menuAction(3);
  EXPECT_TRUE(opened.isEmpty());
}

// Every item text of a menu and of its submenus.
QStringList itemTexts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) {
    out << a->text();
    // Recurses to any submenu depth, unlike checkedIn, which looks only one level down.
    if (a->menu()) out << itemTexts(a->menu());
  }
  return out;
}

TEST(Window, ControlsWithoutATargetAreNotShownAndTheUpdateCheckSaysWhy) {
  // The default build: no web site, no social page, no update server.
  ScopedEnv site("TROVELA_SITE_URL", "");
  ScopedEnv social("TROVELA_SOCIAL_URL", "");
  ScopedEnv vendor("TROVELA_VENDOR_API_BASE", "");
  userdata::setLanguage("en-US");
  MainWindow window;
  // The content is built from empty Factories and started before the menus are set up, as the
  // application itself would do.
  auto* content = new MainScreen(MainScreen::Factories{}, &window);
  window.setContent(content);
  content->start();
  AppStartup delegate(&window);
  delegate.setupMenu();
  window.show();
  ASSERT_TRUE(processEventsUntil([&] { return window.isVisible(); }));

  // The title bar: no support button; the menu button takes its place at the right.
  MenuTitleBar* bar = window.menuTitleBar();
  EXPECT_FALSE(bar->helpButton()->isVisible());
  EXPECT_TRUE(bar->menuButton()->isVisible());
  // With a 1000-pixel bar, the menu button's inclusive right edge is 994, and 994 + 1 + 5 = 1000.
  // So the menu button has taken the help button's slot.
  EXPECT_EQ(bar->menuButton()->geometry().right() + 1 + 5, bar->width());
  // Both menus: no item that would open nothing.
  QStringList texts = itemTexts(bar->popMenu());
  for (QAction* a : window.menuBar()->actions())
    if (a->menu()) texts << itemTexts(a->menu());
  for (const char* key : {"guide", "faq", "contact_us", "facebook"})
    EXPECT_FALSE(texts.contains(localized(key))) << key;
  for (const char* key : {"check_update", "about", "open_log_folder"})
    EXPECT_TRUE(texts.contains(localized(key))) << key;

  // "Check for update" says that there is no update server to ask.
  for (QAction* a : bar->popMenu()->actions())
    if (a->text() == localized("check_update")) a->trigger();
  QString shown;
  ASSERT_TRUE(processEventsUntil([&] {
    for (QMessageBox* box : window.findChildren<QMessageBox*>())
      if (box->isVisible()) shown = box->text();
    return !shown.isEmpty();
  }));
  EXPECT_EQ(shown, localized("no_update_server"));
  // This guards against the dialog claiming the app is up to date when no server was asked.
  EXPECT_NE(shown, localized("last_version"));

  // With a site and a social page, their items and the support button are there.
  ScopedEnv withSite("TROVELA_SITE_URL", "https://trovela.example");
  ScopedEnv withSocial("TROVELA_SOCIAL_URL", "https://social.example/trovela");
  // The bar is never shown, so isHidden is checked instead of isVisible, which would be false for
  // any unshown widget.
  MenuTitleBar full;
  EXPECT_FALSE(full.helpButton()->isHidden());
  const QStringList fullTexts = itemTexts(full.popMenu());
  for (const char* key : {"guide", "faq", "contact_us", "facebook"})
    EXPECT_TRUE(fullTexts.contains(localized(key))) << key;
}

TEST(Window, AsksBeforeClosingOnlyAfterAnIphoneLocation) {
  // With the close question turned off, close() succeeds at once and hides the window.
  AppSession::shared().setShowCloseMessage(false);
  {
    MainWindow window;
    window.show();
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
  }
  AppSession::shared().setShowCloseMessage(true);
  MainWindow window;
  int terminated = 0;
  // The hook replaces the real exit so the test process survives; it must run exactly once.
  window.terminate = [&] { ++terminated; };
  window.show();
  // With the question turned on, close() returns false and the window stays visible until the
  // question is answered.
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  ASSERT_NE(window.closeQuestion(), nullptr);
  EXPECT_EQ(window.closeQuestion()->text(), localized("confirm_exit"));
  clickButton(window.closeQuestion(), localized("cancel"));
  EXPECT_TRUE(window.isVisible());
  // A second close() after Cancel asks again; Exit then hides the window and calls terminate.
  window.close();
  clickButton(window.closeQuestion(), localized("exit"));
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(terminated, 1);

  MainWindow other;
  other.show();
  // The quit command closes without asking, even though the close-question flag is still on.
  other.menuTitleBar()->menuAction(8);  // "quit": no question
  EXPECT_FALSE(other.isVisible());
  EXPECT_EQ(other.closeQuestion(), nullptr);
}

TEST(Popup, CentredOverTheMainWindow) {
  // The popup is centred in the frame. x = 100 + (1000−600)/2 = 300 and y = 100 + (700−350)/2 =
  // 275.
  EXPECT_EQ(MainScreen::popupFrame(QRect(100, 100, 1000, 700), 600, 350), QRect(300, 275, 600, 350));
}

class MainScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(phone.started());
    // The registry is a process-wide singleton, so each test starts it empty and with no run
    // device.
    DeviceRegistry::shared().setDevices({});
    DeviceRegistry::shared().setRunDevice(nullptr);
    // Each factory keeps what it built in a QPointer, so tests can reach the wizard and map and
    // can see when they are deleted.
    factories.wizard = [this](QWidget* parent) -> WizardView* {
      wizard = new RecordingWizard(parent);
      return wizard;
    };
    factories.map = [this](QWidget* parent) -> MapView* {
      map = new MapView(&page, parent);
      return map;
    };
    // Records the popup type and accepts the dialog on the next event-loop turn. Any modal run of
    // it therefore returns without user input.
    factories.popup = [this](popup::Type type, QDialog* window) -> QWidget* {
      popups << type;
      QTimer::singleShot(0, window, [window] { window->accept(); });
      return new QWidget(window);
    };
  }
  void plug(const QString& what) { phone.must(what); }
  // The predicate is always false, so this just pumps events for the whole period, 800 ms unless
  // told otherwise.
  bool settle(std::chrono::milliseconds ms = std::chrono::milliseconds(800)) {
    return processEventsUntil([] { return false; }, ms);
  }

  VirtualIphone phone;
  RecordingWebPage page;
  MainScreen::Factories factories;
  QPointer<RecordingWizard> wizard;
  QPointer<MapView> map;
  QList<popup::Type> popups;
};

TEST_F(MainScreenTest, PhonesOnUsbAndWifiAreTwoRecordsAndTheWizardFollows) {
  MainScreen vc(factories);
  ASSERT_TRUE(wizard);
  // Subscribing lets the virtual phone's plug events reach the registry through the watcher.
  IosDeviceWatcher::sharedManager().subscribeForNotifications(nullptr);
  const QString udid = "00008101-0000000000000A01";
  plug(QString("plug %1 usb").arg(udid));
  // The same udid over the network makes a second record, so one phone has a USB record first and
  // a WiFi record second.
  plug(QString("plug %1 net %2").arg(udid, VirtualIphone::networkAddress()));
  ASSERT_TRUE(processEventsUntil([] { return DeviceRegistry::shared().devices().size() == 2; },
                                 std::chrono::seconds(10)));
  const auto& devices = DeviceRegistry::shared().devices();
  EXPECT_EQ(devices[0]->udid(), udid);
  EXPECT_EQ(devices[0]->connectType(), DeviceModel::kUSB);
  EXPECT_EQ(devices[1]->connectType(), DeviceModel::kWiFi);
  // On the waiting screen the first phone moves the wizard to the list.
  ASSERT_TRUE(
      processEventsUntil([&] { return wizard->type_ == wizard::kDeviceList; }, std::chrono::seconds(5)));
  EXPECT_GE(wizard->shown, 1);

  // A second USB notice for the same phone adds nothing.
  NotificationCenter::defaultCenter().post(
      notification::kDeviceAdded, QVariant::fromValue(&IosDeviceWatcher::sharedManager()),
      {{notification::kDeviceKeyUDID, udid}, {notification::kDeviceKeyUSB, "1"}});
  EXPECT_EQ(DeviceRegistry::shared().devices().size(), 2u);
  // A notice that does not come from the watcher is not listened to.
  NotificationCenter::defaultCenter().post(
      notification::kDeviceAdded, QVariant(),
      {{notification::kDeviceKeyUDID, "other"}, {notification::kDeviceKeyUSB, "1"}});
  EXPECT_EQ(DeviceRegistry::shared().devices().size(), 2u);
  // The device name arrives later than the record itself, so the test waits for it.
  ASSERT_TRUE(processEventsUntil(
      [] { return DeviceRegistry::shared().devices()[0]->name() == QString("Virtual iPhone"); },
      std::chrono::seconds(10)));

  // Screen 9 (Android instructions): device changes do not move the wizard.
  wizard->type_ = wizard::kDebuggingHelp;
  plug(QString("unplug %1 net").arg(udid));
  ASSERT_TRUE(processEventsUntil([] { return DeviceRegistry::shared().devices().size() == 1; },
                                 std::chrono::seconds(10)));
  settle();
  EXPECT_EQ(wizard->type_, wizard::kDebuggingHelp);
  // Unsubscribing keeps later tests from being fed by this watcher subscription.
  IosDeviceWatcher::sharedManager().unsubscribeForNotifications(nullptr);
}

// A phone the watcher announces is recorded as an iPhone: its kind row decides
// how the wizard names it, which steps it takes and where its positions go.
// (It was once given a wizard screen's number that happened to equal the
// iPhone kind; a wizard screen is no longer accepted as a kind at all.)
static_assert(!std::is_invocable_v<decltype(&DeviceModel::setType), DeviceModel&, wizard::Screen>);
// Together with the assert above, this means neither a wizard screen nor a bare int compiles as an
// argument to setType.
static_assert(!std::is_invocable_v<decltype(&DeviceModel::setType), DeviceModel&, int>);

// Notices are posted directly without the watcher's subscription. The record is checked right
// after post, so adding it must happen synchronously.
TEST_F(MainScreenTest, APhoneFromTheWatcherIsRecordedAsAnIphone) {
  MainScreen vc(factories);
  struct Case {
    const char* udid;
    const char* usb;
    DeviceModel::ConnectType connectType;
  } cases[] = {{"00008101-0000000000000C01", "1", DeviceModel::kUSB},
               {"00008101-0000000000000C02", "0", DeviceModel::kWiFi}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.udid);
    NotificationCenter::defaultCenter().post(
        notification::kDeviceAdded, QVariant::fromValue(&IosDeviceWatcher::sharedManager()),
        {{notification::kDeviceKeyUDID, c.udid}, {notification::kDeviceKeyUSB, c.usb}});
    const auto& devices = DeviceRegistry::shared().devices();
    ASSERT_FALSE(devices.empty());
    // back() is the record just added by this loop's notice.
    const DeviceRef record = devices.back();
    EXPECT_EQ(record->udid(), c.udid);
    EXPECT_EQ(record->type(), DeviceModel::kIOS);
    EXPECT_EQ(record->connectType(), c.connectType);
    const devicekind::Kind* kind = devicekind::of(*record);
    ASSERT_NE(kind, nullptr);
    EXPECT_STREQ(kind->pageName, "apple");
    EXPECT_EQ(kind->wizard, devicekind::WizardSteps::kDiskImage);
    EXPECT_EQ(devicekind::backendOf(*record), devicekind::Backend::kLocationService);
    EXPECT_EQ(displayName(*record), QString("Apple iPhone [%1]").arg(c.udid));
  }
  // Two distinct udids give two records, one for each connection type.
  EXPECT_EQ(DeviceRegistry::shared().devices().size(), 2u);
}

TEST_F(MainScreenTest, UnpluggingTheCurrentPhoneBringsTheWizardBack) {
  MainScreen vc(factories);
  IosDeviceWatcher::sharedManager().subscribeForNotifications(nullptr);
  const QString current = "00008101-0000000000000B01", other = "00008101-0000000000000B02";
  plug(QString("plug %1 usb").arg(current));
  plug(QString("plug %1 usb").arg(other));
  ASSERT_TRUE(processEventsUntil([] { return DeviceRegistry::shared().devices().size() == 2; },
                                 std::chrono::seconds(10)));
  // The first record becomes the run device, and wizardDone swaps the wizard for the map.
  DeviceRegistry::shared().setRunDevice(DeviceRegistry::shared().devices()[0]);
  vc.wizardDone();
  ASSERT_TRUE(processEventsUntil([&] { return vc.mapView() != nullptr; }));
  EXPECT_EQ(vc.wizard(), nullptr);
  // Starting the joystick leaves timers running, so removing the phone must also stop them.
  map->setLocation(*MapPoint::fromTexts("1", "2"));
  map->steering().callbackMapMove("0,10");
  ASSERT_TRUE(map->steering().joystickRunning());

  plug(QString("unplug %1 usb").arg(other));
  ASSERT_TRUE(processEventsUntil([] { return DeviceRegistry::shared().devices().size() == 1; },
                                 std::chrono::seconds(10)));
  settle();
  // Unplugging a phone that is not the run device leaves the map in place.
  EXPECT_NE(vc.mapView(), nullptr);  // another phone: nothing changes

  QPointer<MapView> oldMap = map;
  plug(QString("unplug %1 usb").arg(current));
  ASSERT_TRUE(processEventsUntil([] { return DeviceRegistry::shared().devices().empty(); },
                                 std::chrono::seconds(10)));
  const auto start = std::chrono::steady_clock::now();
  // After the run device goes, the wizard has to come back within 1.5 s and the run device is
  // cleared.
  ASSERT_TRUE(processEventsUntil([&] { return vc.wizard() != nullptr; }, std::chrono::seconds(3)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(vc.mapView(), nullptr);
  EXPECT_EQ(DeviceRegistry::shared().runDevice(), nullptr);
  // The old map is deleted asynchronously, so the test waits for its QPointer to become null.
  processEventsUntil([&] { return oldMap.isNull(); });
  EXPECT_TRUE(oldMap.isNull());  // closed (its timers with it) and gone
  IosDeviceWatcher::sharedManager().unsubscribeForNotifications(nullptr);
}

TEST_F(MainScreenTest, MessagesMenuCommandsAndModalRuns) {
  MainScreen vc(factories);
  vc.resize(1000, 700);
  vc.start();
  // start() turns on the Android polling timer.
  EXPECT_TRUE(vc.androidTimerRunning());
  auto post = [](qint64 type, const QString& title, int showTime) {
    MBInfoModel m;
    m.type = type;
    m.title = title;
    m.detail = "detail";
    m.showTime = showTime;
    NotificationCenter::defaultCenter().post(notification::kMessage, QVariant::fromValue(m));
  };
  // A type 0 message with showTime 0 stays until a kHideMessage arrives, which deletes that
  // overlay.
  post(0, "Working", 0);
  ASSERT_TRUE(vc.messageOverlay());
  EXPECT_TRUE(vc.messageOverlay()->isVisibleTo(&vc));
  QPointer<MessageOverlay> busy = vc.messageOverlay();
  NotificationCenter::defaultCenter().post(notification::kHideMessage);
  ASSERT_TRUE(processEventsUntil([&] { return busy.isNull(); }));
  // Type 1 shows a checkmark. With showTime 1 it removes itself, which the 3-second wait allows
  // for.
  post(1, "Done", 1);
  EXPECT_EQ(vc.messageOverlay()->pictureName(), "checkmark");
  QPointer<MessageOverlay> done = vc.messageOverlay();
  ASSERT_TRUE(processEventsUntil([&] { return done.isNull(); }, std::chrono::seconds(3)));
  post(2, "Careful", 1);
  EXPECT_EQ(vc.messageOverlay()->pictureName(), "warning");
  // A type 7 message leaves the current overlay not visible.
  post(7, "Nothing", 1);
  EXPECT_FALSE(vc.messageOverlay()->isVisibleTo(&vc));

  // Of these five menu types, three open popups in the order wifi, controller, about. The other
  // two open none.
  for (int type : {1, 5, 7, 2, 99})
    NotificationCenter::defaultCenter().post(notification::kMenu, QVariantMap{{"menuType", type}});
  EXPECT_EQ(popups, (QList<popup::Type>{popup::kWifi, popup::kController, popup::kAbout}));

  // While a modal run is open, a delayed re-evaluation waits for it to end.
  wizard->type_ = wizard::kWaitingForPhone;
  // One device record is in place while a modal run is open. A removal notice for an unknown udid
  // then schedules a re-evaluation that must wait.
  DeviceRegistry::shared().setDevices({std::make_shared<DeviceModel>()});
  ModalRun::shared().begin();
  NotificationCenter::defaultCenter().post(
      notification::kDeviceRemoved, QVariant::fromValue(&IosDeviceWatcher::sharedManager()),
      {{notification::kDeviceKeyUDID, "none"}, {notification::kDeviceKeyUSB, "1"}});
  settle();
  EXPECT_EQ(wizard->type_, wizard::kWaitingForPhone);
  // Ending the modal run applies the pending re-evaluation at once, since the screen is checked
  // directly afterwards.
  ModalRun::shared().end();
  EXPECT_EQ(wizard->type_, wizard::kDeviceList);

  // Menu type 13 asks whether to restart. Answering yes calls quitApplication once.
  NotificationCenter::defaultCenter().post(notification::kMenu, QVariantMap{{"menuType", 13}});
  QMessageBox* box = newestBox(&vc);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), localized("lang_info"));
  int quits = 0;
  vc.quitApplication = [&] { ++quits; };
  clickButton(box, localized("yes"));
  EXPECT_EQ(quits, 1);
}

TEST_F(MainScreenTest, VersionCheckDialogsThroughTheRealClient) {
  HttpPeer peer(scratchDir() + "/vendor.log");
  ASSERT_TRUE(peer.ok());
  // The client and the peer share HttpPeer::kSigningKey.
  qputenv("TROVELA_SIGNING_KEY", HttpPeer::kSigningKey);
  MainScreen vc(factories);
  int closes = 0;
  vc.closeMainWindow = [&] { ++closes; };
  std::vector<MBInfoModel> messages;
  int hides = 0;
  Observation m(NotificationCenter::defaultCenter(), notification::kMessage,
                [&](const Notification& n) { messages.push_back(n.object.value<MBInfoModel>()); });
  Observation h(NotificationCenter::defaultCenter(), notification::kHideMessage,
                [&](const Notification&) { ++hides; });

  // The server answers with an error: its text, and a retry that really retries.
  qputenv("TROVELA_VENDOR_API_BASE", (peer.base() + "error/v2/api/apps/").toUtf8());
  vc.versionCheck().webVersion();
  ASSERT_TRUE(processEventsUntil([&] { return newestBox(&vc) != nullptr; }, std::chrono::seconds(10)));
  EXPECT_FALSE(messages.empty());
  // The first message is the busy one shown while the request is in flight. It is hidden again
  // before the dialog appears.
  EXPECT_EQ(messages.front().type, 0);  // busy while asking
  EXPECT_GE(hides, 1);
  QMessageBox* box = newestBox(&vc);
  EXPECT_EQ(box->text(), localized("network_error"));
  EXPECT_EQ(box->informativeText(), "Service paused");
  // Counting requests before the click shows that Retry sends a new request rather than just
  // closing the dialog.
  const qsizetype before = peer.requests().size();
  clickButton(box, localized("retry"));
  ASSERT_TRUE(processEventsUntil([&] { return peer.requests().size() > before; }, std::chrono::seconds(10)));
  // Waits for a box other than the first. The result is not asserted; Close App then has to reach
  // closeMainWindow.
  processEventsUntil([&] { return vc.findChildren<QMessageBox*>().size() >= 1 && newestBox(&vc) != box; },
                     std::chrono::seconds(10));
  clickButton(newestBox(&vc), localized("close_app"));
  EXPECT_EQ(closes, 1);

  // No answer at all: the no-network dialog.
  qputenv("TROVELA_VENDOR_API_BASE", "http://127.0.0.1:9/v2/api/apps/");
  vc.versionCheck().webVersion();
  // The longer 20-second wait gives a failed connection time to turn into the no-network dialog.
  ASSERT_TRUE(processEventsUntil(
      [&] {
        QMessageBox* b = newestBox(&vc);
        return b && b->text() == localized("nonetworkform_title");
      },
      std::chrono::seconds(20)));

  // A newer version: the update alert.
  qputenv("TROVELA_VENDOR_API_BASE", (peer.base() + "v1.6/v2/api/apps/").toUtf8());
  vc.versionCheck().webVersion();
  ASSERT_TRUE(processEventsUntil(
      [&] {
        QMessageBox* b = newestBox(&vc);
        return b && b->text().contains("1.6");
      },
      std::chrono::seconds(10)));
}

}  // namespace
