/*
 * Feeds the controller test page. setActive(true) takes a pump hold so SDL is read, and subscribes
 * to input notices, each turned into a page call by callText. setActive(false) drops the
 * subscription and then the hold. Turning it on again replaces the observation instead of adding a
 * second one.
 */
#include "movement/ControllerTestFeed.h"

#include "core/Format.h"
#include "core/NotificationNames.h"

QString ControllerTestFeed::callText(const Gamepad& g) {
  // "+ 0" keeps a zero from printing as "-0".
  auto z = [](float v) { return static_cast<double>(v + 0.0f); };
  return cformat("app_GameController(%.0f,%.0f,%.0f,%.0f,%.0f,%.0f,\"%s\",\"%s\")", z(g.left * 255.0f),
                 z(g.right * 255.0f), z(g.left_x * 20.0f), z(g.left_y * -20.0f), z(g.right_x * 20.0f),
                 z(g.right_y * -20.0f), g.button_b ? "True" : "False", g.button_a ? "True" : "False");
}

void ControllerTestFeed::setActive(bool active) {
  active_ = active;
  if (!active) {
    observation_.reset();
    pump_.reset();
    return;
  }
  if (!pump_) pump_.emplace();
  observation_ =
      Observation(NotificationCenter::defaultCenter(),
                  QString::fromLatin1(notification::kGamepadInputUpdated), [this](const Notification& n) {
                    // The QPointer is null once the page is gone, so later notices are dropped.
                    if (page_) page_->runJS(callText(n.object.value<Gamepad>()));
                  });
}
