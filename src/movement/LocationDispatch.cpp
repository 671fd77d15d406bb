#include "movement/LocationDispatch.h"

#include <atomic>
#include <cmath>
#include <future>

#include "android/ShellSession.h"
#include "android/Task.h"
#include "core/DeviceRegistry.h"
#include "core/AppSession.h"
#include "core/UserData.h"
#include "core/DeviceKinds.h"
#include "core/DeviceModel.h"
#include "core/FailureRun.h"
#include "core/Format.h"
#include "core/Localizer.h"
#include "core/Logger.h"
#include "core/MainThread.h"
#include "core/NotificationNames.h"
#include "core/SerialQueue.h"
#include "core/Settings.h"
#include "ios/SimulateLocation.h"
#include "core/MapPoint.h"
#include "tunnel/DeviceToolRunner.h"

// What the worker found, for the main thread: `alive` is false once the
// dispatch is gone, so a late result is dropped.
struct LocationDispatch::Outcome {
  std::atomic<bool> alive{true};
  std::atomic<bool> lastSent{false};
  FailureRun failing;
};

namespace {
bool keepConnection() {
  return Settings::keepsIosLocationConnection();
}

// How the location service finds the phone: over the network for a Wi-Fi
// record, through usbmux otherwise; the other back ends take no options.
uint32_t lookupOptions(const DeviceModel& device, devicekind::Backend backend) {
  if (backend != devicekind::Backend::kLocationService) return 0;
  return device.connectType() == DeviceModel::kWiFi ? kLookupNetwork : kLookupUsbmux;
}
}  // namespace

LocationDispatch::LocationDispatch() : LocationDispatch(nullptr) {}

LocationDispatch::LocationDispatch(DeviceRef target)
    : target_(std::move(target)), outcome_(std::make_shared<Outcome>()) {
  // A phone that leaves takes its connection with it: close ours at once
  // rather than at the next position.
  removals_ = Observation(
      NotificationCenter::defaultCenter(), QString::fromLatin1(notification::kDeviceRemoved),
      [this](const Notification& n) {
        const QString udid = n.userInfo.value(QString::fromLatin1(notification::kDeviceKeyUDID)).toString();
        if (phone_ && phone_->udid == udid) close();
      });
}

LocationDispatch::~LocationDispatch() {
  outcome_->alive = false;
  removals_.reset();
  close();
}

QString coordinateText(double value) {
  return numberText(value);
}

DeviceRef LocationDispatch::device() const {
  return target_ ? target_ : DeviceRegistry::shared().runDevice();
}

Task& LocationDispatch::task() {
  if (!task_) task_ = std::make_unique<Task>();
  return *task_;
}

LocationDispatch::Phone& LocationDispatch::phoneFor(const QString& udid, devicekind::Backend backend,
                                                    uint32_t options) {
  if (phone_ && (phone_->udid != udid || phone_->backend != backend || phone_->options != options)) close();
  if (!phone_) {
    Phone phone;
    phone.udid = udid;
    phone.backend = backend;
    phone.options = options;
    phone.queue = phoneQueue(udid.toStdString());
    switch (backend) {
      case devicekind::Backend::kLocationService:
        phone.link = std::make_shared<ios::LocationLink>(udid.toStdString(), options, keepConnection());
        break;
      case devicekind::Backend::kAdb: phone.shell = std::make_shared<android::ShellSession>(udid); break;
      case devicekind::Backend::kDeviceServicesTool: break;  // the tool keeps its own process
    }
    phone_ = std::move(phone);
  }
  return *phone_;
}

void LocationDispatch::close() {
  if (!phone_) return;
  if (phone_->link) phone_->queue->async([link = std::move(phone_->link)] { link->close(); });
  // The shell's adb belongs to the worker: it is ended there, and the last
  // hold on the session goes with that function.
  if (phone_->shell) phone_->queue->async([shell = std::move(phone_->shell)] { shell->close(); });
  // Dropping the last hold on the queue runs what is left and ends its thread.
  phone_.reset();
}

// On the worker. `this` is only used on the main thread, after `alive` said
// that the dispatch still exists (it lives on the main thread and clears
// `alive` there before it goes).
void LocationDispatch::report(LocationDispatch* self, const std::shared_ptr<Outcome>& outcome, bool sent) {
  outcome->lastSent = sent;
  // Told once per run of failures: a march that keeps failing is not one
  // message per position.
  if (sent) {
    outcome->failing.succeeded();
    return;
  }
  if (!outcome->failing.failed()) return;
  runOnMain([self, outcome] {
    if (outcome->alive && self->failureHandler_)
      self->failureHandler_(localized(QStringLiteral("location_phone_refused")));
  });
}

bool LocationDispatch::finish(std::chrono::milliseconds timeout) {
  if (!phone_) return outcome_->lastSent;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  phone_->queue->async([done] { done->set_value(); });
  if (finished.wait_for(timeout) != std::future_status::ready) return false;
  return outcome_->lastSent;
}

void LocationDispatch::stopLocation() {
  const DeviceRef device = this->device();
  const auto backend = device ? devicekind::backendOf(*device) : std::nullopt;
  // The device-services tool's location process is stopped by its runner.
  if (!backend || *backend == devicekind::Backend::kDeviceServicesTool) return;
  Phone& phone = phoneFor(device->udid(), *backend, lookupOptions(*device, *backend));
  switch (*backend) {
    case devicekind::Backend::kLocationService:
      phone.queue->asyncLatest("location", [this, outcome = outcome_, link = phone.link] {
        report(this, outcome, link->stop().ok());
      });
      break;
    case devicekind::Backend::kAdb:
      phone.queue->asyncLatest("location", [serial = device->udid(), shell = phone.shell] {
        Task::runStopLocation(serial, shell.get());
      });
      break;
    case devicekind::Backend::kDeviceServicesTool: break;
  }
}

namespace {
// Hands a result to the main thread for `done`, unless the dispatch is gone.
template <typename Outcome>
void tell(const std::shared_ptr<Outcome>& outcome, const std::function<void(bool)>& done, bool sent) {
  if (!done) return;
  runOnMain([outcome, done, sent] {
    if (outcome->alive) done(sent);
  });
}
}  // namespace

Failure LocationDispatch::refused(const QString& lat, const QString& lng) {
  Logger::shared().log(QStringLiteral("A position that is not a valid coordinate was refused: %1, %2")
                           .arg(lat.left(80), lng.left(80)));
  return Failure{Failure::Kind::kBadInput, localized(QStringLiteral("location_invalid"))};
}

Result<void> LocationDispatch::setLocation(const MapPoint& given, std::function<void(bool)> done) {
  // A copy: the point may be lastPoint(), which is replaced below.
  const MapPoint point = given;
  // Every point read from text was checked when it was read; a computed one
  // is checked here by the same rule.
  if (!MapPoint::validTexts(point.latText(), point.lngText()))
    return refused(point.latText(), point.lngText());
  lastPoint_ = MapPoint::fromTexts(point.latText(), point.lngText());
  userdata::setLastLocation(point.storedText());
  const DeviceRef device = this->device();
  const devicekind::Kind* kind = device ? devicekind::of(*device) : nullptr;
  const Failure noPhone{Failure::Kind::kNotConnected, localized(QStringLiteral("location_no_phone"))};
  if (!kind) return noPhone;
  if (kind->asksBeforeClosing) AppSession::shared().setShowCloseMessage(true);
  const devicekind::Backend backend = *devicekind::backendOf(*device);
  switch (backend) {
    case devicekind::Backend::kDeviceServicesTool:
      DeviceToolRunner::forPhone(device->udid()).setLocation(point);
      if (done) done(true);
      return {};
    case devicekind::Backend::kLocationService: {
      Phone& phone = phoneFor(device->udid(), backend, lookupOptions(*device, backend));
      phone.queue->asyncLatest("location",
                               [this, outcome = outcome_, link = phone.link, point, done = std::move(done)] {
                                 const bool sent = link->set(point).ok();
                                 report(this, outcome, sent);
                                 tell(outcome, done, sent);
                               });
      return {};
    }
    case devicekind::Backend::kAdb: {
      Phone& phone = phoneFor(device->udid(), backend, lookupOptions(*device, backend));
      phone.queue->asyncLatest("location",
                               [outcome = outcome_, serial = device->udid(), shell = phone.shell, point] {
                                 outcome->lastSent = Task::runSetLocation(serial, point, shell.get());
                               });
      // What adb prints does not say whether the phone moved: the position
      // counts as sent once handed over, as it always has.
      if (done) done(true);
      return {};
    }
  }
  return noPhone;
}
