#pragma once
// The wizard's side of the developer disk image: which back end serves the
// phone, whether an image is already mounted on it, whether its image pair is
// already in the version folder, fetching the pair (signature first, then the
// image), and mounting it. Runs on the main thread; asking the phone and the
// upload run on a worker of their own, and their results come back here.

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "core/DeviceModel.h"
#include "core/Failure.h"
#include "core/MBInfoModel.h"
#include "ios/DeveloperImage.h"
#include "net/SaveManager.h"

class SerialQueue;

Q_DECLARE_METATYPE(Failure::Kind)

class DriverInstaller : public QObject, public SaveManagerDelegate {
  Q_OBJECT
 public:
  explicit DriverInstaller(QObject* parent = nullptr);
  ~DriverInstaller() override;

  // Chooses the back end for the device (setDevice's, else the registry's
  // runDevice) from its product version, and starts the matching path.
  void checkDriver(const QString& productVersion);
  // Works on `device` instead of the registry's runDevice (a phone joining
  // the map's group).
  void setDevice(DeviceRef device) { device_ = std::move(device); }
  QString getDriverPath() const;
  void checkDriverFile();
  void downloadDriver();
  void installDriver();

  const QString& version() const { return version_; }
  const QString& path() const { return path_; }
  const QString& fileName() const { return fileName_; }
  // Where the pair in the version folder came from, as a sentence for the
  // user: the address this installer fetched the image from, or that it was
  // in the folder already (and where missing files would be fetched from).
  QString pairOrigin() const;

  // Where the pair is fetched from: the vendor's or TROVELA_DRIVER_URL's base
  // in our own layout, or else the public collection of TROVELA_DISK_IMAGE_URL.
  struct Source {
    QString base;
    bool publicLayout = false;
  };
  static Source source();
  // What a mount that failed for `kind` (not a refused or unreadable pair,
  // whose text names the pair's files) says to the user: developer mode off,
  // the phone locked or gone, or else the phone's or the system's words.
  static QString mountFailureText(Failure::Kind kind, const QString& detail);
  // The source's base as the messages name it, or what says none is set.
  static QString sourceName();
  // The address of one file of the pair for a version folder of the source.
  static QString fileAddress(const Source& source, const QString& version, const QString& fileName);

  // SaveManagerDelegate
  void downloadingWithData(qint64 written, qint64 expected) override;
  void downloadCompleted(const QString& path) override;
  void downloadError() override;

 signals:
  void progress(double fraction);  // 0 to 1 over both files and the upload
  void mounted();                  // an image is mounted: the map may come
  // The mount did not happen: what stands in the way (the kinds of
  // ios::mountDeveloperImageChecked), and the phone's or the system's own words.
  void mountFailed(Failure::Kind kind, const QString& detail);
  // A file of the pair could not be fetched: which, into which folder, and
  // the whole reason as the user reads it (source, error, what to do).
  void downloadFailed(const QString& fileName, const QString& folder, const QString& reason);
  void needsTool();  // iOS 17 or later: the device-services tool serves it

 private:
  DeviceRef target() const;
  void downloadFile();
  void mountOutcome(const Result<void>& outcome);
  DeviceRef device_;
  QString version_;
  QString sourceVersion_;  // the source's folder: the phone's "major.minor" or a lower minor
  QString path_;
  QString fileName_;
  QString fetchedImage_;   // the address the pair's image in path_ came from, when this installer fetched it
  QString fetchedFolder_;  // the folder it was saved into
  std::unique_ptr<SaveManager> download_;
  // The phone's ordered worker (phoneQueue), held while this wizard works
  // with the phone: its look-up, upload and mount run there, in order with
  // that phone's other calls, off the main thread. Declared last: let go of
  // first; as the last holder it finishes what it runs before the rest goes.
  SerialQueue& workFor(const QByteArray& udid);
  std::shared_ptr<SerialQueue> work_;
  int attempt_ = 0;  // a newer check makes older results stale
};
