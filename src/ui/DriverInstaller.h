#pragma once
// The wizard's side of the developer disk image: which back end serves the
// phone, whether its image pair is already in the version folder, fetching the
// pair (signature first, then the image) from the download address, and
// mounting it. Main thread; mounting blocks for the upload.

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "net/SaveManager.h"

// A warning in the message overlay (shown 8 seconds) with a localized title.
void postWarning(const QString& titleKey, const QString& detail);
// The warning for a download that failed: the file, and the folder where it
// can be put by hand.
void postDownloadFailed(const QString& file, const QString& folder);

class DriverInstaller : public QObject, public SaveManagerDelegate {
  Q_OBJECT
 public:
  explicit DriverInstaller(QObject* parent = nullptr);
  ~DriverInstaller() override;

  // Chooses the back end for the current device (the shared state's
  // runDevice) from its product version, and starts the matching path.
  void checkDriver(const QString& productVersion);
  QString getDriverPath() const;
  void checkDriverFile();
  void downloadDriver();
  void installDriver();

  const QString& version() const { return version_; }
  const QString& path() const { return path_; }
  const QString& fileName() const { return fileName_; }

  // SaveManagerDelegate
  void downloadingWithData(qint64 written, qint64 expected) override;
  void downloadCompleted(const QString& path) override;
  void downloadError() override;

 signals:
  void progress(double fraction);  // 0 to 1 of the file being fetched
  void mounted();                  // the image is mounted: the map may come
  void mountFailed();              // ask the user to unlock the phone, then retry
  void downloadFailed(const QString& fileName, const QString& folder);
  void needsTool();                // iOS 17 or later: the device-services tool serves it

 private:
  void downloadFile();
  QString version_;
  QString path_;
  QString fileName_;
  std::unique_ptr<SaveManager> download_;
};
