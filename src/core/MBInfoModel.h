#pragma once
#include <QMetaType>
#include <QString>

#include <optional>

// The payload of "Notification_Message" (the notice's object): a message
// overlay. type 0 busy overlay (until "Notification_HideMessage"), 1 success,
// 2 warning (both fade after showTime seconds); other values show nothing.
struct MBInfoModel {
  enum Type : qint64 { kBusy = 0, kSuccess = 1, kWarning = 2 };
  qint32 showTime = 0;
  QString title;
  std::optional<QString> detail;
  qint64 type = 0;
};
Q_DECLARE_METATYPE(MBInfoModel)

// Posts a message overlay of `type` (1 success, 2 warning) with the localized
// title `titleKey` and a detail text (already in the user's words), fading
// after `showTime` seconds. The one way the program's parts post a message.
void postMessage(qint64 type, const QString& titleKey, const std::optional<QString>& detail, qint32 showTime);

inline void postWarning(const QString& titleKey, const QString& detail, qint32 showTime = 8) {
  postMessage(MBInfoModel::kWarning, titleKey, detail, showTime);
}
inline void postSuccess(const QString& titleKey, const std::optional<QString>& detail = std::nullopt,
                        qint32 showTime = 3) {
  postMessage(MBInfoModel::kSuccess, titleKey, detail, showTime);
}
