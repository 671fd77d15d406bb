#include "mapscreen/SteeringController.h"

#include <QStringList>

#include "core/Format.h"
#include "core/Localizer.h"
#include "core/MBInfoModel.h"
#include "core/NotificationNames.h"
#include "mapscreen/MapView.h"
#include "movement/MapHelper.h"

SteeringController::SteeringController(MapView& view) : view_(view) {
  joystickTimer_.setInterval(1000);
  connect(&joystickTimer_, &QTimer::timeout, this, &SteeringController::stepJoystick);
  gameTimer_.setInterval(100);
  connect(&gameTimer_, &QTimer::timeout, this, &SteeringController::readGamepad);
}

SteeringController::~SteeringController() {
  stop();
}

void SteeringController::stop() {
  stopJoystick();
  endGame();
}

// ---------------------------------------------------------------- map joystick

void SteeringController::callbackMapMove(const QString& headingAndSpeed) {
  if (!view_.lastPoint()) {
    view_.runJS(QStringLiteral("setSpeedUI(0)"));
    postWarning(QStringLiteral("message_setloc_first"),
                localized(QStringLiteral("message_setloc_first_info")), 2);
    return;
  }
  const QStringList parts = headingAndSpeed.split(QLatin1Char(','));
  heading_ = parts.value(0).trimmed().toDouble();
  speed_ = parts.value(1).trimmed().toDouble();
  if (speed_ > 0) {
    showLastPoint();
    // A joystick already running keeps the time of its next step.
    if (!joystickTimer_.isActive()) joystickTimer_.start();
  } else {
    stopJoystick();
  }
}

void SteeringController::showLastPoint() {
  const auto& last = view_.lastPoint();
  if (!last) return;
  view_.runJS(QStringLiteral("addArrowPoint(\"%1\",\"%2\")")
                  .arg(jsQuoted(last->latText()), jsQuoted(last->lngText())));
}

void SteeringController::stopJoystick() {
  joystickTimer_.stop();
}

void SteeringController::stepJoystick() {
  if (!view_.lastPoint()) return;
  // The next step is the working position even when it is no position to
  // send (past a pole): the dispatch refuses it, the walk goes on from it.
  const MapPoint next = MapHelper::shared().getNextGps(*view_.lastPoint(), speed_, heading_);
  view_.dispatch().setLastPoint(next);
  view_.setLocation(next);
  showLastPoint();
}

// ---------------------------------------------------------------- game controller

void SteeringController::beginGame() {
  gamepad_ = Gamepad{};
  if (!gamePump_) gamePump_.emplace();
  if (!gameTimer_.isActive()) gameTimer_.start();
  // The page says whether a controller is there to steer with.
  GamepadManager::shared().pump();
  shownControllers_ = -1;
  showControllerState();
  // Called again while on: one more registration, as before; endGame drops all.
  gameObservations_.emplace_back(NotificationCenter::defaultCenter(),
                                 QString::fromLatin1(notification::kGamepadInputUpdated),
                                 [this](const Notification& n) { gamepad_ = n.object.value<Gamepad>(); });
}

void SteeringController::endGame() {
  gameTimer_.stop();
  gameObservations_.clear();
  gamePump_.reset();
}

void SteeringController::showControllerState() {
  const int count = static_cast<int>(GamepadManager::shared().connectedControllers().size());
  if (count == shownControllers_) return;
  shownControllers_ = count;
  view_.runJS(QStringLiteral("showControllerState(%1)").arg(count));
}

float SteeringController::getGameValue(float value, int zoom, int deadSize) {
  const float v = static_cast<float>(zoom) * value;
  if (-static_cast<float>(deadSize) < v && v < static_cast<float>(deadSize)) return 0;
  return v;
}

void SteeringController::readGamepad() {
  const Gamepad g = gamepad_.value_or(Gamepad{});
  const float lt = g.left * 255.0f;
  const float rt = g.right * 255.0f;
  const float lx = getGameValue(g.left_x, 20, 2);
  // Adding 0 turns a negated zero into a plain one, so a stick at rest
  // reads "0" and never "-0".
  const float ly = -getGameValue(g.left_y, 20, 2) + 0.0f;
  const float rx = getGameValue(g.right_x, 40, 3);
  const float ry = -getGameValue(g.right_y, 40, 3) + 0.0f;
  view_.runJS(cformat("app_GameController(%.0f,%.0f,%.0f,%.0f,%.0f,%.0f,%s,%s)", static_cast<double>(lt),
                      static_cast<double>(rt), static_cast<double>(lx), static_cast<double>(ly),
                      static_cast<double>(rx), static_cast<double>(ry), g.button_b ? "true" : "false",
                      g.button_a ? "true" : "false"));
  // A controller attached or pulled out while steering is told at once.
  showControllerState();
}

// ---------------------------------------------------------------- arrow keys

bool SteeringController::keyPressed(int key) {
  const char* code = nullptr;
  switch (key) {
    case Qt::Key_Up: code = "1"; break;
    case Qt::Key_Down: code = "2"; break;
    case Qt::Key_Left: code = "3"; break;
    case Qt::Key_Right: code = "4"; break;
    default: return false;
  }
  view_.runJS(QStringLiteral("keyPress(%1)").arg(QLatin1String(code)));
  return true;
}
