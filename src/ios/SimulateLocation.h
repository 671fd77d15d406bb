#pragma once
// The simulated-location client for iPhones before iOS 17. Each call opens its
// own connection to the phone, sends one message and closes everything again.
// Failures are told by the result and one line on standard error
// ("[ERROR]: " and the failure's detail).

#include <cstdint>

#include "core/Failure.h"

class MapPoint;

// Lookup options, the library's own flag values.
inline constexpr uint32_t kLookupUsbmux = 2;   // through the USB multiplexer only
inline constexpr uint32_t kLookupNetwork = 4;  // on the network only

// Failure kinds: kNotConnected (no such phone, or it stopped answering
// mid-message), lockdown's own kind (kNeedsUser while the phone waits for the
// user to trust this computer, kLocked, ...), kMissing (the service is there
// only once the developer disk image is mounted), kCannotStart.
Result<void> simulate_location_set(const char* latitude, const char* longitude, const char* udid,
                                   uint32_t options);
Result<void> simulate_location_stop(const char* udid, uint32_t options);

#include <memory>
#include <string>

namespace ios {

// A kept connection to one phone's simulated-location service: the lockdown
// session and the service start are paid once, then each position is only the
// five sends of the set message, with exactly the bytes simulate_location_set
// sends. When a send fails on a connection that was kept (the phone was
// re-plugged, the service was closed), the link connects again once and sends
// the whole message again. Not thread-safe: its owner uses it from one worker.
//
// With `keep` false every set and stop is simulate_location_set or
// simulate_location_stop, one full connection each (TROVELA_IOS_LOCATION_CONNECTION
// "per-position", for a phone that takes only one message per connection).
class LocationLink {
 public:
  LocationLink(std::string udid, uint32_t options, bool keep = true);
  ~LocationLink();
  LocationLink(const LocationLink&) = delete;
  LocationLink& operator=(const LocationLink&) = delete;

  const std::string& udid() const { return udid_; }
  // Success when the set message went out whole, with the point's texts as
  // they are. Failures are those of simulate_location_set, with the same
  // lines on standard error.
  Result<void> set(const MapPoint& point);
  // Sends the stop message, then closes the connection.
  Result<void> stop();
  // Closes the service connection (the phone keeps its simulated position).
  void close();
  bool isOpen() const { return connection_ != nullptr; }
  // How many service connections this link has opened so far.
  int connections() const { return connections_; }

 private:
  struct Connection;
  Result<void> open(const char* lockdownFailure);
  bool alive() const;

  std::string udid_;
  uint32_t options_;
  bool keep_;
  std::unique_ptr<Connection> connection_;
  int connections_ = 0;
};

}  // namespace ios
