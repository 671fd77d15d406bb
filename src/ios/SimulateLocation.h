#pragma once
// The simulated-location client for iPhones before iOS 17. Each call opens its
// own connection to the phone, sends one message and closes everything again.
// Failures are told by the result and one line on standard error.

#include <cstdint>

// Lookup options, the library's own flag values.
inline constexpr uint32_t kLookupUsbmux = 2;   // through the USB multiplexer only
inline constexpr uint32_t kLookupNetwork = 4;  // on the network only

bool simulate_location_set(const char* latitude, const char* longitude, const char* udid,
                           uint32_t options);
bool simulate_location_stop(const char* udid, uint32_t options);
