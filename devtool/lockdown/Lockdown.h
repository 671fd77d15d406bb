#pragma once
// What the device-services tool's helpers share on libimobiledevice: one
// line per write, the runner's texts for lockdown's refusals, and the
// lockdown session with a phone.
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace devtool {

inline constexpr const char* kLabel = "trovela-devtool";

// One write, so a reader that looks at each chunk on its own sees the whole line.
inline void say(FILE* stream, const std::string& line) {
  std::string text = line + "\n";
  ::write(fileno(stream), text.data(), text.size());
}

// The runner's texts for what lockdown refused.
inline std::string refusalText(lockdownd_error_t e) {
  switch (e) {
    case LOCKDOWN_E_PASSWORD_PROTECTED: return "Device is password protected. Please unlock and retry";
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING: return "Waiting user pairing consent";
    case LOCKDOWN_E_USER_DENIED_PAIRING: return "ERROR User refused to trust this computer";
    case LOCKDOWN_E_MUX_ERROR:
    case LOCKDOWN_E_RECEIVE_TIMEOUT:
    case LOCKDOWN_E_SSL_ERROR: return "ERROR Device not found (lockdown error " + std::to_string(e) + ")";
    default: return "ERROR lockdown refused the connection (error " + std::to_string(e) + ")";
  }
}

struct Session {
  idevice_t device = nullptr;
  lockdownd_client_t client = nullptr;
  ~Session() {
    if (client) lockdownd_client_free(client);
    if (device) idevice_free(device);
  }
  // Prints the refusal and returns false when the phone cannot be talked to.
  bool open(const char* udid) {
    if (idevice_new_with_options(
            &device, udid, static_cast<idevice_options>(IDEVICE_LOOKUP_USBMUX | IDEVICE_LOOKUP_NETWORK)) !=
        IDEVICE_E_SUCCESS) {
      device = nullptr;
      say(stderr, std::string("ERROR Device not found: ") + udid);
      return false;
    }
    lockdownd_error_t e = lockdownd_client_new_with_handshake(device, &client, kLabel);
    if (e != LOCKDOWN_E_SUCCESS) {
      client = nullptr;
      say(stderr, refusalText(e));
      return false;
    }
    return true;
  }
};

}  // namespace devtool
