/*
 * Shows one message over its parent as a dark rounded box centred in the parent's rect, with a
 * picture or spinner, a title and a detail chosen by the message type. Type 0 takes mouse events
 * and dims the whole window in paintEvent; other types let clicks through and, when shown, fade
 * out after showTime seconds through hideAnimated, which deletes the overlay once faded. The
 * overlay keeps the parent's rect from the moment it was made.
 */
#include "ui/MessageOverlay.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "controls/Controls.h"

MessageOverlay::MessageOverlay(QWidget* parent, const MBInfoModel& message)
    : QWidget(parent), message_(message) {
  // Only type 0 takes the mouse, so it blocks the window beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents, message.type != 0);
  setGeometry(parent->rect());
  // hideAnimated fades this effect's opacity.
  auto* effect = new QGraphicsOpacityEffect(this);
  effect->setOpacity(1.0);
  setGraphicsEffect(effect);

  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("overlayBox"));
  box->setAttribute(Qt::WA_StyledBackground);
  box->setStyleSheet(
      QStringLiteral("QWidget#overlayBox { background: rgba(40,40,40,220); border-radius: 10px; }"
                     "QLabel { color: white; }"));
  auto* layout = new QVBoxLayout(box);
  layout->setAlignment(Qt::AlignCenter);
  if (message.type == MBInfoModel::kSuccess || message.type == MBInfoModel::kWarning) {
    pictureName_ =
        message.type == MBInfoModel::kSuccess ? QStringLiteral("checkmark") : QStringLiteral("warning");
    QImage picture = namedImage(pictureName_);
    // Only the success picture has a second name to try; a missing warning picture leaves an empty
    // label.
    if (picture.isNull() && message.type == MBInfoModel::kSuccess)
      picture = namedImage(QStringLiteral("checkmark.png"));
    auto* image = new QLabel(box);
    image->setFixedSize(37, 37);
    image->setPixmap(
        QPixmap::fromImage(picture).scaled(37, 37, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(image, 0, Qt::AlignHCenter);
  } else if (message.type == MBInfoModel::kBusy) {
    auto* spinner = new QProgressBar(box);  // no range: the running busy indicator
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
  }
  auto* title = new QLabel(message.title, box);
  title->setObjectName(QStringLiteral("title"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  // Type 0 never shows a detail, even when one is given.
  if (message.detail && message.type != 0) {
    auto* detail = new QLabel(*message.detail, box);
    detail->setObjectName(QStringLiteral("detail"));
    detail->setWordWrap(true);
    detail->setAlignment(Qt::AlignCenter);
    layout->addWidget(detail);
  }
  box->adjustSize();
  // At least 200 wide.
  box->resize(std::max(box->width(), 200), box->height());
  // Example: in a 1100 by 720 overlay a 200 by 100 box lands at (450, 310).
  box->move((width() - box->width()) / 2, (height() - box->height()) / 2);

  if (message.type < 0 || message.type > 2) {
    hide();  // made, not shown
    return;
  }
  show();
  raise();
  if (message.type != 0) {
    // A negative showTime counts as 0; showTime 3 fades after 3000 ms. Type 0 gets no timer and
    // stays until hidden from outside.
    QTimer::singleShot(std::max(0, message.showTime) * 1000, this, &MessageOverlay::hideAnimated);
  }
}

void MessageOverlay::hideAnimated() {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
  auto* fade = new QPropertyAnimation(effect, "opacity", this);
  // A 250 ms fade from fully opaque to invisible.
  fade->setDuration(250);
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  // Once faded the overlay hides and deletes itself.
  connect(fade, &QPropertyAnimation::finished, this, [this] {
    hide();
    deleteLater();
  });
  fade->start();
}

void MessageOverlay::paintEvent(QPaintEvent*) {
  // Only type 0 paints; the other types draw nothing of their own around the box.
  if (message_.type != 0) return;
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 90));  // busy: the window dims
}
