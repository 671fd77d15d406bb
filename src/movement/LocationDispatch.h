#pragma once
// Where every simulated position leaves the program: it is recorded, then sent
// to the current device through the back end that serves it (the location
// client for iPhones before 17, the device-services tool for 17 and later,
// adb for Android). Main thread.
//
// Positions for an iPhone before 17 and for an Android phone go through that
// phone's ordered worker (phoneQueue): they leave in the order they were
// given, the newest wins when the phone is slower than the positions, and the
// main thread never waits for the phone. An iPhone keeps one service
// connection for all positions (TROVELA_IOS_LOCATION_CONNECTION), closed on
// stop, when the phone leaves (its removal notice) and on close(). An Android
// phone keeps one adb shell for its positions and stops, ended when the phone
// leaves and on close().

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/DeviceKinds.h"
#include "core/DeviceModel.h"
#include "core/Failure.h"
#include "core/NotificationCenter.h"
#include "core/MapPoint.h"

class Task;
class SerialQueue;
namespace ios {
class LocationLink;
}
namespace android {
class ShellSession;
}

class LocationDispatch {
 public:
  // Sends to the registry's current device (DeviceRegistry::runDevice), read
  // anew for every position.
  LocationDispatch();
  // Sends to `target` only, whichever device is current: one dispatch per
  // phone drives several phones at once, each through its own worker.
  explicit LocationDispatch(DeviceRef target);
  // Closes the connection and lets go of the phone's worker (see close()).
  ~LocationDispatch();
  LocationDispatch(const LocationDispatch&) = delete;
  LocationDispatch& operator=(const LocationDispatch&) = delete;

  // The point's texts are passed on exactly as they are. Success when the
  // position was handed to the current device's back end (which works on its
  // own); a failure (kNotConnected) without a device. Whether the phone took
  // it is told later, on the main thread, to the failure handler.
  // A point that is no position (a computed one past a pole) is refused
  // (kBadInput) before anything is recorded or sent.
  // The failure's detail says why, in the user's language.
  // `done`, when given, runs on the main thread once the phone's back end has
  // dealt with the position (true: it went out; an iPhone before 17 that
  // refused it gives false), unless this dispatch is gone by then. It is not
  // called when setLocation fails.
  Result<void> setLocation(const MapPoint& point, std::function<void(bool)> done = {});
  // The refusal of two texts that are no position (from a page message or
  // the command line), logged as setLocation logs it.
  static Failure refused(const QString& lat, const QString& lng);
  // Called on the main thread when a position handed over could not be sent
  // to the phone (iPhones before 17), with the reason in the user's language:
  // once for a run of failures, again only after a position went through.
  // Not called once this dispatch is gone.
  void setFailureHandler(std::function<void(const QString&)> handler) {
    failureHandler_ = std::move(handler);
  }
  // The screen's adb runner, made on first use (installs, opens).
  Task& task();

  // Tells the current phone (iPhone before 17, Android) to give up the
  // simulated position, after the positions handed over before; an iPhone's
  // connection is closed after the stop message.
  void stopLocation();
  // Closes the kept connection or shell after what is queued and lets go of the
  // phone's worker. When nothing else holds the worker (a wizard's disk
  // image work, a property load) it ends here: this waits for what is still
  // queued, at most one position since the newest wins.
  void close();
  // Waits until the phone's worker has done everything handed to it so far, at
  // most `timeout`; true when the last position or stop reached the phone. For
  // short-lived callers (trovelactl).
  bool finish(std::chrono::milliseconds timeout);

  // The last position handed to setLocation that was one (its texts as they
  // came, also when no phone took it), or the joystick's working position
  // set in its place; none until then. A refused point leaves it as it was.
  const std::optional<MapPoint>& lastPoint() const { return lastPoint_; }
  void setLastPoint(std::optional<MapPoint> point) { lastPoint_ = std::move(point); }

 private:
  struct Outcome;
  struct Phone {
    QString udid;
    devicekind::Backend backend = devicekind::Backend::kLocationService;
    uint32_t options = 0;
    std::shared_ptr<SerialQueue> queue;
    std::shared_ptr<ios::LocationLink> link;       // iPhones; used on the worker only
    std::shared_ptr<android::ShellSession> shell;  // Android phones; used on the worker only
  };
  Phone& phoneFor(const QString& udid, devicekind::Backend backend, uint32_t options);
  static void report(LocationDispatch* self, const std::shared_ptr<Outcome>& outcome, bool sent);

  // The device positions go to: the fixed target, else the current device.
  DeviceRef device() const;

  DeviceRef target_;
  std::unique_ptr<Task> task_;
  std::optional<MapPoint> lastPoint_;
  std::optional<Phone> phone_;
  std::shared_ptr<Outcome> outcome_;
  std::function<void(const QString&)> failureHandler_;
  Observation removals_;
};

// A computed coordinate as text: the shortest plain decimal that reads back
// as the same double, in the C locale.
QString coordinateText(double value);
