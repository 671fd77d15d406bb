#pragma once
#include <QString>

// Where adb is, and whether it could be started the last time we tried.
//
// adb is the resource "Drivers/adb" when the resource folder has one, else
// `adb` on the search path (Debian's package "adb" puts it there).
namespace adb {

enum class Availability {
  Unknown,       // not tried yet
  Ready,         // found and started
  NotInstalled,  // neither the resource nor the search path has it
  CannotStart,   // found, but it could not be started
};

// The adb to run: an absolute path, or the empty text when there is none.
QString program();

// What the last attempt to run adb found. A screen shows availabilityMessage()
// when this is NotInstalled or CannotStart.
Availability availability();
// The text for the user ("adb is not installed", ...), localized; empty when Ready or Unknown.
QString availabilityMessage();

// Records the outcome of one attempt. A change of state writes one line to the
// application log, so a missing adb is reported once, not at every poll.
void reportAvailability(Availability state, const QString& detail);

}  // namespace adb
