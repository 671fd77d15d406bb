/*
 * Keeps the extra phones the map moves together with its own. A phone is added as connecting and
 * joins through joiner_, or becomes ready at once when no joiner is set. On success it gets a
 * LocationDispatch of its own, and send hands each position to it. Answers come later and are
 * matched to the member by device and attempt number, so an answer from an earlier join, or one
 * for a member that was removed, is dropped. A one-second timer compares the members with the
 * registry: absent members are marked gone and returning ones join again. takeOver makes a ready
 * member the registry's runDevice.
 */
#include "mapscreen/PhoneGroup.h"

#include <QPointer>

#include <algorithm>

#include "core/DeviceKinds.h"
#include "core/DeviceRegistry.h"
#include "core/Localizer.h"
#include "core/Logger.h"
#include "tunnel/DeviceToolRunner.h"

// Compares type and udid only, so a phone's USB record and its Wi-Fi record count as one phone.
bool samePhone(const DeviceModel& a, const DeviceModel& b) {
  return a.type() == b.type() && a.udid() == b.udid();
}

PhoneGroup::PhoneGroup(QObject* parent) : QObject(parent) {
  // Set here but started only by add and takeOver. It stops when the group is empty or closes.
  presence_.setInterval(1000);
  connect(&presence_, &QTimer::timeout, this, &PhoneGroup::checkPresence);
}

// Each member's dispatch closes its connection as it goes.
PhoneGroup::~PhoneGroup() = default;

std::vector<DeviceRef> PhoneGroup::candidates() const {
  const DeviceRef own = DeviceRegistry::shared().runDevice();
  std::vector<DeviceRef> list;
  for (const DeviceRef& device : DeviceRegistry::shared().devices()) {
    // The map's own phone, the members and a second record of a phone already listed are skipped,
    // so each phone appears once, under the record that comes first in the registry.
    if (own && samePhone(*device, *own)) continue;
    const bool member = std::any_of(members_.begin(), members_.end(),
                                    [&](const auto& m) { return samePhone(*m->device, *device); });
    const bool listed =
        std::any_of(list.begin(), list.end(), [&](const DeviceRef& d) { return samePhone(*d, *device); });
    if (!member && !listed) list.push_back(device);
  }
  return list;
}

const PhoneGroup::Member* PhoneGroup::member(const QString& udid) const {
  for (const auto& m : members_)
    if (m->device->udid() == udid) return m.get();
  return nullptr;
}

std::vector<std::unique_ptr<PhoneGroup::Member>>::iterator PhoneGroup::position(const DeviceRef& device) {
  return std::find_if(members_.begin(), members_.end(),
                      [&](const auto& m) { return samePhone(*m->device, *device); });
}

PhoneGroup::Member* PhoneGroup::find(const DeviceRef& device) {
  const auto it = position(device);
  return it == members_.end() ? nullptr : it->get();
}

void PhoneGroup::add(const DeviceRef& device) {
  // A null device, a phone that is already a member by either record, and the map's own phone are
  // ignored, and no change is emitted.
  if (!device || find(device)) return;
  const DeviceRef own = DeviceRegistry::shared().runDevice();
  if (own && samePhone(*own, *device)) return;
  auto member = std::make_unique<Member>();
  member->device = device;
  // The reference is taken before the pointer moves into members_. The Member lives on the heap,
  // so the reference stays valid when the vector grows.
  Member& added = *member;
  members_.push_back(std::move(member));
  Logger::shared().log(QStringLiteral("Group: %1 joins").arg(device->udid()));
  presence_.start();
  join(added);
}

void PhoneGroup::retry(const DeviceRef& device) {
  Member* m = find(device);
  // Only a member that failed its join is retried. A member that failed on a refused position
  // keeps its dispatch and is left as it is.
  if (m && m->state == State::kFailed && !m->dispatch) join(*m);
}

void PhoneGroup::join(Member& member) {
  member.state = State::kConnecting;
  member.reason.clear();
  member.dispatch.reset();
  member.sentOne = false;
  // Each join gets a new attempt number, which makes answers to earlier joins old.
  const int attempt = ++member.attempt;
  emit changed();
  // Without a joiner, the member becomes ready synchronously, with an empty success.
  if (!joiner_) {
    joined(member.device, attempt, Result<void>{});
    return;
  }
  QPointer<PhoneGroup> self(this);
  // The callback keeps the device and attempt, not the Member, because the member may be erased or
  // replaced before the answer comes; joined looks it up again.
  joiner_(member.device, [self, device = member.device, attempt](const Result<void>& outcome) {
    if (self) self->joined(device, attempt, outcome);
  });
}

void PhoneGroup::joined(const DeviceRef& device, int attempt, const Result<void>& outcome) {
  Member* m = find(device);
  // Taken out, gone, or joining again meanwhile: this answer is old.
  if (!m || m->attempt != attempt || m->state != State::kConnecting) return;
  if (!outcome) {
    m->state = State::kFailed;
    m->reason = outcome.failure().detail;
    Logger::shared().log(QStringLiteral("Group: %1 could not join: %2").arg(device->udid(), m->reason));
    emit changed();
    return;
  }
  m->state = State::kReady;
  // The dispatch is created only on success, and having a dispatch is what makes send pick a
  // member.
  m->dispatch = std::make_unique<LocationDispatch>(m->device);
  Logger::shared().log(QStringLiteral("Group: %1 is ready").arg(device->udid()));
  emit changed();
  // It starts where the others are.
  if (const auto point = current_ ? current_() : std::nullopt) sendTo(*m, *point);
}

void PhoneGroup::send(const MapPoint& point) {
  // Sends to ready members and to those that failed on a position. Members that are connecting,
  // failed their join or are gone have no dispatch.
  for (const auto& m : members_)
    if (m->dispatch) sendTo(*m, point);
}

void PhoneGroup::sendTo(Member& member, const MapPoint& point) {
  QPointer<PhoneGroup> self(this);
  const DeviceRef device = member.device;
  const int attempt = member.attempt;
  member.sentOne = true;
  // The phone's answer comes on the main thread; a refusal marks it failed
  // (it keeps getting positions), the next position through marks it ready.
  const Result<void> handed = member.dispatch->setLocation(point, [self, device, attempt](bool sent) {
    if (!self) return;
    Member* m = self->find(device);
    if (!m || m->attempt != attempt || !m->dispatch) return;
    const State state = sent ? State::kReady : State::kFailed;
    const QString reason = sent ? QString() : localized(QStringLiteral("location_phone_refused"));
    // Emits only when the state or reason changes, so a run of positions that go through does not
    // emit once a second.
    if (m->state == state && m->reason == reason) return;
    m->state = state;
    m->reason = reason;
    emit self->changed();
  });
  // A position that could not be handed over marks the member failed but keeps its dispatch, so
  // the next send tries again. A member that has already failed keeps its first reason.
  if (!handed && member.state != State::kFailed) {
    member.state = State::kFailed;
    member.reason = handed.failure().detail;
    emit changed();
  }
}

void PhoneGroup::leave(Member& member) {
  // An iPhone on iOS 17 or later: its location process ends (which clears
  // its position), then its tunnel; also one still joining.
  if (devicekind::backendOf(*member.device) == devicekind::Backend::kDeviceServicesTool) {
    DeviceToolRunner& tool = DeviceToolRunner::forPhone(member.device->udid());
    tool.stopAll();
    tool.closeTunnel();
  }
  if (!member.dispatch) return;
  const devicekind::Kind* kind = devicekind::of(*member.device);
  // A phone that is gone has no dispatch: one that has is still attached.
  if (kind && kind->stopOnMapClose && member.sentOne) member.dispatch->stopLocation();
  // Closing lets go of the phone's worker after what is queued.
  member.dispatch.reset();
}

void PhoneGroup::remove(const DeviceRef& device) {
  const auto it = position(device);
  if (it == members_.end()) return;
  // The member is left before it is erased, because leave uses its device and dispatch.
  leave(**it);
  Logger::shared().log(QStringLiteral("Group: %1 taken out").arg(device->udid()));
  members_.erase(it);
  if (members_.empty()) presence_.stop();
  emit changed();
}

DeviceRef PhoneGroup::takeOver(const DeviceRef& left) {
  const auto& devices = DeviceRegistry::shared().devices();
  // Takes the first member in join order that is ready and whose exact record is still in the
  // registry: pointer equality, not samePhone.
  const auto next = std::find_if(members_.begin(), members_.end(), [&](const auto& m) {
    return m->state == State::kReady && std::find(devices.begin(), devices.end(), m->device) != devices.end();
  });
  if (next == members_.end()) return nullptr;
  const DeviceRef own = (*next)->device;
  // Its positions go through the map's own dispatch from now on.
  (*next)->dispatch.reset();
  members_.erase(next);
  DeviceRegistry::shared().setRunDevice(own);
  Logger::shared().log(
      QStringLiteral("Group: %1 takes the place of %2").arg(own->udid(), left ? left->udid() : QString()));
  // The phone that left is kept as gone unless it is already a member; checkPresence makes it join
  // again when it comes back.
  if (left && !find(left)) {
    auto member = std::make_unique<Member>();
    member->device = left;
    member->state = State::kGone;
    members_.push_back(std::move(member));
  }
  presence_.start();
  emit changed();
  return own;
}

void PhoneGroup::closeAll() {
  presence_.stop();
  // Unlike remove, every member stays in the list after its connection is let go.
  for (const auto& m : members_) leave(*m);
}

void PhoneGroup::checkPresence() {
  const auto& devices = DeviceRegistry::shared().devices();
  bool any = false;
  for (const auto& m : members_) {
    const auto attached = std::find_if(devices.begin(), devices.end(),
                                       [&](const DeviceRef& d) { return samePhone(*d, *m->device); });
    if (m->state == State::kGone) {
      if (attached == devices.end()) continue;
      // Back: it joins again with the record it came back as.
      Logger::shared().log(QStringLiteral("Group: %1 is back").arg(m->device->udid()));
      m->device = *attached;
      join(*m);
      any = true;
      continue;
    }
    if (attached != devices.end()) {
      // Still here, maybe as a new record (Wi-Fi and USB): keep the one attached.
      if (std::find(devices.begin(), devices.end(), m->device) == devices.end() &&
          m->state != State::kConnecting) {
        m->device = *attached;
        if (m->dispatch) m->dispatch = std::make_unique<LocationDispatch>(m->device);
      }
      continue;
    }
    Logger::shared().log(QStringLiteral("Group: %1 is gone").arg(m->device->udid()));
    // Dropped without leave: nothing is sent to a phone that is not attached.
    m->dispatch.reset();
    m->state = State::kGone;
    m->reason.clear();
    ++m->attempt;  // an answer of a join under way is old now
    any = true;
  }
  // One signal covers the whole pass. Record swaps alone emit none.
  if (any) emit changed();
}

QString PhoneGroup::stateText(const Member& member) {
  switch (member.state) {
    case State::kConnecting: return localized(QStringLiteral("group_connecting"));
    case State::kReady: return localized(QStringLiteral("group_ready"));
    case State::kFailed:
      // {why} is filled with the stored reason.
      return localized(QStringLiteral("group_failed")).replace(QStringLiteral("{why}"), member.reason);
    case State::kGone: return localized(QStringLiteral("group_gone"));
  }
  return {};
}
