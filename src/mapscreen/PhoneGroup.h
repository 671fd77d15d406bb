#pragma once
// The other phones the map moves along with its own (the registry's
// runDevice, which the screen's dispatch serves). A phone joins through the
// connection steps its kind needs (given by the program: disk image, tunnel,
// companion app), then gets every position the map sends through a dispatch
// of its own, so a slow or lost phone never holds up the others or the main
// thread. A phone that leaves is marked gone; one that comes back joins
// again and is put at the map's current position. Main thread only.

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/DeviceModel.h"
#include "core/Failure.h"
#include "core/MapPoint.h"
#include "movement/LocationDispatch.h"

class PhoneGroup : public QObject {
  Q_OBJECT
 public:
  enum class State { kConnecting, kReady, kFailed, kGone };
  struct Member {
    // The registry's record while attached; the last one seen once gone.
    DeviceRef device;
    State state = State::kConnecting;
    QString reason;  // why it failed, in the user's language
    // While it takes positions (ready, or failed on a position: the next one
    // may go through).
    std::unique_ptr<LocationDispatch> dispatch;
    bool sentOne = false;  // a position was handed to it since it joined
    int attempt = 0;       // which join an answer belongs to
  };
  // Runs the steps `device` needs before it takes positions and calls `done`
  // on the main thread with the outcome (a failure's detail says why).
  using Joiner = std::function<void(const DeviceRef& device, std::function<void(const Result<void>&)> done)>;

  explicit PhoneGroup(QObject* parent = nullptr);
  ~PhoneGroup() override;

  void setJoiner(Joiner joiner) { joiner_ = std::move(joiner); }
  // The map's current position, given to a phone once it is ready.
  void setCurrentPoint(std::function<std::optional<MapPoint>()> current) { current_ = std::move(current); }

  // The attached phones that could join: not the map's own phone, no member,
  // and not a phone already in the group by another connection.
  std::vector<DeviceRef> candidates() const;
  // Starts joining `device` (connecting, then ready or failed).
  void add(const DeviceRef& device);
  // Runs the join again for a member whose join failed (the user has seen to
  // what stood in the way); anything else is left as it is.
  void retry(const DeviceRef& device);
  // Takes a member out; its connection closes, an Android phone gets its own
  // position back when one was sent to it, an iPhone on iOS 17 or later has
  // its position cleared and its tunnel ended.
  void remove(const DeviceRef& device);
  const std::vector<std::unique_ptr<Member>>& members() const { return members_; }
  const Member* member(const QString& udid) const;

  // The map's own phone `left` has gone: the first ready member that is
  // still attached takes its place (it is taken out of the group and made
  // the registry's runDevice), and `left` becomes a member marked gone, to
  // join again when it comes back. The new phone, or none when no member
  // could take over (nothing changes then).
  DeviceRef takeOver(const DeviceRef& left);

  // Hands `point` to every member that takes positions; returns at once.
  void send(const MapPoint& point);
  // The map closes: each member gets back what the map's own phone of its
  // kind gets (Android its real position), and every connection closes.
  void closeAll();
  // Compares the members with the registry: who left, who came back. Runs
  // every second while there are members; tests call it directly.
  void checkPresence();

  // A member's state as the list shows it, in the user's language.
  static QString stateText(const Member& member);

 signals:
  void changed();

 private:
  std::vector<std::unique_ptr<Member>>::iterator position(const DeviceRef& device);
  Member* find(const DeviceRef& device);
  void join(Member& member);
  void joined(const DeviceRef& device, int attempt, const Result<void>& outcome);
  void sendTo(Member& member, const MapPoint& point);
  // Lets go of a member's connection (and the tool's runs of an iPhone on
  // iOS 17 or later); an Android phone that was sent a position is told to stop.
  void leave(Member& member);

  Joiner joiner_;
  std::function<std::optional<MapPoint>()> current_;
  std::vector<std::unique_ptr<Member>> members_;
  QTimer presence_;
};

// The key a phone is known by in the group: the same phone on USB and on
// Wi-Fi is two records but one phone.
bool samePhone(const DeviceModel& a, const DeviceModel& b);
