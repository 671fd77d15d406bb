// The connection wizard's steps for iPhones: the phone's version, the
// developer disk image (DriverInstaller), the iOS 17+ tool, the trust popup,
// and what the connecting screen says when a mount fails.

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "core/Console.h"
#include "core/DeviceModel.h"
#include "core/DeviceRegistry.h"
#include "core/Localizer.h"
#include "tunnel/DeviceToolRunner.h"
#include "ui/ConnectionWizard.h"

void ConnectionWizard::checkIosDevice() {
  const DeviceRef record = DeviceRegistry::shared().runDevice();
  device_ = record ? record->iOSDevice() : nullptr;
  if (!device_) return;
  QPointer<ConnectionWizard> self(this);
  IosDevice::loadProperty(device_, QStringLiteral("ProductVersion"), std::nullopt,
                          [self](QVariant value, std::optional<ios::IosError> error) {
                            if (!self) return;
                            if (error) {
                              self->versionUnreadable(*error);
                              self->startCheckTimer();
                              return;
                            }
                            self->stopCheckTimer();
                            self->installer_.checkDriver(value.toString());
                          });
}

void ConnectionWizard::versionUnreadable(const ios::IosError& error) {
  consoleLog(lcUi(), QStringLiteral("---Error: %1").arg(error.message().value_or(QStringLiteral("(null)"))));
  // Lockdown's pending pairing dialog or a host the phone does not know yet.
  if (error.failure.kind == Failure::Kind::kNeedsUser) setType(wizard::kTrust);
}

void ConnectionWizard::connectTool() {
  DeviceToolRunner& runner = DeviceToolRunner::sharedInstance();
  // Only the kernel tunnel runs under sudo; the userspace tunnel asks for nothing.
  if (DeviceToolRunner::kernelTunnel() && !runner.password()) {
    later(100, [this] {
      if (showPassword) showPassword();
    });
    return;
  }
  runner.getDevStatus();
}

namespace {

// What a folder's pair is right now: each file's presence, size and time.
QString pairState(const QString& folder) {
  QString state;
  for (const char* name : {ios::kImageFileName, ios::kSignatureFileName}) {
    const QFileInfo file(folder + QLatin1Char('/') + QLatin1String(name));
    state += file.exists() ? QStringLiteral("%1:%2:%3;")
                                 .arg(QLatin1String(name))
                                 .arg(file.size())
                                 .arg(file.lastModified().toMSecsSinceEpoch())
                           : QStringLiteral("%1:none;").arg(QLatin1String(name));
  }
  return state;
}

}  // namespace

void ConnectionWizard::watchRefusedPair(const QString& folder) {
  // Trying the same files again would only be refused again: "Try again" comes
  // once they were replaced or removed (removed ones are fetched again).
  stopWatchingPair();
  refusedPair_ = pairState(folder);
  pairWatch_ = new QTimer(this);
  pairWatch_->setInterval(1000);
  connect(pairWatch_, &QTimer::timeout, this, [this, folder] {
    if (pairState(folder) == refusedPair_) return;
    stopWatchingPair();
    runJS(QStringLiteral("app_SetRetryEnable(1)"));
  });
  pairWatch_->start();
}

void ConnectionWizard::stopWatchingPair() {
  delete pairWatch_;
  pairWatch_ = nullptr;
}

void ConnectionWizard::mountFailed(Failure::Kind kind, const QString& detail) {
  using Kind = Failure::Kind;
  // The connecting screen says that connecting failed and what stands in the
  // way; a popup that helps is shown once per failure, never by a timer.
  switch (kind) {
    case Kind::kRefused:        // the phone refused the image or its signature
    case Kind::kCannotStart: {  // the pair on this computer cannot be read
      // The whole reason on the screen: which files, which folder, where they
      // came from, what to do.
      const QString folder = installer_.path();
      connectFailed(localized(kind == Kind::kRefused ? QStringLiteral("mount_rejected")
                                                     : QStringLiteral("mount_unreadable"))
                        .replace(QStringLiteral("{why}"), detail)
                        .replace(QStringLiteral("{folder}"), QDir::toNativeSeparators(folder))
                        .replace(QStringLiteral("{origin}"), installer_.pairOrigin())
                        .replace(QStringLiteral("{version}"), installer_.version()),
                    false);
      watchRefusedPair(folder);
      return;
    }
    case Kind::kNeedsUser:  // developer mode is off
      later(100, [this] { showPopup(popup::kDeveloperMode, 960, 660); });
      break;
    case Kind::kLocked: later(100, [this] { showPopup(popup::kUnlock, 600, 640); }); break;
    default: break;
  }
  connectFailed(DriverInstaller::mountFailureText(kind, detail));
}
