/*
 * Builds the tool's words for a position and keeps the location process's state under its own
 * lock. A position's claim() chooses drop, write or start; the worker that starts the child
 * reports started() and later ended(). stop() and closeTunnelAfterwards() may come at any point
 * between those calls, and their effect is carried to started() or ended().
 */
#include "tunnel/LocationProcess.h"

#include "core/Process.h"

QStringList locationWords(const MapPoint& point) {
  return {point.latText(), point.lngText()};
}

QByteArray locationLine(const MapPoint& point) {
  return (locationWords(point).join(QLatin1Char(' ')) + QLatin1Char('\n')).toUtf8();
}

QStringList locationArguments(const std::optional<QString>& rsd, const MapPoint& point) {
  QStringList arguments{QStringLiteral("developer"), QStringLiteral("dvt"),
                        QStringLiteral("simulate-location"), QStringLiteral("set")};
  if (rsd) arguments << rsd->split(QLatin1Char(' '));
  // "--" ends the options, so a negative coordinate is not taken as one.
  return arguments << QStringLiteral("--") << locationWords(point);
}

LocationProcess::State LocationProcess::state() const {
  std::lock_guard lock(mutex_);
  if (!process_ && !starting_) return State::None;
  if (process_ && !stopRequested_) return State::Running;
  // Stopping also covers a stop that came before the child existed.
  return stopRequested_ ? State::Stopping : State::Starting;
}

LocationProcess::Claim LocationProcess::claim(std::shared_ptr<StreamedProcess>* running) {
  std::lock_guard lock(mutex_);
  if (process_ && !stopRequested_) {
    *running = process_;
    return Claim::Write;
  }
  if (process_ || starting_) return Claim::Drop;  // starting or stopping
  starting_ = true;
  // Clears a stop left from before, so the new process is not interrupted at once.
  stopRequested_ = false;
  return Claim::Start;
}

bool LocationProcess::started(const std::shared_ptr<StreamedProcess>& child) {
  std::lock_guard lock(mutex_);
  process_ = child;
  starting_ = false;
  return stopRequested_;  // stop() came while it started
}

bool LocationProcess::ended() {
  std::lock_guard lock(mutex_);
  process_.reset();
  starting_ = false;
  stopRequested_ = false;
  const bool closeTunnel = closeTunnelAfter_;
  // Cleared here, so the tunnel is closed only once per request.
  closeTunnelAfter_ = false;
  return closeTunnel;
}

void LocationProcess::stop() {
  std::shared_ptr<StreamedProcess> running;
  {
    std::lock_guard lock(mutex_);
    if (!process_ && !starting_) return;
    running = process_;
    stopRequested_ = true;
  }
  // Interrupted outside the lock; when the process is still starting, started() reports the stop
  // instead.
  if (running) running->interrupt();
}

bool LocationProcess::closeTunnelAfterwards() {
  std::lock_guard lock(mutex_);
  // Without a process, the caller ends the tunnel itself.
  if (!process_ && !starting_) return false;
  closeTunnelAfter_ = true;
  return true;
}
