#pragma once
#include <QJsonObject>
#include <QString>

// The vendor's answer to the version check ("data" of the answer).
struct VersionModel {
  QString version;
  QString upgrade_url;
  QString contact_url;
  QString help_url;
  QString driver_url;
  qint32 force = 0;
  QString message;

  // Each field from the member of the same name; missing or mistyped members stay empty.
  static VersionModel fromJson(const QJsonObject& dic);
};
