#pragma once
#include <QString>

#include <optional>

// Where the user's files live and the few values kept for them between runs:
// the interface language, the last location sent, and this machine's id.
namespace userdata {

// The data folder: the generic data location + "trovela", created on first use.
QString dataFolder();
// The machine's unique id as an uppercase UUID text; none when unreadable.
std::optional<QString> machineId();
// The interface language's code ("en", "zh-Hans" ...), stored in the settings
// under "lang" (and "AppleLanguages"); none until one was chosen.
void setLanguage(const QString& code);
std::optional<QString> language();
// Stored in the settings under "lastpoint". It changes with every position
// sent, and writing the settings file takes milliseconds (it is replaced and
// synced to disk): the text is kept here at once, answered from here, and
// written on a queue of its own ("trovela.settings"), the newest text only.
void setLastLocation(const QString& latCommaLng);
QString lastLocation();
// Waits until the last location set is in the settings. The application
// object's destructor does this too.
void flushLastLocation();

}  // namespace userdata
