#pragma once
#include <QMetaType>
#include <QString>

#include <optional>

// The payload of "Notification_Message" (the notice's object): a message
// overlay. type 0 busy overlay (until "Notification_HideMessage"), 1 success,
// 2 warning (both fade after showTime seconds); other values show nothing.
struct MBInfoModel {
  qint32 showTime = 0;
  QString title;
  std::optional<QString> detail;
  qint64 type = 0;
};
Q_DECLARE_METATYPE(MBInfoModel)

// Posts a warning (type 2) with the localized title `titleKey` and a detail
// text, fading after `showTime` seconds.
void postWarning(const QString& titleKey, const QString& detail, qint32 showTime = 8);
