#pragma once
#include <QString>

#include <vector>

#include "core/DeviceModel.h"

// Pure parsers of what adb prints on standard output.
namespace adb {

// "List of devices attached" followed by "SERIAL\tSTATE" lines. Each line with
// exactly two tab-separated parts becomes an Android record (type 2, info
// "Android", connectType 1, udid and tag from the parts); the header, empty
// lines and lines with more or fewer parts are skipped. Records are not named.
// adb's own notices ("* daemon not running; starting now ...") go to standard
// error, but older builds printed them on standard output: as they contain no
// tab they are skipped too. A CR before a line's LF is dropped first.
std::vector<DeviceRef> parseDeviceListing(const QString& output);

// A getprop answer as a name: every CR LF pair, then every LF removed.
// (Older adb builds turn the device's LF into CR LF.)
QString propertyValue(const QString& output);

// True when any line of an install's output is exactly "Success" (a CR
// before the line's LF is dropped first).
bool installSucceeded(const QString& output);

// True when "am startservice" was refused because the app is in the
// background, which Android 8+ does for apps not in use: the activity manager
// answers "Error: app is in background uid ..." (on standard error through
// adb's newer shell protocol, on standard output through the older one).
bool serviceStartRefused(const QString& output);

}  // namespace adb
