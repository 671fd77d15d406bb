/*
 * Wraps SDL2 controller input in one shared manager. pump drains SDL's event queue: added and
 * removed devices update connected_, while axis and button events gather controller ids so that
 * postState reads each one's current state once and posts it as a notification. PumpHold objects
 * count the users; the first starts the 16 ms timer that calls pump, and the last stops it. lock_
 * guards connected_ for connectedControllers, while SDL opens and closes happen outside it.
 */
#include "movement/GamepadManager.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "core/Console.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"

namespace {

// Maps SDL's -32768..32767 range to about -1..1; -32768 would give slightly below -1, hence the
// clamp.
float stick(Sint16 v) {
  return std::clamp(static_cast<float>(v) / 32767.0f, -1.0f, 1.0f);
}

}  // namespace

GamepadManager& GamepadManager::shared() {
  static GamepadManager* manager = new GamepadManager();
  return *manager;
}

// For example, name "Pad" and player 1 give the key "Pad-1".
QString GamepadManager::keyForVendorName(const QString& name, long playerIndex) {
  return QStringLiteral("%1-%2").arg(name).arg(playerIndex);
}

GamepadManager::GamepadManager() {
  // SDL must leave SIGINT and SIGTERM to the program.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // On failure sdlReady_ stays false, so pump returns at once and holds never start the timer.
  if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
    consoleLog(
        lcMovement(),
        QStringLiteral("Game controllers are not available: %1").arg(QString::fromUtf8(SDL_GetError())));
    return;
  }
  sdlReady_ = true;
  // Controllers attached before us arrive as device-added events at the first pump.
  pumpTimer_.setInterval(16);
  connect(&pumpTimer_, &QTimer::timeout, this, &GamepadManager::pump);
  pump();
}

GamepadManager::PumpHold::PumpHold() {
  GamepadManager& m = shared();
  // Only the first hold pumps at once and starts the timer; later holds just count. The count
  // moves even without SDL, so the releases stay balanced.
  if (m.holds_++ == 0 && m.sdlReady_) {
    m.pump();
    m.pumpTimer_.start();
  }
}

GamepadManager::PumpHold::~PumpHold() {
  GamepadManager& m = shared();
  // The last release stops the timer; stopping a timer that never ran does nothing.
  if (--m.holds_ == 0) m.pumpTimer_.stop();
}

QStringList GamepadManager::connectedControllers() const {
  std::lock_guard lock(lock_);
  QStringList keys;
  for (const auto& [id, entry] : connected_) keys << entry.key;
  return keys;
}

void GamepadManager::addDevice(int deviceIndex) {
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
  {
    std::lock_guard lock(lock_);
    // A game controller can be announced by both a controller and a joystick added event; this id
    // check keeps a single entry.
    if (connected_.count(id)) return;
  }
  Entry entry;
  if (SDL_IsGameController(deviceIndex)) {
    SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
    // A device that cannot be opened is left unregistered.
    if (!controller) return;
    entry.controller = controller;
    entry.name = QString::fromUtf8(SDL_GameControllerName(controller));
    int player = SDL_GameControllerGetPlayerIndex(controller);
    if (player < 0) {
      // Give it the first free player number, so two equal pads get two keys.
      std::lock_guard lock(lock_);
      player = 0;
      // Tries 0, 1, 2 and so on until no entry has that key; with "Pad-0" taken, player ends at 1.
      // The break skips the loop's increment, so the free number is the one kept.
      for (bool taken = true; taken; ++player) {
        taken = false;
        for (const auto& [otherId, other] : connected_)
          if (other.key == keyForVendorName(entry.name, player)) taken = true;
        if (!taken) break;
      }
      SDL_GameControllerSetPlayerIndex(controller, player);
    }
    entry.key = keyForVendorName(entry.name, player);
  } else {
    // Not a full game controller: registered, never drives the map.
    SDL_Joystick* joystick = SDL_JoystickOpen(deviceIndex);
    if (!joystick) return;
    entry.joystick = joystick;
    entry.name = QString::fromUtf8(SDL_JoystickName(joystick));
    // SDL gives -1 when a joystick has no player index, so such a key ends in "-1".
    entry.key = keyForVendorName(entry.name, SDL_JoystickGetPlayerIndex(joystick));
  }
  consoleLog(lcMovement(), QStringLiteral("✅ Controller connected: %1").arg(entry.name));
  std::lock_guard lock(lock_);
  // The entry goes in only after SDL has opened the device outside the lock.
  connected_[id] = entry;
}

void GamepadManager::removeInstance(qint32 instanceId) {
  Entry entry;
  {
    std::lock_guard lock(lock_);
    auto it = connected_.find(instanceId);
    if (it == connected_.end()) return;
    // Copied out so the SDL handles can be closed after the lock is released.
    entry = it->second;
    connected_.erase(it);
  }
  consoleLog(lcMovement(), QStringLiteral("❌ Controller disconnected: %1").arg(entry.name));
  if (entry.controller) SDL_GameControllerClose(static_cast<SDL_GameController*>(entry.controller));
  if (entry.joystick) SDL_JoystickClose(static_cast<SDL_Joystick*>(entry.joystick));
}

void GamepadManager::postState(qint32 instanceId) {
  SDL_GameController* controller = nullptr;
  {
    std::lock_guard lock(lock_);
    auto it = connected_.find(instanceId);
    // Plain joysticks have no controller handle, so their input posts nothing.
    if (it == connected_.end() || !it->second.controller) return;
    controller = static_cast<SDL_GameController*>(it->second.controller);
  }
  Gamepad state;
  state.button_a = SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_A) != 0;
  state.button_b = SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_B) != 0;
  // Triggers report only 0..32767; max keeps the value within 0..1.
  state.left = std::max(0.0f, stick(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT)));
  state.right =
      std::max(0.0f, stick(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT)));
  state.left_x = stick(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX));
  // SDL's y axes grow downwards; the state has up positive.
  state.left_y = -stick(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
  state.right_x = stick(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX));
  state.right_y = -stick(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY));
  NotificationCenter::defaultCenter().post(QString::fromLatin1(notification::kGamepadInputUpdated),
                                           QVariant::fromValue(state));
}

void GamepadManager::pump() {
  if (!sdlReady_) return;
  SDL_Event event;
  std::vector<qint32> changed;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_CONTROLLERDEVICEADDED:
      case SDL_JOYDEVICEADDED:
        // Added events carry a device index, while the removal and input events carry an instance
        // id.
        addDevice(event.type == SDL_CONTROLLERDEVICEADDED ? event.cdevice.which : event.jdevice.which);
        break;
      case SDL_CONTROLLERDEVICEREMOVED: removeInstance(event.cdevice.which); break;
      case SDL_JOYDEVICEREMOVED: removeInstance(event.jdevice.which); break;
      case SDL_CONTROLLERAXISMOTION:
        if (std::find(changed.begin(), changed.end(), event.caxis.which) == changed.end())
          changed.push_back(event.caxis.which);
        break;
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        if (std::find(changed.begin(), changed.end(), event.cbutton.which) == changed.end())
          changed.push_back(event.cbutton.which);
        break;
      default: break;
    }
  }
  // One notice per controller and pump, with its state after all changes.
  for (qint32 id : changed) postState(id);
}
