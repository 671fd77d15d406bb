#pragma once
// Game controllers through SDL2's game-controller API. Controllers already
// attached and those that connect later are registered; every input change of
// a controller with the full game-controller layout is posted as
// "Notification_GamepadInputUpdated" on the main thread, with its state as the
// notification's object. Controllers SDL cannot map to that layout are
// registered but drive nothing.

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <map>
#include <mutex>
#include <vector>

// A controller's state as the map screen keeps it. Triggers 0 to 1; sticks
// −1 to 1 with right and up positive.
struct Gamepad {
  bool button_a = false;
  bool button_b = false;
  float left = 0;
  float right = 0;
  float left_x = 0;
  float left_y = 0;
  float right_x = 0;
  float right_y = 0;
};
Q_DECLARE_METATYPE(Gamepad)

class GamepadManager : public QObject {
  Q_OBJECT
 public:
  // Made on first use, on the main thread (the main view controller makes it
  // when it loads). Never destroyed.
  static GamepadManager& shared();

  static QString keyForVendorName(const QString& name, long playerIndex);
  // Keys of the registered controllers.
  QStringList connectedControllers() const;
  // Reads SDL's events now (the timer does it every 16 ms while held).
  void pump();

  // SDL's events are read every 16 ms only while something needs controllers
  // (the map's game mode, the controller test page): each holds one of these.
  // Otherwise the program does not wake for them; controllers attached or
  // removed meanwhile are registered at the next pump.
  class PumpHold {
   public:
    PumpHold();
    ~PumpHold();
    PumpHold(const PumpHold&) = delete;
    PumpHold& operator=(const PumpHold&) = delete;
  };
  bool pumping() const { return pumpTimer_.isActive(); }

 private:
  GamepadManager();
  struct Entry {
    QString key;
    QString name;
    void* controller = nullptr;  // SDL_GameController*, or null for a plain joystick
    void* joystick = nullptr;    // SDL_Joystick* of a plain joystick
  };
  void addDevice(int deviceIndex);
  void removeInstance(qint32 instanceId);
  void postState(qint32 instanceId);

  mutable std::mutex lock_;            // connectedControllers
  std::map<qint32, Entry> connected_;  // by SDL instance id
  QTimer pumpTimer_;
  int holds_ = 0;
  bool sdlReady_ = false;
};
