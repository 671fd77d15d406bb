#pragma once
// The controller test page's feed: while it is active (the popup shows the
// controller page), every input change goes to the page as raw values, no dead
// zone, with the buttons as quoted "True"/"False".

#include <QPointer>

#include <optional>

#include "core/NotificationCenter.h"
#include "map/WebPage.h"
#include "movement/GamepadManager.h"

class ControllerTestFeed {
 public:
  explicit ControllerTestFeed(WebPage* page) : page_(page) {}
  void setActive(bool active);
  bool active() const { return active_; }
  // The call text for one state.
  static QString callText(const Gamepad& state);

 private:
  QPointer<WebPage> page_;
  bool active_ = false;
  Observation observation_;
  std::optional<GamepadManager::PumpHold> pump_;
};
