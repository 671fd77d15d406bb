#include "ui/DriverInstaller.h"

#include <QDir>
#include <QFile>

#include "core/DataCenter.h"
#include "core/DeviceModel.h"
#include "core/Localizer.h"
#include "core/Logger.h"
#include "core/MBInfoModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Settings.h"
#include "ios/DeveloperImage.h"
#include "ios/SimulateLocation.h"
#include "net/VersionModel.h"

DriverInstaller::DriverInstaller(QObject* parent) : QObject(parent) {}
DriverInstaller::~DriverInstaller() = default;

void DriverInstaller::checkDriver(const QString& productVersion) {
  const auto device = DataCenter::shared().runDevice();
  if (!device) return;
  const ios::DriverChoice choice = ios::applyDriverChoice(*device, productVersion);
  if (choice.kind == ios::DriverChoice::Kind::Image) {
    version_ = choice.version;
    checkDriverFile();
  } else if (choice.kind == ios::DriverChoice::Kind::Tool) {
    emit needsTool();
  }
}

QString DriverInstaller::getDriverPath() const { return ios::getDriverPath(version_); }

void DriverInstaller::checkDriverFile() {
  // Only the image decides: a folder with the image but no signature goes
  // straight to mounting, which then says what is missing.
  if (QFile::exists(getDriverPath() + QStringLiteral("/") + QLatin1String(ios::kImageFileName))) installDriver();
  else downloadDriver();
}

void DriverInstaller::downloadDriver() {
  path_ = getDriverPath();
  QDir().mkpath(path_);
  fileName_ = QString::fromLatin1(ios::kSignatureFileName);
  downloadFile();
}

void DriverInstaller::downloadFile() {
  const auto& record = DataCenter::shared().versionModel();
  const QString base = record && !record->driver_url.isEmpty() ? record->driver_url : Settings::config("TROVELA_DRIVER_URL");
  download_ = std::make_unique<SaveManager>(base + version_ + QLatin1Char('/') + fileName_);
  download_->setSavePath(path_);
  download_->setDelegate(this);
  download_->Download();
}

void DriverInstaller::downloadingWithData(qint64 written, qint64 expected) {
  if (expected > 0) emit progress(static_cast<double>(written) / static_cast<double>(expected));
}

void DriverInstaller::downloadCompleted(const QString&) {
  if (fileName_ == QLatin1String(ios::kSignatureFileName)) {
    fileName_ = QString::fromLatin1(ios::kImageFileName);
    downloadFile();
    return;
  }
  installDriver();
}

void postWarning(const QString& titleKey, const QString& detail) {
  MBInfoModel message;
  message.type = 2;
  message.showTime = 8;
  message.title = localized(titleKey);
  message.detail = detail;
  NotificationCenter::defaultCenter().post(QString::fromLatin1(notification::kMessage), QVariant::fromValue(message));
}

void postDownloadFailed(const QString& file, const QString& folder) {
  postWarning(QStringLiteral("download_failed"), localized(QStringLiteral("download_failed_detail"))
                                                     .replace(QStringLiteral("{file}"), file)
                                                     .replace(QStringLiteral("{folder}"), QDir::toNativeSeparators(folder)));
}

void DriverInstaller::downloadError() {
  Logger::shared().log(QStringLiteral("Download of %1 into %2 failed.").arg(fileName_, path_));
  postDownloadFailed(fileName_, path_);
  emit downloadFailed(fileName_, path_);
}

void DriverInstaller::installDriver() {
  const auto device = DataCenter::shared().runDevice();
  if (!device) return;
  path_ = getDriverPath();
  const QByteArray udid = device->udid().toUtf8();
  const QByteArray image = (path_ + QStringLiteral("/") + QLatin1String(ios::kImageFileName)).toLocal8Bit();
  const QByteArray signature = (path_ + QStringLiteral("/") + QLatin1String(ios::kSignatureFileName)).toLocal8Bit();
  const bool ok = mountDeveloperImage(udid.constData(), image.constData(), signature.constData(),
                                      device->connectType() == 2 ? kLookupNetwork : kLookupUsbmux);
  if (ok) emit mounted();
  else emit mountFailed();
}
