#pragma once
// Where every simulated position leaves the program: it is recorded, then sent
// to the current device through the back end that serves it (the location
// client for iPhones before 17, the device-services tool for 17 and later,
// adb for Android). Main thread.

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class Task;

class LocationDispatch {
 public:
  LocationDispatch();
  ~LocationDispatch();
  LocationDispatch(const LocationDispatch&) = delete;
  LocationDispatch& operator=(const LocationDispatch&) = delete;

  // The texts are passed on exactly as given. True when the position went out:
  // sent whole to an iPhone before 17, or handed to the tool's or adb's
  // runner (which work on their own); false without a device or when the
  // location client failed. The map screen does not look at it.
  // Texts that are not plain finite numbers in range (latitude -90..90,
  // longitude -180..180) are refused before anything is recorded or sent:
  // they can come from stored lists, page messages and the command line.
  bool setLocation(const QString& lat, const QString& lng);
  // Why the last setLocation returned false, in the user's language.
  const QString& lastFailure() const { return lastFailure_; }
  // "LAT LNG" to the device-services tool's location process.
  void pySetLocation(const QString& lat, const QString& lng);
  // The screen's adb runner, made on first use.
  Task& task();

  // The last position sent ("lat", "lng" texts), or the joystick's working position.
  const std::optional<QVariantMap>& lastPoint() const { return lastPoint_; }
  void setLastPoint(std::optional<QVariantMap> point) { lastPoint_ = std::move(point); }

 private:
  std::unique_ptr<Task> task_;
  std::optional<QVariantMap> lastPoint_;
  QString lastFailure_;
};

// True when both texts are numbers with nothing around them, finite, and in
// range for a latitude and a longitude.
bool validCoordinates(const QString& lat, const QString& lng);

// A computed coordinate as text: the shortest plain decimal that reads back
// as the same double, in the C locale.
QString coordinateText(double value);
