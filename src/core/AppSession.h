#pragma once
#include <memory>

struct VersionModel;

// What the running program remembers between its screens: whether closing
// the window asks first (a phone that needs its position cleared was driven),
// and the last answer of the version check. Main thread only.
class AppSession {
 public:
  static AppSession& shared() {
    static AppSession* const instance = new AppSession;  // never destroyed
    return *instance;
  }

  bool showCloseMessage() const { return showCloseMessage_; }
  void setShowCloseMessage(bool v) { showCloseMessage_ = v; }

  const std::shared_ptr<VersionModel>& versionModel() const { return versionModel_; }
  void setVersionModel(std::shared_ptr<VersionModel> v) { versionModel_ = std::move(v); }

 private:
  AppSession() = default;
  bool showCloseMessage_ = false;
  std::shared_ptr<VersionModel> versionModel_;
};
