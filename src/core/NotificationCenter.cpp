#include "core/NotificationCenter.h"

#include <algorithm>

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: worker threads may still post while the process exits.
  static NotificationCenter* const center = new NotificationCenter;
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, Handler handler) {
  auto entry = std::make_shared<Entry>();
  entry->name = name;
  entry->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  entry->token = nextToken_++;
  entries_.push_back(entry);
  return entry->token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [token](const auto& e) { return e->token == token; });
  if (it == entries_.end()) return;
  // A post running right now holds its own reference; the flag stops it from
  // calling this observer after this point.
  (*it)->active = false;
  entries_.erase(it);
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (e->name == notification.name) targets.push_back(e);
    }
  }
  // Handlers run without the lock, so they may post, add or remove freely.
  for (const auto& e : targets) {
    if (e->active) e->handler(notification);
  }
}
