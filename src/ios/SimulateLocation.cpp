#include "ios/SimulateLocation.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "ios/IosHandles.h"

namespace {

constexpr const char* kService = "com.apple.dt.simulatelocation";

// The five parts of a message are each handed to the connection separately,
// as the service on the phone reads them. A short send counts as a failure
// even when the library reports none.
bool sendWhole(service_client_t service, const char* data, uint32_t length) {
  uint32_t sent = 0;
  return service_send(service, data, length, &sent) == SERVICE_E_SUCCESS && sent == length;
}

bool sendU32(service_client_t service, uint32_t value) {
  uint32_t wire = htonl(value);
  return sendWhole(service, reinterpret_cast<const char*>(&wire), sizeof wire);
}

bool fail(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  return false;
}

// Opens device, lockdown, service descriptor and service connection in this
// order. The owners are declared in the same order, so they are released in
// the reverse one: connection, descriptor, lockdown, device.
struct Session {
  ios::DeviceHandle device;
  ios::LockdownHandle lockdown;
  ios::ServiceDescriptor descriptor;
  ios::ServiceHandle service;

  bool open(const char* udid, uint32_t options, const char* lockdownFailure) {
    idevice_t rawDevice = nullptr;
    idevice_error_t deviceResult =
        idevice_new_with_options(&rawDevice, udid, static_cast<idevice_options>(options));
    device.reset(rawDevice);
    if (deviceResult != IDEVICE_E_SUCCESS || !device)
      return fail("[ERROR]: No iOS device with specified udid found.");

    lockdownd_client_t rawLockdown = nullptr;
    lockdownd_error_t lockdownResult =
        lockdownd_client_new_with_handshake(device.get(), &rawLockdown, "devicelocation");
    lockdown.reset(rawLockdown);
    if (lockdownResult != LOCKDOWN_E_SUCCESS || !lockdown) return fail(lockdownFailure);

    lockdownd_service_descriptor_t rawDescriptor = nullptr;
    lockdownd_error_t startResult = lockdownd_start_service(lockdown.get(), kService, &rawDescriptor);
    descriptor.reset(rawDescriptor);
    if (startResult != LOCKDOWN_E_SUCCESS || !descriptor)
      return fail("[ERROR]: Could not start com.apple.dt.simulatelocation!");

    service_client_t rawService = nullptr;
    service_error_t serviceResult = service_client_new(device.get(), descriptor.get(), &rawService);
    service.reset(rawService);
    if (serviceResult != SERVICE_E_SUCCESS || !service)
      return fail("[ERROR]: Could not create service client.");
    return true;
  }
};

}  // namespace

bool simulate_location_set(const char* latitude, const char* longitude, const char* udid,
                           uint32_t options) {
  Session session;
  if (!session.open(udid, options, "[ERROR]: Could not connect to lockdownd.")) return false;
  service_client_t service = session.service.get();

  if (!sendU32(service, 0)) return fail("[ERROR]: Could not send start data to service client.");

  const auto latLength = static_cast<uint32_t>(std::strlen(latitude));
  if (!sendU32(service, latLength) || !sendWhole(service, latitude, latLength))
    return fail("[ERROR]: Could not send lat data to service client.");

  const auto lngLength = static_cast<uint32_t>(std::strlen(longitude));
  if (!sendU32(service, lngLength) || !sendWhole(service, longitude, lngLength))
    return fail("[ERROR]: Could not send lng data to service client.");
  return true;
}

bool simulate_location_stop(const char* udid, uint32_t options) {
  Session session;
  if (!session.open(udid, options, "[ERROR]: Could not connect to lockdownd client.")) return false;
  if (!sendU32(session.service.get(), 1))
    return fail("[ERROR]: Could not send stop data to service client.");
  return true;
}
