#pragma once
// What the device-services tool's helpers share on libimobiledevice: one
// line per write, the runner's texts for lockdown's refusals (from
// devtool/messages.json, see ToolMessages.h), and the lockdown session with a phone.
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "devtool/ToolMessages.h"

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
    case LOCKDOWN_E_PASSWORD_PROTECTED: return toolmessages::kLocked;
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING: return toolmessages::kAwaitingTrust;
    case LOCKDOWN_E_USER_DENIED_PAIRING: return toolmessages::kTrustRefused;
    case LOCKDOWN_E_MUX_ERROR:
    case LOCKDOWN_E_RECEIVE_TIMEOUT:
    case LOCKDOWN_E_SSL_ERROR:
      return std::string(toolmessages::kNotFound) + " (lockdown error " + std::to_string(e) + ")";
    default:
      return std::string(toolmessages::kError) + " lockdown refused the connection (error " +
             std::to_string(e) + ")";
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
      say(stderr, std::string(toolmessages::kNotFound) + ": " + udid);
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
