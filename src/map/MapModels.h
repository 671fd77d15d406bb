#pragma once
// Requests to and answers from the map service (address search, address
// look-up, road routes).

#include <QJsonObject>
#include <QString>
#include <QVariantList>

#include <utility>
#include <vector>

#include "core/MapPoint.h"

struct AddressRequestModel {
  AddressRequestModel(const QString& keyword, const QString& culture);
  QString keyword;  // URL-encoded
  QString culture;
  QString getRequestStr() const;
};

struct RouteRequestModel {
  explicit RouteRequestModel(const QList<MapPoint>* points) : points(points) {}
  // The marker list itself, not a copy: markers added while a chain of route
  // requests runs are seen by its later requests.
  const QList<MapPoint>* points;
  QString avoid = QStringLiteral("minimizeTolls");
  QString distanceUnit = QStringLiteral("km");
  QString optmz = QStringLiteral("distance");
  QString ra = QStringLiteral("routePath,excludeItinerary");
  QString getRequestStr(bool closed) const;
};

struct AddressModel {
  static AddressModel fromJson(const QJsonObject& dic);
  QString countryRegion, locality, adminDistrict, countryRegionIso2, postalCode, addressLine,
      formattedAddress;
};

struct AddressResponseModel {
  static AddressResponseModel fromJson(const QJsonObject& dic);
  QString name;
  AddressModel address;
  std::vector<double> points;  // latitude, longitude
  // "formatted adminDistrict countryRegion" (each of the last two only when the
  // formatted address does not contain it), escaped for a single-quoted literal.
  QString getAddressString() const;
};

struct RouteResponseModel {
  static RouteResponseModel fromJson(const QJsonObject& dic);
  QString distanceUnit, durationUnit, travelMode;
  float travelDistance = 0;
  float travelDuration = 0;
  QVariantList points;  // [latitude, longitude] pairs
};

// The resources of a usable answer ("resourceSets"[0]["resources"], both
// present and not empty); empty otherwise.
QList<QJsonObject> usableResources(const QJsonValue& answer);
