/*
 * Holds the user defaults and the build-time settings. User defaults open a fresh QSettings for
 * the user-scope native store on each call. Build-time settings come from a fixed table of names
 * and built-in values; config() lets a set environment variable override an entry. Each getter
 * reads one entry, and some trim, bound or compare it.
 */
#include "core/Settings.h"

#include <QSettings>

#include <cstring>

#include "core/BuildConfig.h"

namespace {
// Each call makes a new object; QSettings writes pending changes back when one is destroyed or
// synced.
QSettings store() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, "trovela", "trovela");
}

struct BuiltIn {
  const char* name;
  const char* value;
};
// config() searches this table linearly. A name missing from it gives the empty text, even when an
// environment variable of that name is set.
constexpr BuiltIn kBuiltIns[] = {
    {"TROVELA_SITE_URL", buildconfig::kSiteUrl},
    {"TROVELA_SOCIAL_URL", buildconfig::kSocialUrl},
    {"TROVELA_VENDOR_API_BASE", buildconfig::kVendorApiBase},
    {"TROVELA_MAP_API_BASE", buildconfig::kMapApiBase},
    {"TROVELA_MAP_API_KEY", buildconfig::kMapApiKey},
    {"TROVELA_SIGNING_KEY", buildconfig::kSigningKey},
    {"TROVELA_TILE_URL", buildconfig::kTileUrl},
    {"TROVELA_SUDO", buildconfig::kSudo},
    {"TROVELA_DRIVER_URL", buildconfig::kDriverUrl},
    {"TROVELA_DISK_IMAGE_URL", buildconfig::kDiskImageUrl},
    {"TROVELA_HTTP_TIMEOUT", buildconfig::kHttpTimeout},
    {"TROVELA_IOS_LOCATION_CONNECTION", buildconfig::kIosLocationConnection},
    {"TROVELA_MAP_PROVIDER", buildconfig::kMapProvider},
    {"TROVELA_NOMINATIM_URL", buildconfig::kNominatimUrl},
    {"TROVELA_OSRM_DRIVING_URL", buildconfig::kOsrmDrivingUrl},
    {"TROVELA_OSRM_WALKING_URL", buildconfig::kOsrmWalkingUrl},
};
}  // namespace

namespace Settings {

QVariant value(const QString& key, const QVariant& defaultValue) {
  return store().value(key, defaultValue);
}

void setValue(const QString& key, const QVariant& value) {
  // The named local is destroyed on return, which writes the change back to the store.
  QSettings s = store();
  s.setValue(key, value);
}

void remove(const QString& key) {
  QSettings s = store();
  s.remove(key);
}

void sync() {
  QSettings s = store();
  s.sync();
}

QString storePath() {
  return store().fileName();
}

QString config(const char* name) {
  for (const auto& b : kBuiltIns) {
    if (std::strcmp(b.name, name) != 0) continue;
    // The environment is consulted only for names in the table; a variable that is set wins even
    // when it is empty.
    if (qEnvironmentVariableIsSet(name)) return qEnvironmentVariable(name);
    return QString::fromUtf8(b.value);
  }
  return {};
}

// ---------------------------------------------------------------- user defaults

std::optional<QString> storedLanguage() {
  const QVariant v = value(QStringLiteral("lang"));
  // An invalid value means the key was never stored; an empty stored text still returns as a
  // value.
  if (!v.isValid()) return std::nullopt;
  return v.toString();
}

void setStoredLanguage(const QString& stored) {
  setValue(QStringLiteral("lang"), stored);
  // The same choice is also kept as a one-element list under a second key.
  setValue(QStringLiteral("AppleLanguages"), QStringList{stored});
  sync();
}

QString lastPoint() {
  const QString stored = value(QStringLiteral("lastpoint")).toString();
  // A missing key turns into a null QString, which is replaced here by the empty text.
  return stored.isNull() ? QString("") : stored;  // the empty text, never none
}

void setLastPoint(const QString& latCommaLng) {
  setValue(QStringLiteral("lastpoint"), latCommaLng);
}

// ---------------------------------------------------------------- built in

QString siteUrl() {
  return config("TROVELA_SITE_URL");
}
QString socialUrl() {
  return config("TROVELA_SOCIAL_URL");
}
QString vendorApiBase() {
  return config("TROVELA_VENDOR_API_BASE");
}
QString mapApiBase() {
  return config("TROVELA_MAP_API_BASE");
}
QString mapApiKey() {
  return config("TROVELA_MAP_API_KEY");
}
QString signingKey() {
  return config("TROVELA_SIGNING_KEY");
}
QString tileUrl() {
  return config("TROVELA_TILE_URL");
}
QString sudoProgram() {
  return config("TROVELA_SUDO");
}
QString driverUrl() {
  return config("TROVELA_DRIVER_URL");
}
QString diskImageUrl() {
  return config("TROVELA_DISK_IMAGE_URL");
}

int httpTimeoutSeconds() {
  bool ok = false;
  // For example, " 45 " trims to 45 and is kept, while "0", "abc" or "7200" each give 30.
  const int seconds = config("TROVELA_HTTP_TIMEOUT").trimmed().toInt(&ok);
  return ok && seconds > 0 && seconds <= 3600 ? seconds : 30;
}

bool keepsIosLocationConnection() {
  // Any other value, the empty text included, keeps the connection.
  return config("TROVELA_IOS_LOCATION_CONNECTION") != QLatin1String("per-position");
}

QString mapProvider() {
  // For example, " Tiles " becomes "tiles", so callers compare against lower-case names.
  return config("TROVELA_MAP_PROVIDER").trimmed().toLower();
}
QString nominatimUrl() {
  return config("TROVELA_NOMINATIM_URL");
}
QString osrmDrivingUrl() {
  return config("TROVELA_OSRM_DRIVING_URL");
}
QString osrmWalkingUrl() {
  return config("TROVELA_OSRM_WALKING_URL");
}

}  // namespace Settings
