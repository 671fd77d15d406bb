/*
 * Picks the map service at run time. The setting is matched against the provider table below, and
 * an unknown or empty setting falls back on whether a map key is set. The chosen entry's maker
 * builds the service for the owner.
 */
#include "map/MapService.h"

#include "core/Settings.h"
#include "map/BingService.h"
#include "map/OsmService.h"

namespace {

// The providers, by the name the setting uses. A new provider is one
// implementation of MapService and one line here.
struct Provider {
  const char* name;
  std::unique_ptr<MapService> (*make)(WebServiceDelegate* owner, QObject* ownerLifetime);
};
const Provider kProviders[] = {
    {"osm",
     [](WebServiceDelegate* o, QObject* l) -> std::unique_ptr<MapService> {
       return std::make_unique<OsmService>(o, l);
     }},
    {"bing",
     [](WebServiceDelegate* o, QObject* l) -> std::unique_ptr<MapService> {
       return std::make_unique<BingService>(o, l);
     }},
};

}  // namespace

namespace mapservice {

QString provider() {
  const QString chosen = Settings::mapProvider();
  // The setting counts only when it matches a table name exactly, case included.
  for (const Provider& p : kProviders)
    if (chosen == QLatin1String(p.name)) return chosen;
  // An unrecognised or empty setting counts as unset: with no key the choice is "osm", with any
  // key "bing".
  return Settings::mapApiKey().isEmpty() ? QStringLiteral("osm") : QStringLiteral("bing");
}

std::unique_ptr<MapService> create(WebServiceDelegate* owner, QObject* ownerLifetime) {
  // provider() returns either the matched setting or one of the two table names, so this loop
  // finds its maker.
  const QString name = provider();
  for (const Provider& p : kProviders)
    if (name == QLatin1String(p.name)) return p.make(owner, ownerLifetime);
  return kProviders[0].make(owner, ownerLifetime);
}

}  // namespace mapservice
