/*
 * Opens and reads one iOS device's lockdown service and runs those reads off the main thread.
 * IosServiceClient::connect opens the device handle under the client's mutex, then hands over to
 * the subclass's connectToClient, which opens the service on that handle; disconnect closes them
 * in reverse order. LockdownClient turns one lockdown value into a QVariant. IosDevice keeps the
 * name and product type under its own mutex and creates its single LockdownClient lazily. The two
 * loads run on the phone's serial queue in the order connect, read, disconnect, and then call
 * their completion on the main thread.
 */
#include "ios/IosDevice.h"

#include <thread>

#include "core/Console.h"
#include "core/MainThread.h"
#include "core/SerialQueue.h"

namespace {

// Log text for an optional error; an absent one reads "(null)".
QString describe(const std::optional<ios::IosError>& error) {
  return error ? error->description() : QStringLiteral("(null)");
}

// A caller may pass no out-pointer, and the error is then dropped.
void setError(IosServiceClient::ErrorOut out, std::optional<ios::IosError> error) {
  if (out) *out = std::move(error);
}

}  // namespace

// ---------------------------------------------------------------- IosServiceClient

IosServiceClient::IosServiceClient(const IosDevice& device) : udid_(device.UDID()), isUSB_(device.isUSB()) {}

IosServiceClient::~IosServiceClient() = default;

bool IosServiceClient::connect(ErrorOut error) {
  std::lock_guard lock(mutex_);
  if (isConnected()) {
    consoleLog(lcIos(),
               QStringLiteral("IosServiceClient.connect: Already connected to a client %1").arg(udid_));
    // An already connected client reports the pairing-failed lockdown error and leaves the
    // existing handles untouched.
    setError(error, ios::errorWithLockdownErrorCode(LOCKDOWN_E_PAIRING_FAILED));
    return false;
  }
  const QByteArray udid = udid_.toUtf8();
  idevice_t raw = nullptr;
  // A USB device is looked up the library's default way (USB only); a network
  // device on the network only.
  idevice_error_t result = isUSB_ ? idevice_new(&raw, udid.constData())
                                  : idevice_new_with_options(&raw, udid.constData(), IDEVICE_LOOKUP_NETWORK);
  // A success code without a handle also counts as failure and is reported as no device, so an
  // error is set on every failing path.
  if (result != IDEVICE_E_SUCCESS || !raw) {
    if (raw) idevice_free(raw);
    auto deviceError =
        ios::errorWithDeviceErrorCode(result != IDEVICE_E_SUCCESS ? result : IDEVICE_E_NO_DEVICE);
    consoleLog(lcIos(), QStringLiteral("IosServiceClient.connect: Unable to create new device %1")
                            .arg(describe(deviceError)));
    setError(error, deviceError);
    return false;
  }
  // The handle must be owned before connectToClient runs, because the service is opened on
  // deviceHandle().
  device_.reset(raw);
  if (!connectToClient(error)) {
    // No service came up: let go of the device handle now instead of keeping
    // it until a later connect would overwrite it.
    device_.reset();
    return false;
  }
  return true;
}

// Runs under the same lock as connect. The service goes first because it was opened on the device
// handle, and the result is true whatever disconnectFromClient reports.
bool IosServiceClient::disconnect(ErrorOut error) {
  std::lock_guard lock(mutex_);
  disconnectFromClient(error);
  device_.reset();
  return true;
}

// ---------------------------------------------------------------- LockdownClient

LockdownClient::~LockdownClient() = default;

// Called by connect under the client's lock with the device handle already open. A success code
// that yields no client is reported as the unknown lockdown error.
bool LockdownClient::connectToClient(ErrorOut error) {
  lockdownd_client_t raw = nullptr;
  lockdownd_error_t result = lockdownd_client_new_with_handshake(deviceHandle(), &raw, "iMobileDevice");
  if (result != LOCKDOWN_E_SUCCESS || !raw) {
    if (raw) lockdownd_client_free(raw);
    auto lockdownError =
        ios::errorWithLockdownErrorCode(result != LOCKDOWN_E_SUCCESS ? result : LOCKDOWN_E_UNKNOWN_ERROR);
    consoleLog(lcIos(), QStringLiteral("LockdownClient.connectToClient: Unable to create new lockdownd "
                                       "client with handshake %1")
                            .arg(describe(lockdownError)));
    setError(error, lockdownError);
    return false;
  }
  lockdown_.reset(raw);
  return true;
}

// Cannot fail: dropping the owner frees the lockdown client, and isConnected turns false.
bool LockdownClient::disconnectFromClient(ErrorOut) {
  lockdown_.reset();
  return true;
}

QVariant LockdownClient::getPropertyForKey(const QString& key) {
  return getPropertyForKey(key, std::nullopt);
}

QVariant LockdownClient::getPropertyForKey(const QString& key, const std::optional<QString>& domain) {
  const QByteArray keyBytes = key.toUtf8();
  // Without a domain, null goes to lockdownd_get_value; domainBytes stays alive in this frame
  // while the call uses its bytes.
  const QByteArray domainBytes = domain ? domain->toUtf8() : QByteArray();
  plist_t raw = nullptr;
  // Only the node counts; the result code says nothing more.
  lockdownd_get_value(lockdown_.get(), domain ? domainBytes.constData() : nullptr, keyBytes.constData(),
                      &raw);
  // Owned from here, so every return below frees the node.
  ios::PlistHandle node(raw);
  if (!node) return {};
  switch (plist_get_node_type(node.get())) {
    case PLIST_STRING: {
      char* text = nullptr;
      plist_get_string_val(node.get(), &text);
      // The string handed out by plist_get_string_val is freed by CString after it has been copied
      // into the QString.
      ios::CString owned(text);
      return owned ? QVariant(QString::fromUtf8(owned.get())) : QVariant();
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node.get(), &value);
      return QVariant(static_cast<qulonglong>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node.get(), &value);
      return QVariant(value);
    }
    // These node types are only logged and give an invalid QVariant, the same result as a missing
    // value.
    case PLIST_BOOLEAN: consoleLog(lcIos(), QStringLiteral("PLIST_BOOLEAN type")); return {};
    case PLIST_ARRAY: consoleLog(lcIos(), QStringLiteral("PLIST_ARRAY type")); return {};
    case PLIST_DICT: consoleLog(lcIos(), QStringLiteral("PLIST_DICT type")); return {};
    case PLIST_DATE: consoleLog(lcIos(), QStringLiteral("PLIST_DATE type")); return {};
    case PLIST_DATA: consoleLog(lcIos(), QStringLiteral("PLIST_DATA type")); return {};
    case PLIST_KEY: consoleLog(lcIos(), QStringLiteral("PLIST_KEY type")); return {};
    case PLIST_UID: consoleLog(lcIos(), QStringLiteral("PLIST_UID type")); return {};
    case PLIST_NONE: consoleLog(lcIos(), QStringLiteral("PLIST_NONE type")); return {};
    default:
      consoleLog(lcIos(), QStringLiteral("Plist type not currently handled nor in the switch?"));
      return {};
  }
}

// ---------------------------------------------------------------- IosDevice

IosDevice::IosDevice(QString udid, bool isUSB) : udid_(std::move(udid)), isUSB_(isUSB) {}

std::optional<QString> IosDevice::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

std::optional<QString> IosDevice::productType() const {
  std::lock_guard lock(mutex_);
  return productType_;
}

// Creation happens under the device mutex, so two loads racing here get the same client. The
// reference stays valid because lockdownClient_ is only ever assigned here, when it is empty.
LockdownClient& IosDevice::lockdownClient() {
  std::lock_guard lock(mutex_);
  if (!lockdownClient_) lockdownClient_ = std::make_unique<LockdownClient>(*this);
  return *lockdownClient_;
}

namespace {
// A load runs on the phone's ordered worker, after that phone's other calls
// (positions, disk image); the device object stays alive through the
// captured reference until the completion has run on the main thread, and
// the worker through the queued function until it has run.
void inBackground(const IosDeviceRef& device, std::function<void()> work) {
  // The task holds a shared pointer to the queue, so the queue lives at least until its own task
  // has run.
  std::shared_ptr<SerialQueue> queue = phoneQueue(device->UDID().toStdString());
  queue->async([queue, work = std::move(work)]() mutable {
    work();
    work = nullptr;  // what it holds goes here, before the worker may let go of itself
  });
}

// Anything but a QString, including the invalid QVariant of a missing value, gives no text; for
// example, an unsigned DeviceName value gives nullopt.
std::optional<QString> asText(const QVariant& value) {
  if (value.typeId() == QMetaType::QString) return value.toString();
  return std::nullopt;
}
}  // namespace

// If connecting fails, the stored name and product type keep their earlier values. If it succeeds,
// both are overwritten, with nullopt where a value is absent or is not text.
void IosDevice::loadBasicProperties(const IosDeviceRef& device, std::function<void()> completion) {
  inBackground(device, [device, completion = std::move(completion)] {
    LockdownClient& client = device->lockdownClient();
    std::optional<ios::IosError> error;
    if (client.connect(&error)) {
      auto name = asText(client.getPropertyForKey(QStringLiteral("DeviceName")));
      auto productType = asText(client.getPropertyForKey(QStringLiteral("ProductType")));
      {
        // Both values are read before the device mutex is taken, so callers of name() and
        // productType() never wait on lockdown.
        std::lock_guard lock(device->mutex_);
        device->name_ = name;
        device->productType_ = productType;
      }
      client.disconnect(&error);
    }
    if (error)
      consoleLog(lcIos(), QStringLiteral("KivoDevice.loadBasicDevicePropertiesWithCompletion error %1")
                              .arg(error->description()));
    // The completion runs whether or not connecting worked; the captured device keeps the object
    // alive until it has run.
    runOnMain([device, completion] {
      if (completion) completion();
    });
  });
}

void IosDevice::loadProperty(const IosDeviceRef& device, const QString& key,
                             const std::optional<QString>& domain, PropertyCompletion completion) {
  inBackground(device, [device, key, domain, completion = std::move(completion)] {
    LockdownClient& client = device->lockdownClient();
    std::optional<ios::IosError> error;
    QVariant value;
    bool connected = client.connect(&error);
    if (connected) {
      value = client.getPropertyForKey(key, domain);
      client.disconnect(&error);
    }
    if (error)
      consoleLog(lcIos(), QStringLiteral("KivoDevice.loadProperty: %1 domain %2 error %3")
                              .arg(key, domain.value_or(QStringLiteral("(null)")), error->description()));
    // An error reaches the completion only when connecting failed. A connected read of a missing
    // key gives an invalid QVariant and no error, as does a value of an unsupported type.
    std::optional<ios::IosError> reported = connected ? std::nullopt : error;
    runOnMain([device, completion, value, reported] {
      if (completion) completion(value, reported);
    });
  });
}
