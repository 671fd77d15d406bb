#pragma once
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/DeviceModel.h"

struct VersionModel;

// What the whole application shares while it runs: the attached phones, the
// phone being driven, two flags, the main window controller, the last version
// answer, and a few stateless services (data folder, machine id, language,
// last location, marketing names of iPhone models).
//
// Threads: the device list, runDevice and the flags belong to the main thread.
// addDevices() may be called from any thread; it performs the merge on the
// main thread.
class DataCenter {
 public:
  static DataCenter& shared();

  // --- device list -------------------------------------------------------
  const std::vector<DeviceRef>& devices() const { return devices_; }
  std::vector<DeviceRef>& mutableDevices() { return devices_; }
  void setDevices(std::vector<DeviceRef> devices) { devices_ = std::move(devices); }

  const DeviceRef& runDevice() const { return runDevice_; }
  void setRunDevice(DeviceRef device) { runDevice_ = std::move(device); }

  bool deviceChanged() const { return deviceChanged_; }
  void setDeviceChanged(bool v) { deviceChanged_ = v; }

  bool showCloseMessage() const { return showCloseMessage_; }
  void setShowCloseMessage(bool v) { showCloseMessage_ = v; }

  const std::shared_ptr<VersionModel>& versionModel() const { return versionModel_; }
  void setVersionModel(std::shared_ptr<VersionModel> v) { versionModel_ = std::move(v); }

  // Merges a freshly read list of one platform (1 iOS, 2 Android) into devices().
  // From the main thread the merge happens before the call returns; from any
  // other thread it is queued to the main thread.
  void addDevices(std::vector<DeviceRef> list, qint64 type);

  // --- services ----------------------------------------------------------
  // The data folder: the generic data location + "trovela", created on first use.
  QString getAppFolderURL();
  // The machine's unique id as an uppercase UUID text; none when unreadable.
  std::optional<QString> getUUID() const;
  std::optional<QString> getToken() const { return getUUID(); }
  // Marketing name of a product type ("iPhone14,5" -> "iPhone 13"), or the argument.
  QString getiOSName(const QString& productType);
  void setLS(const QString& code);
  std::optional<QString> getLS() const;
  // Stored in the settings under "lastpoint". It changes with every position
  // sent, and writing the settings file takes milliseconds (it is replaced and
  // synced to disk): the text is kept here at once, answered from here, and
  // written on a queue of its own ("trovela.settings"), the newest text only.
  void setLastLocation(const QString& latCommaLng);
  QString getLastLocation() const;
  // Waits until the last location set is in the settings. The application
  // object's destructor does this too.
  void flushLastLocation();

 private:
  DataCenter() = default;
  void mergeDevices(const std::vector<DeviceRef>& list, qint64 type);

  std::vector<DeviceRef> devices_;
  DeviceRef runDevice_;
  bool deviceChanged_ = false;
  bool showCloseMessage_ = false;
  std::shared_ptr<VersionModel> versionModel_;
  // The two caches may be filled from worker threads (the log writer asks for
  // the data folder), so they have a lock of their own.
  std::mutex cacheMutex_;
  QHash<QString, QString> iOSTypeDic_;
  std::optional<QString> appFolderURL_;
};
