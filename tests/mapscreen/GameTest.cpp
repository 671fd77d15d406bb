// Game controllers and arrow keys, with SDL virtual controllers attached by
// the tests, an offscreen map screen and a recording page.

#include <QKeyEvent>
#include <QTest>

#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include "common/RecordingWebPage.h"
#include "common/TestSupport.h"
#include "movement/ControllerTestFeed.h"
#include "movement/GamepadManager.h"
#include "mapscreen/MapView.h"
#include "mapscreen/SteeringController.h"

namespace {

// A virtual pad with the full game-controller layout (SDL maps virtual
// joysticks of the game-controller type by itself).
class VirtualPad {
 public:
  // Attaches an SDL virtual joystick and opens it. The game-controller kind gets every axis and
  // button of SDL's controller layout; the other kind is a flight stick with two axes and two
  // buttons. The instance ID is kept because device indexes shift as devices come and go, while
  // the instance ID stays the same.
  explicit VirtualPad(const char* name, bool gameController = true) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = gameController ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    desc.naxes = gameController ? SDL_CONTROLLER_AXIS_MAX : 2;
    desc.nbuttons = gameController ? SDL_CONTROLLER_BUTTON_MAX : 2;
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    instance_ = SDL_JoystickGetDeviceInstanceID(index);
    joystick_ = SDL_JoystickOpen(index);
  }
  // Unplugging in the destructor keeps a pad made by one test from still being attached in the
  // next.
  ~VirtualPad() { unplug(); }
  // Detaching needs the pad's current device index, so it searches the list for the instance ID
  // kept at attach time. The null check makes a second call, such as an explicit unplug followed
  // by the destructor, do nothing.
  void unplug() {
    if (!joystick_) return;
    SDL_JoystickClose(joystick_);
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == instance_) SDL_JoystickDetachVirtual(i);
    joystick_ = nullptr;
  }
  // Axes in SDL's own sense (y down positive), -1..1; triggers 0..1.
  void axis(SDL_GameControllerAxis a, double value) {
    // Scales by 32767 and truncates, so 1.0 gives 32767, -1.0 gives -32767 and 0.05 gives 1638.
    // 1638 read back is about 0.04999, which is why tests wait for left_x < 0.06.
    SDL_JoystickSetVirtualAxis(joystick_, a, static_cast<Sint16>(value * 32767));
  }
  void button(SDL_GameControllerButton b, bool down) {
    SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0);
  }
  // Writes the axis value as given, with no scaling. Used for the flight stick, whose axes do not
  // follow the controller layout.
  void rawAxis(int index, Sint16 value) { SDL_JoystickSetVirtualAxis(joystick_, index, value); }

 private:
  SDL_JoystickID instance_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

class GameTest : public testing::Test {
 protected:
  // Obtains the shared manager before the test body runs, so it exists before any pad is attached.
  GameTest() : view(&page) { GamepadManager::shared(); }
  QStringList gameCalls() const { return page.callsStartingWith("app_GameController("); }
  // Each round pumps SDL through the shared manager so attach and axis events reach the program.
  // Returns false after 5 seconds, which the callers' ASSERT_TRUE turns into a failure.
  bool pumpUntil(const std::function<bool()>& done) {
    return processEventsUntil(
        [&] {
          GamepadManager::shared().pump();
          return done();
        },
        std::chrono::seconds(5));
  }
  // Pumps SDL and the main loop for a while (for "nothing happens" checks).
  void settle() {
    // The predicate never returns true, so this always runs the full 300 ms.
    processEventsUntil(
        [] {
          GamepadManager::shared().pump();
          return false;
        },
        std::chrono::milliseconds(300));
  }
  RecordingWebPage page;
  MapView view;
};

// The cases show the rule: value times zoom, set to 0 when its size is below the dead zone. For
// example, 0.05×20 = 1 < 2 gives 0, and 0.1×20 = 2 is kept. Likewise -0.09×20 = -1.8 gives 0,
// 0.07×40 = 2.8 < 3 gives 0, and 0.075×40 = 3 is kept.
TEST(GameValues, ScalingAndDeadZones) {
  struct Case {
    float value;
    int zoom, dead;
    float expected;
  } cases[] = {{0.05f, 20, 2, 0},   {0.1f, 20, 2, 2.0f}, {1.0f, 20, 2, 20},    {-0.09f, 20, 2, 0},
               {-1.0f, 40, 3, -40}, {0.07f, 40, 3, 0},   {0.075f, 40, 3, 3.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_NEAR(SteeringController::getGameValue(c.value, c.zoom, c.dead), c.expected, 1e-5);
  }
}

// In the expected calls, the third and fourth numbers follow the left stick scaled by 20, and the
// sixth follows the right stick's y scaled by 40. Fully up is -1 in SDL, so it comes out as -40
// here.
TEST_F(GameTest, TicksCarryTheScaledStateAndStopWithTheGame) {
  // With nothing attached: ten calls a second of zeros.
  view.steering().beginGame();
  EXPECT_TRUE(view.steering().gameRunning());
  ASSERT_TRUE(processEventsUntil([&] { return gameCalls().size() >= 10; }, std::chrono::seconds(3)));
  EXPECT_EQ(gameCalls().first(), "app_GameController(0,0,0,0,0,0,false,false)");

  VirtualPad pad("Trovela Test Pad");
  ASSERT_TRUE(pumpUntil(
      [] { return GamepadManager::shared().connectedControllers().contains("Trovela Test Pad-0"); }));
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 1.0);
  pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -1.0);  // fully up
  pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1.0);
  pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1.0);
  pad.button(SDL_CONTROLLER_BUTTON_B, true);
  pad.button(SDL_CONTROLLER_BUTTON_A, false);
  // Waits until the steering snapshot holds the new pad state, because the SDL events arrive only
  // through pumping.
  ASSERT_TRUE(pumpUntil([&] {
    return view.steering().gamepad() && view.steering().gamepad()->button_b &&
           view.steering().gamepad()->right > 0.99f;
  }));
  // No events are processed between the clear and the check, so timer ticks cannot add calls. Only
  // the single readGamepad result is compared.
  page.calls.clear();
  view.steering().readGamepad();
  EXPECT_EQ(gameCalls(), QStringList{"app_GameController(255,255,20,0,0,-40,true,false)"});

  // 0.05 gives 1638 raw. About 0.05×20 = 1 is under the dead zone of 2, so the third number drops
  // to 0.
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0.05);
  ASSERT_TRUE(pumpUntil([&] { return view.steering().gamepad()->left_x < 0.06f; }));
  page.calls.clear();
  view.steering().readGamepad();
  EXPECT_TRUE(page.calls.first().startsWith("app_GameController(255,255,0,0,0,-40,"))
      << page.calls.first().toStdString();

  view.steering().endGame();
  EXPECT_FALSE(view.steering().gameRunning());
  page.calls.clear();
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -1.0);
  // settle still pumps SDL. The unchanged left_x afterwards therefore shows that steering stops
  // taking in pad state after endGame, not only that it stops sending calls.
  settle();  // a while of moving the stick
  EXPECT_EQ(gameCalls(), QStringList());
  EXPECT_LT(view.steering().gamepad()->left_x, 0.06f);  // the state stays as it was
}

// The page's controller panel says whether there is one to steer with: told
// when the game starts and whenever one is attached or pulled out.
TEST_F(GameTest, ThePageHearsWhetherAControllerIsAttached) {
  // Lets device events left over from earlier tests arrive first, so the counts below start clean.
  settle();
  const auto told = [&] { return page.callsStartingWith("showControllerState("); };
  view.steering().beginGame();
  EXPECT_EQ(told(), QStringList{"showControllerState(0)"});
  auto pad = std::make_unique<VirtualPad>("Told Pad");
  // A size of two means exactly one new notice after the one sent at beginGame.
  ASSERT_TRUE(pumpUntil([&] { return told().size() == 2; })) << told().join(' ').toStdString();
  EXPECT_EQ(told().last(), "showControllerState(1)");
  settle();
  EXPECT_EQ(told().size(), 2);  // nothing new, nothing sent
  // Destroying the VirtualPad unplugs it through its destructor.
  pad.reset();
  ASSERT_TRUE(pumpUntil([&] { return told().size() == 3; })) << told().join(' ').toStdString();
  EXPECT_EQ(told().last(), "showControllerState(0)");
  view.steering().endGame();
}

TEST_F(GameTest, ControllersComeAndGoAndPlainJoysticksDriveNothing) {
  auto pad = std::make_unique<VirtualPad>("Late Pad");
  ASSERT_TRUE(
      pumpUntil([] { return GamepadManager::shared().connectedControllers().contains("Late Pad-0"); }));
  // The flight stick's manager key suffix is not fixed by the test, so it is matched by its name
  // prefix.
  VirtualPad stick("Flight Stick", false);
  ASSERT_TRUE(pumpUntil([] {
    for (const QString& key : GamepadManager::shared().connectedControllers())
      if (key.startsWith("Flight Stick-")) return true;
    return false;
  }));
  view.steering().beginGame();
  // Pushes the flight stick's first axis to full. The left_x check below shows that only game
  // controllers feed the steering state.
  stick.rawAxis(0, 32767);
  settle();
  EXPECT_FLOAT_EQ(view.steering().gamepad()->left_x, 0);  // the plain joystick changed nothing

  pad->axis(SDL_CONTROLLER_AXIS_LEFTY, -1.0);  // up
  ASSERT_TRUE(pumpUntil([&] { return view.steering().gamepad()->left_y > 0.99f; }));
  page.calls.clear();
  view.steering().readGamepad();
  // Left stick fully up is -1.0 in SDL, which comes out as -20 in the fourth number.
  EXPECT_EQ(gameCalls(), QStringList{"app_GameController(0,0,0,-20,0,0,false,false)"});

  pad->unplug();
  ASSERT_TRUE(
      pumpUntil([] { return !GamepadManager::shared().connectedControllers().contains("Late Pad-0"); }));
}

// The arrow keys send keyPress codes 1 to 4. Any other key sends nothing and is left unaccepted,
// so it propagates past the view.
TEST_F(GameTest, ArrowKeysAndTheGameSetCallback) {
  struct Case {
    Qt::Key key;
    const char* call;
  } cases[] = {{Qt::Key_Up, "keyPress(1)"},
               {Qt::Key_Down, "keyPress(2)"},
               {Qt::Key_Left, "keyPress(3)"},
               {Qt::Key_Right, "keyPress(4)"},
               {Qt::Key_A, nullptr}};
  for (const auto& c : cases) {
    page.calls.clear();
    QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &press);
    if (c.call) {
      EXPECT_EQ(page.calls, QStringList{c.call});
    } else {
      EXPECT_EQ(page.calls, QStringList());
      EXPECT_FALSE(press.isAccepted());
    }
  }
  page.post("callbackGameSet", "48.1,2.2");
  EXPECT_EQ(view.lastPoint()->latText(), "48.1");
  EXPECT_EQ(view.lastPoint()->lngText(), "2.2");
  // Controllers are read only in game mode: the program does not wake 60 times
  // a second for them otherwise.
  EXPECT_FALSE(GamepadManager::shared().pumping());
  // callbackGameController starts the game and SDL pumping together, and callbackClearTop stops
  // both.
  page.post("callbackGameController", 0);
  EXPECT_TRUE(view.steering().gameRunning());
  EXPECT_TRUE(GamepadManager::shared().pumping());
  page.post("callbackClearTop", 0);
  EXPECT_FALSE(view.steering().gameRunning());
  EXPECT_FALSE(GamepadManager::shared().pumping());
}

// ControllerTestFeed sends to its own page only while active. Unlike readGamepad, a left stick at
// 0.05 arrives as 1 here instead of being zeroed, and the booleans arrive as quoted
// "False"/"True".
TEST_F(GameTest, ControllerTestPageGetsRawValuesWhileActive) {
  RecordingWebPage popup;
  ControllerTestFeed feed(&popup);
  VirtualPad pad("Popup Pad");
  ASSERT_TRUE(
      pumpUntil([] { return GamepadManager::shared().connectedControllers().contains("Popup Pad-0"); }));
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0.05);
  settle();
  EXPECT_EQ(popup.calls, QStringList());  // not showing: nothing

  feed.setActive(true);
  EXPECT_TRUE(GamepadManager::shared().pumping());
  pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -1.0);  // up
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  // Waits for the call that ends with both buttons, since earlier calls may have gone out before
  // the button change was pumped in.
  ASSERT_TRUE(pumpUntil(
      [&] { return popup.calls.size() >= 1 && popup.calls.last().endsWith("\"False\",\"True\")"); }));
  EXPECT_EQ(popup.calls.last(), "app_GameController(0,0,1,-20,0,0,\"False\",\"True\")");
  feed.setActive(false);
  EXPECT_FALSE(GamepadManager::shared().pumping());
  popup.calls.clear();
  pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, 1.0);
  settle();
  EXPECT_EQ(popup.calls, QStringList());
}

}  // namespace
