#include "ios/SimulateLocation.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cstring>

#include "core/MapPoint.h"
#include "ios/DeviceError.h"
#include "ios/DeviceLines.h"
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

using Kind = Failure::Kind;

// The failure, told on standard error as "[ERROR]: " and its words.
Failure fail(Kind kind, const char* words) {
  ios::printDeviceLine("[ERROR]: %s", words);
  return Failure{kind, QString::fromUtf8(words)};
}

constexpr const char* kNoDevice = "No iOS device with specified udid found.";
constexpr const char* kNoService = "Could not start com.apple.dt.simulatelocation!";
constexpr const char* kNoClient = "Could not create service client.";
constexpr const char* kStartNotSent = "Could not send start data to service client.";
constexpr const char* kLatNotSent = "Could not send lat data to service client.";
constexpr const char* kLngNotSent = "Could not send lng data to service client.";
constexpr const char* kStopNotSent = "Could not send stop data to service client.";
// Lockdown's words differ between set and stop.
constexpr const char* kNoLockdownSet = "Could not connect to lockdownd.";
constexpr const char* kNoLockdownStop = "Could not connect to lockdownd client.";

// A lockdown connection that failed: lockdown's own kind (a phone waiting
// for trust, a locked phone...).
Kind lockdownKind(lockdownd_error_t result) {
  const auto error =
      ios::errorWithLockdownErrorCode(result != LOCKDOWN_E_SUCCESS ? result : LOCKDOWN_E_UNKNOWN_ERROR);
  return error ? error->failure.kind : Kind::kFailed;
}

// Opens device, lockdown, service descriptor and service connection in this
// order. The owners are declared in the same order, so they are released in
// the reverse one: connection, descriptor, lockdown, device.
struct Session {
  ios::DeviceHandle device;
  ios::LockdownHandle lockdown;
  ios::ServiceDescriptor descriptor;
  ios::ServiceHandle service;

  Result<void> open(const char* udid, uint32_t options, const char* lockdownFailure) {
    idevice_t rawDevice = nullptr;
    idevice_error_t deviceResult =
        idevice_new_with_options(&rawDevice, udid, static_cast<idevice_options>(options));
    device.reset(rawDevice);
    if (deviceResult != IDEVICE_E_SUCCESS || !device) return fail(Kind::kNotConnected, kNoDevice);

    lockdownd_client_t rawLockdown = nullptr;
    lockdownd_error_t lockdownResult =
        lockdownd_client_new_with_handshake(device.get(), &rawLockdown, "devicelocation");
    lockdown.reset(rawLockdown);
    if (lockdownResult != LOCKDOWN_E_SUCCESS || !lockdown)
      return fail(lockdownKind(lockdownResult), lockdownFailure);

    lockdownd_service_descriptor_t rawDescriptor = nullptr;
    lockdownd_error_t startResult = lockdownd_start_service(lockdown.get(), kService, &rawDescriptor);
    descriptor.reset(rawDescriptor);
    // The service is there once the developer disk image is mounted.
    if (startResult != LOCKDOWN_E_SUCCESS || !descriptor) return fail(Kind::kMissing, kNoService);

    service_client_t rawService = nullptr;
    service_error_t serviceResult = service_client_new(device.get(), descriptor.get(), &rawService);
    service.reset(rawService);
    if (serviceResult != SERVICE_E_SUCCESS || !service) return fail(Kind::kCannotStart, kNoClient);
    return {};
  }
};

}  // namespace

Result<void> simulate_location_set(const char* latitude, const char* longitude, const char* udid,
                                   uint32_t options) {
  Session session;
  if (auto opened = session.open(udid, options, kNoLockdownSet); !opened) return opened;
  service_client_t service = session.service.get();

  if (!sendU32(service, 0)) return fail(Kind::kNotConnected, kStartNotSent);

  const auto latLength = static_cast<uint32_t>(std::strlen(latitude));
  if (!sendU32(service, latLength) || !sendWhole(service, latitude, latLength))
    return fail(Kind::kNotConnected, kLatNotSent);

  const auto lngLength = static_cast<uint32_t>(std::strlen(longitude));
  if (!sendU32(service, lngLength) || !sendWhole(service, longitude, lngLength))
    return fail(Kind::kNotConnected, kLngNotSent);
  return {};
}

Result<void> simulate_location_stop(const char* udid, uint32_t options) {
  Session session;
  if (auto opened = session.open(udid, options, kNoLockdownStop); !opened) return opened;
  if (!sendU32(session.service.get(), 1)) return fail(Kind::kNotConnected, kStopNotSent);
  return {};
}

namespace ios {

namespace {
inline void disconnect(idevice_connection_t connection) {
  idevice_disconnect(connection);
}
using ConnectionHandle = Owned<idevice_connection_t, disconnect>;

bool sendWhole(idevice_connection_t connection, const char* data, uint32_t length) {
  uint32_t sent = 0;
  return idevice_connection_send(connection, data, length, &sent) == IDEVICE_E_SUCCESS && sent == length;
}

bool sendU32(idevice_connection_t connection, uint32_t value) {
  uint32_t wire = htonl(value);
  return sendWhole(connection, reinterpret_cast<const char*>(&wire), sizeof wire);
}
}  // namespace

// The device handle outlives the connection made on it (declared first,
// released last). Lockdown and the service descriptor are only needed to
// start the service, so they are released once it is connected. The
// connection is made from the descriptor's port the way service_client_new
// makes it (TLS only when the descriptor asks for it), so that its socket can
// be asked whether the phone has hung up before a position is sent on it.
struct LocationLink::Connection {
  DeviceHandle device;
  ConnectionHandle connection;
  int fd = -1;
};

LocationLink::LocationLink(std::string udid, uint32_t options, bool keep)
    : udid_(std::move(udid)), options_(options), keep_(keep) {}

LocationLink::~LocationLink() {
  close();
}

void LocationLink::close() {
  connection_.reset();
}

Result<void> LocationLink::open(const char* lockdownFailure) {
  auto made = std::make_unique<Connection>();
  idevice_t rawDevice = nullptr;
  idevice_error_t deviceResult =
      idevice_new_with_options(&rawDevice, udid_.c_str(), static_cast<idevice_options>(options_));
  made->device.reset(rawDevice);
  if (deviceResult != IDEVICE_E_SUCCESS || !made->device) return fail(Kind::kNotConnected, kNoDevice);

  lockdownd_client_t rawLockdown = nullptr;
  lockdownd_error_t lockdownResult =
      lockdownd_client_new_with_handshake(made->device.get(), &rawLockdown, "devicelocation");
  LockdownHandle lockdown(rawLockdown);
  if (lockdownResult != LOCKDOWN_E_SUCCESS || !lockdown)
    return fail(lockdownKind(lockdownResult), lockdownFailure);

  lockdownd_service_descriptor_t rawDescriptor = nullptr;
  lockdownd_error_t startResult = lockdownd_start_service(lockdown.get(), kService, &rawDescriptor);
  ServiceDescriptor descriptor(rawDescriptor);
  if (startResult != LOCKDOWN_E_SUCCESS || !descriptor) return fail(Kind::kMissing, kNoService);

  idevice_connection_t rawConnection = nullptr;
  idevice_error_t connectResult = idevice_connect(made->device.get(), descriptor->port, &rawConnection);
  made->connection.reset(rawConnection);
  if (connectResult != IDEVICE_E_SUCCESS || !made->connection ||
      (descriptor->ssl_enabled &&
       idevice_connection_enable_ssl(made->connection.get()) != IDEVICE_E_SUCCESS) ||
      idevice_connection_get_fd(made->connection.get(), &made->fd) != IDEVICE_E_SUCCESS)
    return fail(Kind::kCannotStart, kNoClient);
  connection_ = std::move(made);
  ++connections_;
  return {};
}

// The service never says anything, so a socket with something to read (or an
// error) is one the phone has closed. Writing to it could still succeed once
// (a network connection only learns of the hang-up from the answer to that
// write), and that position would be lost.
bool LocationLink::alive() const {
  pollfd p{connection_->fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

Result<void> LocationLink::set(const MapPoint& point) {
  const QByteArray lat = point.latText().toUtf8(), lng = point.lngText().toUtf8();
  if (!keep_) return simulate_location_set(lat.constData(), lng.constData(), udid_.c_str(), options_);
  if (connection_ && !alive()) close();
  const bool reused = connection_ != nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!connection_)
      if (auto opened = open(kNoLockdownSet); !opened) return opened;
    idevice_connection_t c = connection_->connection.get();
    const auto latLength = static_cast<uint32_t>(lat.size());
    const auto lngLength = static_cast<uint32_t>(lng.size());
    const char* failure = nullptr;
    if (!sendU32(c, 0))
      failure = kStartNotSent;
    else if (!sendU32(c, latLength) || !sendWhole(c, lat.constData(), latLength))
      failure = kLatNotSent;
    else if (!sendU32(c, lngLength) || !sendWhole(c, lng.constData(), lngLength))
      failure = kLngNotSent;
    if (!failure) return {};
    close();
    // Only a kept connection is worth one more try; a fresh one that fails
    // says the phone itself refuses.
    if (!reused || attempt == 1) return fail(Kind::kNotConnected, failure);
  }
  return Failure{Kind::kNotConnected, QString::fromUtf8(kStartNotSent)};  // not reached: the loop returns
}

Result<void> LocationLink::stop() {
  if (!keep_) return simulate_location_stop(udid_.c_str(), options_);
  if (connection_ && !alive()) close();
  const bool reused = connection_ != nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!connection_)
      if (auto opened = open(kNoLockdownStop); !opened) return opened;
    const bool sent = sendU32(connection_->connection.get(), 1);
    close();
    if (sent) return {};
    if (!reused || attempt == 1) return fail(Kind::kNotConnected, kStopNotSent);
  }
  return Failure{Kind::kNotConnected, QString::fromUtf8(kStopNotSent)};  // not reached: the loop returns
}

}  // namespace ios
