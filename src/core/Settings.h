#pragma once
#include <QString>
#include <QVariant>

#include <optional>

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

// One getter for each setting the program reads; the key and the default of
// each are in Settings.cpp, next to its getter (docs/settings.md says what
// each does).

// User defaults.
std::optional<QString> storedLanguage();        // "lang"; none when never chosen
void setStoredLanguage(const QString& stored);  // "lang" and "AppleLanguages", written at once
QString lastPoint();                            // "lastpoint"; the empty text when missing
void setLastPoint(const QString& latCommaLng);  // "lastpoint"
// ("iosTunnel" is the tunnel's own: DeviceToolRunner::kernelTunnel().)

// Built-in settings (config() above).
QString siteUrl();                  // TROVELA_SITE_URL
QString socialUrl();                // TROVELA_SOCIAL_URL
QString vendorApiBase();            // TROVELA_VENDOR_API_BASE
QString mapApiBase();               // TROVELA_MAP_API_BASE
QString mapApiKey();                // TROVELA_MAP_API_KEY
QString signingKey();               // TROVELA_SIGNING_KEY
QString tileUrl();                  // TROVELA_TILE_URL
QString sudoProgram();              // TROVELA_SUDO
QString driverUrl();                // TROVELA_DRIVER_URL
QString diskImageUrl();             // TROVELA_DISK_IMAGE_URL
int httpTimeoutSeconds();           // TROVELA_HTTP_TIMEOUT: 1 to 3600, else 30
bool keepsIosLocationConnection();  // TROVELA_IOS_LOCATION_CONNECTION is not "per-position"
QString mapProvider();              // TROVELA_MAP_PROVIDER, trimmed, lower case
QString nominatimUrl();             // TROVELA_NOMINATIM_URL
QString osrmDrivingUrl();           // TROVELA_OSRM_DRIVING_URL
QString osrmWalkingUrl();           // TROVELA_OSRM_WALKING_URL

}  // namespace Settings
