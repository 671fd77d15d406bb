#pragma once
// Steering the position live from the map screen: the page's joystick (a
// heading and a speed, one step a second from the last position), a game
// controller while the page is in game mode (read ten times a second and
// handed to the page), and the arrow keys (handed to the page). Main thread
// only.

#include <QObject>
#include <QTimer>

#include <optional>
#include <vector>

#include "core/NotificationCenter.h"
#include "movement/GamepadManager.h"

class MapView;

class SteeringController : public QObject {
  Q_OBJECT
 public:
  explicit SteeringController(MapView& view);
  ~SteeringController() override;

  // ---- the map joystick ---------------------------------------------------------
  // The page's "heading,speed": a speed above 0 steps on from the last
  // position each second, 0 stops; without a position sent first the page is
  // told to set one.
  void callbackMapMove(const QString& headingAndSpeed);
  // The arrow at the last position, on the page.
  void showLastPoint();
  // One joystick step, as its timer runs it.
  void stepJoystick();
  void stopJoystick();
  bool joystickRunning() const { return joystickTimer_.isActive(); }

  // ---- the game controller --------------------------------------------------------
  void beginGame();
  void endGame();
  // One reading of the controller handed to the page, as its timer runs it.
  void readGamepad();
  bool gameRunning() const { return gameTimer_.isActive(); }
  const std::optional<Gamepad>& gamepad() const { return gamepad_; }
  // A stick's value scaled by `zoom`, 0 inside the dead zone.
  static float getGameValue(float value, int zoom, int deadSize);

  // ---- the arrow keys ---------------------------------------------------------------
  // True when `key` is one of ours and went to the page.
  bool keyPressed(int key);

  // Everything stops (the screen goes).
  void stop();

 private:
  // Tells the page how many controllers there are, when that changed.
  void showControllerState();

  MapView& view_;
  QTimer joystickTimer_;  // one second
  double heading_ = 0;    // radians, clockwise from east
  double speed_ = 0;      // km/h
  QTimer gameTimer_;      // a tenth of a second
  std::optional<Gamepad> gamepad_;
  int shownControllers_ = -1;
  std::vector<Observation> gameObservations_;
  std::optional<GamepadManager::PumpHold> gamePump_;  // controllers read while in game mode
};
