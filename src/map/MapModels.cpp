/*
 * Builds the query strings for address search and routes, and turns the map service's answers into
 * plain models. The answer parsers read only the first resource set and give empty or zero values
 * for any missing field.
 */
#include "map/MapModels.h"

#include <QJsonArray>

#include "core/Format.h"
#include "core/Settings.h"
#include "map/WebPage.h"
#include "net/TextUtil.h"

// The search words are percent-encoded once here, so getRequestStr can paste them in as they are;
// the culture is used unencoded.
AddressRequestModel::AddressRequestModel(const QString& keyword, const QString& culture)
    : keyword(textutil::percentEncoded(keyword)), culture(culture) {}

QString AddressRequestModel::getRequestStr() const {
  return QStringLiteral("key=") + Settings::mapApiKey() + QStringLiteral("&q=") + keyword +
         QStringLiteral("&culture=") + culture;
}

QString RouteRequestModel::getRequestStr(bool closed) const {
  QString query = QStringLiteral("key=") + Settings::mapApiKey();
  query += QStringLiteral("&avoid=") + avoid + QStringLiteral("&distanceUnit=") + distanceUnit +
           QStringLiteral("&optmz=") + optmz + QStringLiteral("&ra=") + ra;
  // Waypoints are numbered from 0 with six decimals. For three points with closed set, the query
  // ends wp.0, wp.1, wp.2 and wp.3, which is the first point again, so the route returns to its
  // start. An empty list adds no waypoints.
  auto waypoint = [&](qsizetype i, const MapPoint& p) {
    query += cformat("&wp.%d=%f,%f", static_cast<int>(i), p.lat(), p.lng());
  };
  for (qsizetype i = 0; i < points->size(); ++i) waypoint(i, points->at(i));
  if (closed && !points->isEmpty()) waypoint(points->size(), points->first());
  return query;
}

AddressModel AddressModel::fromJson(const QJsonObject& dic) {
  AddressModel m;
  m.countryRegion = dic.value(QStringLiteral("countryRegion")).toString();
  m.locality = dic.value(QStringLiteral("locality")).toString();
  m.adminDistrict = dic.value(QStringLiteral("adminDistrict")).toString();
  m.countryRegionIso2 = dic.value(QStringLiteral("countryRegionIso2")).toString();
  m.postalCode = dic.value(QStringLiteral("postalCode")).toString();
  m.addressLine = dic.value(QStringLiteral("addressLine")).toString();
  m.formattedAddress = dic.value(QStringLiteral("formattedAddress")).toString();
  return m;
}

AddressResponseModel AddressResponseModel::fromJson(const QJsonObject& dic) {
  AddressResponseModel m;
  m.name = dic.value(QStringLiteral("name")).toString();
  m.address = AddressModel::fromJson(dic.value(QStringLiteral("address")).toObject());
  for (const QJsonValue& v :
       dic.value(QStringLiteral("point")).toObject().value(QStringLiteral("coordinates")).toArray())
    m.points.push_back(v.toDouble());
  return m;
}

QString AddressResponseModel::getAddressString() const {
  // Region and country follow the address only where it does not name them
  // already (the open map service's addresses end with both).
  QString text = address.formattedAddress;
  // E.g. formatted Main Street 1, Springfield with district North and country Testland gives Main
  // Street 1, Springfield North Testland, while an address already ending in Testland gains only
  // North.
  for (const QString& part : {address.adminDistrict, address.countryRegion})
    if (!part.isEmpty() && !text.contains(part)) text += QLatin1Char(' ') + part;
  return jsQuoted(text, QLatin1Char('\''));
}

RouteResponseModel RouteResponseModel::fromJson(const QJsonObject& dic) {
  RouteResponseModel m;
  m.distanceUnit = dic.value(QStringLiteral("distanceUnit")).toString();
  m.durationUnit = dic.value(QStringLiteral("durationUnit")).toString();
  m.travelMode = dic.value(QStringLiteral("travelMode")).toString();
  // The service's numbers are narrowed to float; a missing field gives 0.
  m.travelDistance = static_cast<float>(dic.value(QStringLiteral("travelDistance")).toDouble());
  m.travelDuration = static_cast<float>(dic.value(QStringLiteral("travelDuration")).toDouble());
  m.points = dic.value(QStringLiteral("routePath"))
                 .toObject()
                 .value(QStringLiteral("line"))
                 .toObject()
                 .value(QStringLiteral("coordinates"))
                 .toArray()
                 .toVariantList();
  return m;
}

QList<QJsonObject> usableResources(const QJsonValue& answer) {
  const QJsonArray sets = answer.toObject().value(QStringLiteral("resourceSets")).toArray();
  // Only the first resource set is read. An answer that is not an object, or has no sets, gives an
  // empty list, and a resource that is not an object becomes an empty object.
  if (sets.isEmpty()) return {};
  const QJsonArray resources = sets.first().toObject().value(QStringLiteral("resources")).toArray();
  QList<QJsonObject> out;
  for (const QJsonValue& r : resources) out << r.toObject();
  return out;
}
