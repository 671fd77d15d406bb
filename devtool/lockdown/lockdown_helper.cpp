// The lockdown side of the device-services tool, on libimobiledevice:
//
//   trovela-devtool-lockdown developer-mode-status UDID   prints "true\n" or "false\n" in one write
//   trovela-devtool-lockdown reveal-developer-mode UDID   shows the developer-mode setting on the phone
//   trovela-devtool-lockdown product-version UDID         prints the iOS version, e.g. "17.5.1\n"
//
// Refusals of the phone are printed on standard error in the words the
// program's tool runner recognises; the exit status is 0 only when the
// command was answered. A phone that stops answering ends the helper after
// kAnswerLimitSeconds with "ERROR Device not found (no answer)".
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/property_list_service.h>
#include <plist/plist.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "Lockdown.h"

namespace {

using devtool::say;
using devtool::Session;

constexpr unsigned kAnswerLimitSeconds = 30;
constexpr const char* kAmfiDomain = "com.apple.security.mac.amfi";
constexpr const char* kDeveloperModeKey = "DeveloperModeStatus";
constexpr const char* kAmfiService = "com.apple.amfi.lockdown";
constexpr uint64_t kRevealAction = 0;  // show the developer-mode switch in Settings

// Made before the alarm is set: the handler only writes it.
std::string alarmText;

void onAlarm(int) {
  ::write(STDERR_FILENO, alarmText.data(), alarmText.size());
  _exit(1);
}

int developerModeStatus(const char* udid) {
  Session s;
  if (!s.open(udid)) return 1;
  plist_t value = nullptr;
  lockdownd_error_t e = lockdownd_get_value(s.client, kAmfiDomain, kDeveloperModeKey, &value);
  if (e != LOCKDOWN_E_SUCCESS || !value || plist_get_node_type(value) != PLIST_BOOLEAN) {
    if (value) plist_free(value);
    say(stderr,
        "ERROR the phone did not tell its developer-mode status (lockdown error " + std::to_string(e) + ")");
    return 1;
  }
  uint8_t on = 0;
  plist_get_bool_val(value, &on);
  plist_free(value);
  say(stdout, on ? "true" : "false");
  return 0;
}

int revealDeveloperMode(const char* udid) {
  Session s;
  if (!s.open(udid)) return 1;
  lockdownd_service_descriptor_t service = nullptr;
  lockdownd_error_t e = lockdownd_start_service(s.client, kAmfiService, &service);
  if (e != LOCKDOWN_E_SUCCESS || !service) {
    // Not an "ERROR": the phone is there, it only would not show the setting.
    say(stderr, "Could not reveal the developer-mode setting: the phone refused " +
                    std::string(kAmfiService) + " (lockdown error " + std::to_string(e) + ")");
    return 1;
  }
  property_list_service_client_t amfi = nullptr;
  property_list_service_error_t pe = property_list_service_client_new(s.device, service, &amfi);
  lockdownd_service_descriptor_free(service);
  if (pe != PROPERTY_LIST_SERVICE_E_SUCCESS) {
    say(stderr, "Could not reveal the developer-mode setting: no connection to " + std::string(kAmfiService));
    return 1;
  }
  plist_t request = plist_new_dict();
  plist_dict_set_item(request, "action", plist_new_uint(kRevealAction));
  pe = property_list_service_send_xml_plist(amfi, request);
  plist_free(request);
  plist_t reply = nullptr;
  if (pe == PROPERTY_LIST_SERVICE_E_SUCCESS)
    pe = property_list_service_receive_plist_with_timeout(amfi, &reply, 10000);
  property_list_service_client_free(amfi);
  int status = 0;
  if (pe != PROPERTY_LIST_SERVICE_E_SUCCESS || !reply) {
    say(stderr, "Could not reveal the developer-mode setting: no answer from the phone");
    status = 1;
  } else if (plist_t error = plist_dict_get_item(reply, "Error")) {
    char* text = nullptr;
    if (plist_get_node_type(error) == PLIST_STRING) plist_get_string_val(error, &text);
    say(stderr, std::string("Could not reveal the developer-mode setting: ") + (text ? text : "refused"));
    free(text);
    status = 1;
  } else if (plist_t success = plist_dict_get_item(reply, "success");
             !success || plist_get_node_type(success) != PLIST_BOOLEAN || !plist_bool_val_is_true(success)) {
    // A phone that did it answers {"success": true}.
    say(stderr, "Could not reveal the developer-mode setting: the phone did not confirm it");
    status = 1;
  } else {
    say(stdout, "The developer-mode setting is shown in Settings > Privacy & Security.");
  }
  if (reply) plist_free(reply);
  return status;
}

int productVersion(const char* udid) {
  Session s;
  if (!s.open(udid)) return 1;
  plist_t value = nullptr;
  lockdownd_get_value(s.client, nullptr, "ProductVersion", &value);
  if (!value || plist_get_node_type(value) != PLIST_STRING) {
    if (value) plist_free(value);
    say(stderr, "ERROR the phone did not tell its iOS version");
    return 1;
  }
  char* text = nullptr;
  plist_get_string_val(value, &text);
  say(stdout, text ? text : "");
  free(text);
  plist_free(value);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || argv[2][0] == '\0') {
    std::fprintf(stderr, "usage: %s developer-mode-status|reveal-developer-mode|product-version UDID\n",
                 argv[0]);
    return 2;
  }
  alarmText = std::string(toolmessages::kNotFound) + " (no answer)\n";
  std::signal(SIGALRM, onAlarm);
  alarm(kAnswerLimitSeconds);
  const std::string command = argv[1];
  if (command == "developer-mode-status") return developerModeStatus(argv[2]);
  if (command == "reveal-developer-mode") return revealDeveloperMode(argv[2]);
  if (command == "product-version") return productVersion(argv[2]);
  std::fprintf(stderr, "ERROR unknown command: %s\n", argv[1]);
  return 2;
}
