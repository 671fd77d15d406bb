#pragma once
// One attached iOS device, and the lockdown client that reads its values.

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ios/DeviceError.h"
#include "ios/IosHandles.h"

class IosDevice;
using IosDeviceRef = std::shared_ptr<IosDevice>;

// The base of the clients of one device service: it opens the device handle;
// a concrete client opens its service on it.
class IosServiceClient {
 public:
  using ErrorOut = std::optional<ios::IosError>*;

  // The client keeps the device's identity, not the device object: the device
  // owns its client, and a strong reference back would keep both alive forever.
  explicit IosServiceClient(const IosDevice& device);
  virtual ~IosServiceClient();
  IosServiceClient(const IosServiceClient&) = delete;
  IosServiceClient& operator=(const IosServiceClient&) = delete;

  // Opens the device handle and then the service. Testing whether the client is
  // connected and opening the handles is one step under the client's lock, so
  // of two overlapping calls exactly one connects; the other fails with the
  // lockdown error -4.
  bool connect(ErrorOut error);
  // Closes the service, then the device handle. Always true.
  bool disconnect(ErrorOut error);

  virtual bool isConnected() = 0;
  virtual bool connectToClient(ErrorOut error) = 0;
  virtual bool disconnectFromClient(ErrorOut error) = 0;

  const QString& udid() const { return udid_; }
  bool isUSB() const { return isUSB_; }

 protected:
  idevice_t deviceHandle() const { return device_.get(); }

 private:
  QString udid_;
  bool isUSB_;
  std::mutex mutex_;
  ios::DeviceHandle device_;
};

class LockdownClient : public IosServiceClient {
 public:
  using IosServiceClient::IosServiceClient;
  ~LockdownClient() override;

  bool isConnected() override { return lockdown_ != nullptr; }
  bool connectToClient(ErrorOut error) override;
  bool disconnectFromClient(ErrorOut error) override;

  // One lockdown value (text, unsigned integer or real), or an invalid QVariant
  // when there is none or its type is not one of those. Reads without the
  // client's lock: only the load that connected the client reads through it.
  QVariant getPropertyForKey(const QString& key);
  QVariant getPropertyForKey(const QString& key, const std::optional<QString>& domain);

 private:
  ios::LockdownHandle lockdown_;
};

class IosDevice {
 public:
  IosDevice(QString udid, bool isUSB);
  static IosDeviceRef create(const QString& udid, bool isUSB) {
    return std::make_shared<IosDevice>(udid, isUSB);
  }
  IosDevice(const IosDevice&) = delete;
  IosDevice& operator=(const IosDevice&) = delete;

  const QString& UDID() const { return udid_; }
  bool isUSB() const { return isUSB_; }
  std::optional<QString> name() const;
  std::optional<QString> productType() const;

  // Created on first use and kept for the device object's life.
  LockdownClient& lockdownClient();

  // Fill name and product type in the background, then call `completion` on the
  // main thread. The device object is kept alive until the completion ran.
  static void loadBasicProperties(const IosDeviceRef& device, std::function<void()> completion);
  // Read one lockdown value in the background; `completion` gets (value, error)
  // on the main thread. The error is set only when connecting failed.
  using PropertyCompletion = std::function<void(QVariant, std::optional<ios::IosError>)>;
  static void loadProperty(const IosDeviceRef& device, const QString& key,
                           const std::optional<QString>& domain, PropertyCompletion completion);

 private:
  const QString udid_;
  const bool isUSB_;
  mutable std::mutex mutex_;  // name, productType, client creation
  std::optional<QString> name_;
  std::optional<QString> productType_;
  std::unique_ptr<LockdownClient> lockdownClient_;
};
