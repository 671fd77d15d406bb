#include "tunnel/DeviceToolRunner.h"

#include <QCoreApplication>

#include <map>

#include "core/DeviceModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Process.h"
#include "core/Resources.h"
#include "core/Settings.h"

namespace {
// How long endRuns() lets an interrupted run take before it kills the child.
constexpr int kInterruptGraceMs = 5000;
}  // namespace

namespace {
// Each phone's own runner, by phone. Main thread.
std::map<QString, DeviceToolRunner*>& ownRunners() {
  static std::map<QString, DeviceToolRunner*> runners;
  return runners;
}
}  // namespace

DeviceToolRunner& DeviceToolRunner::sharedInstance() {
  // Never destroyed (runs may be asked for up to the very end); its runs end
  // with the application object at the latest, whose destructor calls the
  // routine below before anything the workers use is gone.
  static DeviceToolRunner* const instance = [] {
    qAddPostRoutine([] { endAllRuns(); });
    return new DeviceToolRunner;
  }();
  return *instance;
}

DeviceToolRunner& DeviceToolRunner::forPhone(const QString& udid) {
  DeviceToolRunner& shared = sharedInstance();
  if (shared.udid() == udid) return shared;
  // Never destroyed either: a run may still be under way when the phone leaves.
  DeviceToolRunner*& own = ownRunners()[udid];
  if (!own) {
    own = new DeviceToolRunner;
    own->setUdid(udid);
  }
  return *own;
}

void DeviceToolRunner::endAllRuns() {
  sharedInstance().endRuns();
  for (const auto& [udid, runner] : ownRunners()) runner->endRuns();
}

// ---------------------------------------------------------------- fields

std::optional<QString> DeviceToolRunner::password() const {
  std::lock_guard lock(mutex_);
  return password_;
}
void DeviceToolRunner::setPassword(std::optional<QString> password) {
  std::lock_guard lock(mutex_);
  password_ = std::move(password);
}
QString DeviceToolRunner::udid() const {
  std::lock_guard lock(mutex_);
  return udid_;
}
void DeviceToolRunner::setUdid(const QString& udid) {
  std::lock_guard lock(mutex_);
  udid_ = udid;
}
devicekind::ConnectType DeviceToolRunner::connectType() const {
  std::lock_guard lock(mutex_);
  return connectType_;
}
void DeviceToolRunner::setConnectType(devicekind::ConnectType connectType) {
  std::lock_guard lock(mutex_);
  connectType_ = connectType;
}
std::optional<QString> DeviceToolRunner::rsd() const {
  std::lock_guard lock(mutex_);
  return rsd_;
}
void DeviceToolRunner::setRsd(std::optional<QString> rsd) {
  std::lock_guard lock(mutex_);
  rsd_ = std::move(rsd);
}

DeviceToolRunner::LocationState DeviceToolRunner::locationState() const {
  return location_.state();
}

QString DeviceToolRunner::toolPath() {
  return Resources::path(QStringLiteral("devtool/trovela-devtool"));
}
QString DeviceToolRunner::sudoPath() {
  return Settings::sudoProgram();
}
bool DeviceToolRunner::kernelTunnel() {
  return Settings::value(QString::fromLatin1(iostunnel::kKey)).toString() ==
         QLatin1String(iostunnel::kKernel);
}

void DeviceToolRunner::post(const char* name, const QVariant& object) const {
  NotificationCenter::defaultCenter().post(QString::fromLatin1(name), object,
                                           {{QString::fromLatin1(notification::kDeviceKeyUDID), udid()}});
}

// ---------------------------------------------------------------- operations

void DeviceToolRunner::getDevStatus() {
  const QString device = udid();
  if (device.isEmpty()) {
    // Nothing to ask; close a waiting password prompt, then report.
    post(notification::kPassPassword);
    post(notification::kToolNotFound);
    return;
  }
  const bool asRoot = kernelTunnel();
  inBackground([this, device, asRoot] {
    runForAnswer(
        {QStringLiteral("amfi"), QStringLiteral("developer-mode-status"), QStringLiteral("--udid"), device},
        Expect::DeveloperMode, asRoot);
  });
}

void DeviceToolRunner::showDev() {
  const QString device = udid();
  inBackground([this, device] {
    runCommand(
        {QStringLiteral("amfi"), QStringLiteral("reveal-developer-mode"), QStringLiteral("--udid"), device});
  });
}

void DeviceToolRunner::connectDevice() {
  QStringList arguments{QStringLiteral("remote"), QStringLiteral("start-tunnel"), QStringLiteral("--udid"),
                        udid()};
  const bool kernel = kernelTunnel();
  if (kernel) arguments << QStringLiteral("--kernel");
  if (connectType() == DeviceModel::kWiFi) arguments << QStringLiteral("-t") << QStringLiteral("wifi");
  inBackground([this, arguments, kernel] { runForAnswer(arguments, Expect::Tunnel, kernel); });
}

void DeviceToolRunner::setLocation(const MapPoint& point) {
  {
    // The tunnel went (the user was told): nothing to send through until a new one is up.
    std::lock_guard lock(mutex_);
    if (tunnelLost_) return;
  }
  // The state is judged now, on the caller's thread, so that a position sent
  // right after stopAll is dropped and two quick first positions cannot start
  // two processes.
  std::shared_ptr<StreamedProcess> running;
  switch (location_.claim(&running)) {
    case LocationProcess::Claim::Drop: return;
    case LocationProcess::Claim::Write:
      // Posted to the process's worker, behind the positions sent before.
      running->write(locationLine(point));
      return;
    case LocationProcess::Claim::Start: {
      const QStringList arguments = locationArguments(rsd(), point);
      inBackground([this, arguments] { runLocationProcess(arguments); });
      return;
    }
  }
}

void DeviceToolRunner::stopAll() {
  location_.stop();
}

void DeviceToolRunner::closeTunnel() {
  std::shared_ptr<StreamedProcess> tunnel;
  {
    std::lock_guard lock(mutex_);
    tunnelClosing_ = true;
    tunnel = tunnelTask_;
  }
  // With a location process, the tunnel ends once it has ended (see runLocationProcess).
  if (location_.closeTunnelAfterwards()) return;
  if (tunnel) tunnel->interrupt();
}

void DeviceToolRunner::inBackground(std::function<void()> body) {
  workers_.start(std::move(body));
}

void DeviceToolRunner::endRuns() {
  workers_.endRuns(kInterruptGraceMs);
}

// ---------------------------------------------------------------- parsers

void DeviceToolRunner::outputProcess(const QString& lines) {
  QStringList split = lines.split('\n');
  for (QString& line : split) {
    if (line.endsWith('\r')) line.chop(1);
  }
  actOnOutput(tooloutput::readOutput(split));
}

void DeviceToolRunner::errorProcess(const QString& lines) {
  actOnError(lines);
}

void DeviceToolRunner::actOnOutput(const QList<tooloutput::Found>& answers) {
  for (const tooloutput::Found& found : answers) {
    switch (found.answer) {
      case tooloutput::Answer::DeveloperModeOn: connectDevice(); break;
      case tooloutput::Answer::DeveloperModeOff:
        showDev();
        post(notification::kDevMode);
        break;
      case tooloutput::Answer::Tunnel: {
        std::lock_guard lock(mutex_);
        tunnelLost_ = false;
      }
        setRsd(found.line);
        post(notification::kConnected);
        break;
    }
  }
}

bool DeviceToolRunner::actOnError(const QString& text, bool keepErrors) {
  switch (tooloutput::readError(text)) {
    case tooloutput::Verdict::WrongPassword: post(notification::kErrorPassword); return true;
    case tooloutput::Verdict::PasswordAccepted:
      post(notification::kPassPassword);
      return false;  // the tunnel may still fail to come up
    case tooloutput::Verdict::Locked: post(notification::kUnlock); return true;
    case tooloutput::Verdict::AwaitingTrust:
      showDev();
      post(notification::kDeviceTrust);
      return true;
    case tooloutput::Verdict::NotFound: post(notification::kToolNotFound); return true;
    case tooloutput::Verdict::Error:
      if (keepErrors) return false;
      post(notification::kToolNotFound);
      return true;
    case tooloutput::Verdict::None: return false;
  }
  return false;
}
