#pragma once
#include <QString>
#include <QVariant>

// The user defaults ("lang", "AppleLanguages", "lastpoint") and the settings
// fixed at build time. See docs/settings.md for every key and its default.
namespace Settings {

// User defaults, kept in the platform's settings store for organisation and
// application "trovela" (on Linux ~/.config/trovela/trovela.conf).
QVariant value(const QString& key, const QVariant& defaultValue = {});
void setValue(const QString& key, const QVariant& value);
void remove(const QString& key);
void sync();
QString storePath();

// Build-time settings: "TROVELA_SITE_URL", "TROVELA_SOCIAL_URL",
// "TROVELA_VENDOR_API_BASE", "TROVELA_MAP_API_BASE", "TROVELA_MAP_API_KEY",
// "TROVELA_SIGNING_KEY", "TROVELA_TILE_URL", "TROVELA_SUDO", "TROVELA_DRIVER_URL", "TROVELA_DISK_IMAGE_URL",
// "TROVELA_HTTP_TIMEOUT", "TROVELA_IOS_LOCATION_CONNECTION", "TROVELA_MAP_PROVIDER",
// "TROVELA_NOMINATIM_URL", "TROVELA_OSRM_DRIVING_URL", "TROVELA_OSRM_WALKING_URL". An environment variable of
// the same name, when it is set (even to the empty text), replaces the value the program was built with.
// Unknown names give the empty text.
QString config(const char* name);

}  // namespace Settings
