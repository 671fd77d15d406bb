#pragma once
// The message overlay of the main screen: one "Notification_Message" shown
// over the window.

#include <QWidget>

#include "core/MBInfoModel.h"

// The overlay of one "Notification_Message": busy (dimmed, spinner, title,
// until hidden), success or warning (picture, title, detail; fades out after
// its time). Any other type is made but not shown.
class MessageOverlay : public QWidget {
  Q_OBJECT
 public:
  MessageOverlay(QWidget* parent, const MBInfoModel& message);
  void hideAnimated();
  const MBInfoModel& message() const { return message_; }
  QString pictureName() const { return pictureName_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  MBInfoModel message_;
  QString pictureName_;
};
