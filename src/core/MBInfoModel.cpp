/*
 * Builds a message overlay from the arguments and posts it, on the calling thread, as the message
 * notice of the default center.
 */
#include "core/MBInfoModel.h"

#include "core/Localizer.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"

void postMessage(qint64 type, const QString& titleKey, const std::optional<QString>& detail,
                 qint32 showTime) {
  MBInfoModel message;
  message.type = type;
  message.showTime = showTime;
  // With no text for the key in either table, the key itself becomes the title.
  message.title = localized(titleKey);
  message.detail = detail;
  NotificationCenter::defaultCenter().post(QString::fromLatin1(notification::kMessage),
                                           QVariant::fromValue(message));
}
