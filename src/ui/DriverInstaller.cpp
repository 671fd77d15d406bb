/*
 * Gets a developer disk image pair onto an iPhone and mounts it. checkDriver picks the back end
 * from the product version, then asks the phone on its own serial queue whether an image is
 * already mounted; if not, checkDriverFile looks for both files in the version folder and either
 * mounts them or fetches them. Fetching runs through SaveManager, whose delegate callbacks chain
 * each step: signature, then image, then installDriver. Every worker result comes back through
 * runOnMain carrying the attempt_ it started with and a QPointer, so results from an older attempt
 * or a destroyed installer are dropped. The progress signal's fraction runs from 0 to 0.02 for the
 * signature, to 0.90 for the image, and to 1.0 for the upload.
 */
#include "ui/DriverInstaller.h"

#include <QDir>
#include <QFile>

#include "core/DeviceRegistry.h"
#include "core/AppSession.h"
#include "core/DeviceModel.h"
#include "core/Localizer.h"
#include "core/Logger.h"
#include "core/MBInfoModel.h"
#include "core/MainThread.h"
#include "core/SerialQueue.h"
#include "core/Settings.h"
#include "ios/SimulateLocation.h"
#include "net/VersionModel.h"

namespace {

// How the connecting screen's bar is shared: the small signature, the image,
// then the upload to the phone.
constexpr double kSignatureShare = 0.02;
// What is left after both shares (0.10) belongs to the upload. Halfway through the image the bar
// reads 0.02 + 0.5 × 0.88 = 0.46.
constexpr double kImageShare = 0.88;

// Maps this program's file names to the public collection's names. Any name other than the image's
// maps to the signature's public name.
QString publicFileName(const QString& fileName) {
  return fileName == QLatin1String(ios::kImageFileName) ? QStringLiteral("DeveloperDiskImage.dmg")
                                                        : QStringLiteral("DeveloperDiskImage.dmg.signature");
}

}  // namespace

DriverInstaller::DriverInstaller(QObject* parent) : QObject(parent) {}

// Fetches the phone's queue again on every call and keeps it in work_. The queue stays held until
// the next call replaces it or the installer is destroyed.
SerialQueue& DriverInstaller::workFor(const QByteArray& udid) {
  work_ = phoneQueue(udid.toStdString());
  return *work_;
}

DriverInstaller::~DriverInstaller() {
  // Results still on their way find the QPointer empty.
  work_.reset();
}

// Order of precedence: the version model's driver_url, then Settings::driverUrl, both in this
// program's own layout, then Settings::diskImageUrl in the public layout. When all three are
// empty, base is empty and publicLayout is true.
DriverInstaller::Source DriverInstaller::source() {
  const auto& record = AppSession::shared().versionModel();
  if (record && !record->driver_url.isEmpty()) return {record->driver_url, false};
  const QString own = Settings::driverUrl();
  if (!own.isEmpty()) return {own, false};
  return {Settings::diskImageUrl(), true};
}

QString DriverInstaller::sourceName() {
  const QString base = source().base;
  return base.isEmpty() ? localized(QStringLiteral("image_no_source")) : base;
}

// With base B and version 16.7, the signature's own-layout address is B + "16.7/" + fileName. Its
// public-layout address is B + "DeveloperDiskImages/16.7/DeveloperDiskImage.dmg.signature". An
// empty base gives an empty address.
QString DriverInstaller::fileAddress(const Source& source, const QString& version, const QString& fileName) {
  if (source.base.isEmpty()) return {};
  if (!source.publicLayout) return source.base + version + QLatin1Char('/') + fileName;
  return source.base + QStringLiteral("DeveloperDiskImages/") + version + QLatin1Char('/') +
         publicFileName(fileName);
}

// Any kind not listed here, kRefused and kCannotStart included, gets the generic text with the
// detail in {why}.
QString DriverInstaller::mountFailureText(Failure::Kind kind, const QString& detail) {
  QString key;
  switch (kind) {
    case Failure::Kind::kNeedsUser: key = QStringLiteral("mount_devmode_off"); break;
    case Failure::Kind::kLocked: key = QStringLiteral("mount_locked"); break;
    case Failure::Kind::kNotConnected: key = QStringLiteral("mount_no_device"); break;
    default: key = QStringLiteral("mount_other"); break;
  }
  return localized(key).replace(QStringLiteral("{why}"), detail);
}

DeviceRef DriverInstaller::target() const {
  return device_ ? device_ : DeviceRegistry::shared().runDevice();
}

// A Tool choice only emits needsTool. Any kind other than Tool or Image stops here without a
// signal or a log.
void DriverInstaller::checkDriver(const QString& productVersion) {
  const DeviceRef device = target();
  if (!device) return;
  const ios::DriverChoice choice = ios::applyDriverChoice(*device, productVersion);
  if (choice.kind == ios::DriverChoice::Kind::Tool) {
    emit needsTool();
    return;
  }
  if (choice.kind != ios::DriverChoice::Kind::Image) return;
  version_ = choice.version;
  // Ask the phone first: with an image already mounted nothing needs fetching.
  const int attempt = ++attempt_;
  const QByteArray udid = device->udid().toUtf8();
  // A Wi-Fi record asks the phone over the network; every other connect type goes through usbmux.
  // installDriver chooses the same way.
  const uint32_t options = device->connectType() == DeviceModel::kWiFi ? kLookupNetwork : kLookupUsbmux;
  QPointer<DriverInstaller> self(this);
  workFor(udid).async([self, attempt, udid, options] {
    std::string why;
    const ios::ImageState state = ios::lookupDeveloperImage(udid.constData(), options, &why);
    runOnMain([self, attempt, state, why] {
      // The attempt_ check makes this result stale once a later checkDriver or installDriver has
      // started.
      if (!self || attempt != self->attempt_) return;
      if (state == ios::ImageState::Mounted) {
        Logger::shared().log(QStringLiteral("A developer disk image is already mounted on the phone."));
        emit self->progress(1.0);
        emit self->mounted();
        return;
      }
      // An Unknown answer is logged and then handled like "not mounted": the folder is checked
      // next.
      if (state == ios::ImageState::Unknown)
        Logger::shared().log(QStringLiteral("Could not ask the phone for a mounted image: %1")
                                 .arg(QString::fromStdString(why)));
      self->checkDriverFile();
    });
  });
}

QString DriverInstaller::getDriverPath() const {
  return ios::getDriverPath(version_);
}

void DriverInstaller::checkDriverFile() {
  // Both files are needed: a folder with only one of them is filled again.
  const QString folder = getDriverPath() + QLatin1Char('/');
  if (QFile::exists(folder + QLatin1String(ios::kImageFileName)) &&
      QFile::exists(folder + QLatin1String(ios::kSignatureFileName))) {
    fetchedImage_.clear();  // whatever is there now was not fetched by this try
    installDriver();
  } else {
    downloadDriver();
  }
}

// sourceVersion_ is reset to the phone's version, so a lower minor chosen by an earlier fallback
// does not carry over to this fetch.
void DriverInstaller::downloadDriver() {
  path_ = getDriverPath();
  QDir().mkpath(path_);
  sourceVersion_ = version_;
  fileName_ = QString::fromLatin1(ios::kSignatureFileName);
  downloadFile();
}

void DriverInstaller::downloadFile() {
  const QString address = fileAddress(source(), sourceVersion_, fileName_);
  download_ = std::make_unique<SaveManager>(address);
  download_->setSavePath(path_);
  download_->setFileName(fileName_);
  download_->setDelegate(this);
  download_->Download();
}

// A download that reports no expected size leaves the bar as it is. At 30% of the image the bar
// shows 0.02 + 0.3 × 0.88 = 0.284.
void DriverInstaller::downloadingWithData(qint64 written, qint64 expected) {
  if (expected <= 0) return;
  const double part = static_cast<double>(written) / static_cast<double>(expected);
  if (fileName_ == QLatin1String(ios::kSignatureFileName))
    emit progress(part * kSignatureShare);
  else
    emit progress(kSignatureShare + part * kImageShare);
}

void DriverInstaller::downloadCompleted(const QString&) {
  // The image is fetched with the same sourceVersion_ as the signature, so both files come from
  // one version folder.
  if (fileName_ == QLatin1String(ios::kSignatureFileName)) {
    fileName_ = QString::fromLatin1(ios::kImageFileName);
    downloadFile();
    return;
  }
  // These two fields let pairOrigin name this address later, as long as path_ still points at this
  // folder.
  fetchedImage_ = fileAddress(source(), sourceVersion_, fileName_);
  fetchedFolder_ = path_;
  Logger::shared().log(QStringLiteral("Developer disk image for iOS %1 fetched from %2 (version folder %3).")
                           .arg(version_, source().base, sourceVersion_));
  emit progress(kSignatureShare + kImageShare);
  installDriver();
}

void DriverInstaller::downloadError() {
  const Source from = source();
  // The public collection lacks some minors (16.7.2 is served by 16.7; a 15.8
  // by the nearest lower 15.x): a missing signature tries the next lower minor.
  if (fileName_ == QLatin1String(ios::kSignatureFileName) && download_ && download_->lastStatus() == 404) {
    // Only a two-part version steps down. 16.7 tries 16.6, then 16.5, and so on down to 16.0; a
    // 404 at minor 0, on a three-part version, or on the image itself falls through to the failure
    // below.
    const QStringList parts = sourceVersion_.split(QLatin1Char('.'));
    const int minor = parts.value(1).toInt();
    if (parts.size() == 2 && minor > 0) {
      const QString lower = parts[0] + QLatin1Char('.') + QString::number(minor - 1);
      Logger::shared().log(QStringLiteral("No developer disk image %1 at %2; trying %3.")
                               .arg(sourceVersion_, from.base, lower));
      sourceVersion_ = lower;
      downloadFile();
      return;
    }
  }
  const QString why = download_ ? download_->lastError() : QString();
  Logger::shared().log(QStringLiteral("Download of %1 into %2 failed.").arg(fileName_, path_));
  // The wizard keeps this on its connecting screen (no fading warning).
  emit downloadFailed(fileName_, path_,
                      localized(QStringLiteral("image_download_failed_detail"))
                          .replace(QStringLiteral("{version}"), version_)
                          .replace(QStringLiteral("{source}"), sourceName())
                          .replace(QStringLiteral("{why}"), why)
                          .replace(QStringLiteral("{folder}"), QDir::toNativeSeparators(path_)));
}

// The folder comparison matters because installDriver recomputes path_ from version_. Once path_
// points at another folder, the recorded address no longer describes its files.
QString DriverInstaller::pairOrigin() const {
  if (!fetchedImage_.isEmpty() && fetchedFolder_ == path_)
    return localized(QStringLiteral("mount_origin_downloaded"))
        .replace(QStringLiteral("{address}"), fetchedImage_);
  return localized(QStringLiteral("mount_origin_folder")).replace(QStringLiteral("{source}"), sourceName());
}

// path_ is recomputed here because checkDriverFile can call this directly, without downloadDriver
// having set path_. The paths are converted with toLocal8Bit for the C-string API.
void DriverInstaller::installDriver() {
  const DeviceRef device = target();
  if (!device) return;
  path_ = getDriverPath();
  const QByteArray udid = device->udid().toUtf8();
  const QByteArray image = (path_ + QStringLiteral("/") + QLatin1String(ios::kImageFileName)).toLocal8Bit();
  const QByteArray signature =
      (path_ + QStringLiteral("/") + QLatin1String(ios::kSignatureFileName)).toLocal8Bit();
  const uint32_t options = device->connectType() == DeviceModel::kWiFi ? kLookupNetwork : kLookupUsbmux;
  const int attempt = ++attempt_;
  QPointer<DriverInstaller> self(this);
  workFor(udid).async([self, attempt, udid, image, signature, options] {
    // shown lives on this worker task and is captured by reference by the progress callback.
    int shown = -1;  // whole percent last reported, so the bar is not flooded
    const Result<void> outcome = ios::mountDeveloperImageChecked(
        udid.constData(), image.constData(), signature.constData(), options,
        [self, attempt, &shown](uint64_t done, uint64_t total) {
          if (total == 0) return;
          // With 512 of 2048 bytes done, percent is 25. The bar then shows 0.90 + 0.10 × 25 / 100
          // = 0.925.
          const int percent = static_cast<int>(done * 100 / total);
          if (percent == shown) return;
          shown = percent;
          runOnMain([self, attempt, percent] {
            if (self && attempt == self->attempt_)
              emit self->progress(kSignatureShare + kImageShare +
                                  (1 - kSignatureShare - kImageShare) * percent / 100.0);
          });
        });
    runOnMain([self, attempt, outcome] {
      if (self && attempt == self->attempt_) self->mountOutcome(outcome);
    });
  });
}

// A failure's kind and detail are passed on unchanged through mountFailed. The connection wizard's
// handler decides which text or popup the kind gets.
void DriverInstaller::mountOutcome(const Result<void>& outcome) {
  if (outcome) {
    emit progress(1.0);
    emit mounted();
    return;
  }
  const QString& detail = outcome.failure().detail;
  Logger::shared().log(
      QStringLiteral("The developer disk image in %1 was not mounted: %2").arg(path_, detail));
  emit mountFailed(outcome.failure().kind, detail);
}
