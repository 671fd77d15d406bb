#pragma once
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// One notice: a name, an optional object (for "Notification_Message" the
// MBInfoModel, for the device watcher the watcher itself) and user info.
struct Notification {
  QString name;
  QVariant object;
  QVariantMap userInfo;
};

// A small notification center. Delivery is synchronous, on the posting thread:
// an observer of a notice posted by a worker thread runs on that worker and
// must move to the main thread itself (runOnMain) before touching the UI.
// Posting is safe from any thread. Observers may be added and removed from
// any thread, also from inside a handler while a notice is being delivered:
// an observer removed during a post is not called any more by that post.
class NotificationCenter {
 public:
  using Token = quint64;
  using Handler = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Observes the notices named `name`. Returns a token for removeObserver (never 0).
  Token addObserver(const QString& name, Handler handler);
  void removeObserver(Token token);

  void post(const Notification& notification);
  void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {}) {
    post(Notification{name, object, userInfo});
  }

 private:
  struct Entry {
    Token token;
    QString name;
    Handler handler;
    std::atomic<bool> active{true};
  };
  std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  Token nextToken_ = 1;
};

// Removes its observer when it goes out of scope; movable, not copyable.
class Observation {
 public:
  Observation() = default;
  Observation(NotificationCenter& center, const QString& name, NotificationCenter::Handler handler)
      : center_(&center), token_(center.addObserver(name, std::move(handler))) {}
  ~Observation() { reset(); }
  Observation(Observation&& other) noexcept : center_(other.center_), token_(other.token_) {
    other.token_ = 0;
  }
  Observation& operator=(Observation&& other) noexcept {
    if (this != &other) {
      reset();
      center_ = other.center_;
      token_ = other.token_;
      other.token_ = 0;
    }
    return *this;
  }
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;

  void reset() {
    if (center_ && token_) center_->removeObserver(token_);
    token_ = 0;
  }
  bool active() const { return token_ != 0; }

 private:
  NotificationCenter* center_ = nullptr;
  NotificationCenter::Token token_ = 0;
};
