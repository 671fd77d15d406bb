// Popup pages, native side, with a recording page.

#include <QDialog>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "common/RecordingWebPage.h"
#include "common/TestSupport.h"
#include "core/Localizer.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "movement/GamepadManager.h"
#include "ui/PopupWindow.h"

namespace {

// Builds one popup the way the program does: a PopupWindow on a recording page inside a dialog,
// given a type and a frame, then asked to load its page.
struct Popup {
  explicit Popup(popup::Type type) {
    vc = new PopupWindow(&page, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(vc);
    vc->setType(type);
    vc->setFrame(QRect(300, 275, 600, 350));
    vc->loadPage();
  }
  // Finishes the load on the recording page, then runs the event loop for 50 ms (the condition
  // never holds) so the popup's answer to the load can arrive.
  void loaded() {
    page.finishLoad();
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
  }
  RecordingWebPage page;
  QDialog window;
  PopupWindow* vc;
};

TEST(Popups, TypesGiveTitleAndPageCall) {
  struct Case {
    popup::Type type;
    const char* titleKey;
    const char* call;
  } cases[] = {{popup::kDisclaimer, "disclaimer", "app_InitDisclaimer()"},
               {popup::kAbout, "about", "app_InitAbout()"},
               {popup::kDeveloperMode, "popup_dev_title", "app_InitDevOn()"},
               {popup::kUnknown, "app_name", "app_InitUnknown()"},
               {popup::kController, "app_name", "app_InitGame()"}};
  // Each type is built fresh, so its recording holds exactly one load and only the calls made
  // after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Popup p(c.type);
    ASSERT_EQ(p.page.loaded.size(), 1);
    // No web site in the test build: the page is told to leave its links out.
    EXPECT_TRUE(p.page.loaded[0].toString().endsWith("/html/popup.html?l=" + localized("lag") + "&links=0"))
        << p.page.loaded[0].toString().toStdString();
    p.loaded();
    EXPECT_EQ(p.window.windowTitle(), localized(c.titleKey));
    EXPECT_EQ(p.page.calls, QStringList{c.call});
    EXPECT_EQ(p.vc->shownType(), c.type);
  }
  Popup none(popup::Type{11});  // a number that is no type
  // A title set before the load shows whether the load changes it.
  none.window.setWindowTitle("before");
  none.loaded();
  EXPECT_EQ(none.window.windowTitle(), "before");
  EXPECT_TRUE(none.page.calls.isEmpty());
}

TEST(Popups, MessagesCloseLinkAndReconnect) {
  qputenv("TROVELA_SITE_URL", "https://trovela.example");
  Popup p(popup::kTrust);
  p.loaded();
  QList<QUrl> opened;
  // Links go to this recorder instead of a browser, so the test sees each address the popup would
  // open.
  p.vc->opener = [&](const QUrl& u) { opened << u; };
  // Four messages but three addresses: CallbackCheckVersion opens nothing here, and the others
  // open the site address set above or a path under it.
  for (const char* name :
       {"CallbackAboutLink", "CallbackWifiLink", "CallbackContactUs", "CallbackCheckVersion"})
    p.page.post(name, 0);
  EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://trovela.example"),
                                 QUrl("https://trovela.example/connect-device-via-wifi/"),
                                 QUrl("https://trovela.example/contact-us/")}));

  p.window.show();
  // Set by the observer when kReConnect is posted, so it records whether the window was still
  // visible at that moment.
  bool stillOpenAtNotice = false;
  Observation watch(NotificationCenter::defaultCenter(), notification::kReConnect,
                    [&](const Notification&) { stillOpenAtNotice = p.window.isVisible(); });
  p.page.post("CallbackTrustConfirm", 0);
  EXPECT_TRUE(stillOpenAtNotice);  // the wizard hears it before the popup goes
  // The window goes only after the notice, so the wait for it to hide comes after that check.
  ASSERT_TRUE(processEventsUntil([&] { return !p.window.isVisible(); }));

  Popup q(popup::kDisclaimer);
  q.loaded();
  q.window.show();
  q.page.post("CallbackClose", 0);
  ASSERT_TRUE(processEventsUntil([&] { return !q.window.isVisible(); }));
}

TEST(Popups, ControllerValuesOnlyForTheControllerTest) {
  // Both popups hear the same gamepad notice; only the controller popup passes the values to its
  // page.
  Popup about(popup::kAbout), game(popup::kController);
  about.loaded();
  game.loaded();
  // Clearing the calls made at load leaves only those the notice causes.
  about.page.calls.clear();
  game.page.calls.clear();
  Gamepad state;
  state.left_x = 0.5f;
  state.button_a = true;
  NotificationCenter::defaultCenter().post(notification::kGamepadInputUpdated, QVariant::fromValue(state));
  EXPECT_TRUE(about.page.calls.isEmpty());
  EXPECT_EQ(game.page.calls, QStringList{"app_GameController(0,0,10,0,0,0,\"False\",\"True\")"});
  // Once the feed stops, a second notice adds nothing, so the count stays at one.
  game.vc->stopControllerFeed();
  NotificationCenter::defaultCenter().post(notification::kGamepadInputUpdated, QVariant::fromValue(state));
  EXPECT_EQ(game.page.calls.size(), 1);
}

}  // namespace
