#include "tunnel/PasswordPrompt.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ModalRun.h"
#include "core/Localizer.h"
#include "core/MainThread.h"
#include "core/NotificationNames.h"
#include "tunnel/DeviceToolRunner.h"

namespace {
// Texts of the prompt fall back to the empty text, not to their keys.
QString text(const char* key) {
  return Localizer::shared().text(QString::fromLatin1(key), QString());
}
}  // namespace

PasswordPrompt::PasswordPrompt(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PasswordPrompt"));
  setWindowTitle(text("app_name"));
  setFixedSize(kWidth, kHeight);

  // Everything sits on one content widget, which is what shakes where the
  // window itself cannot be moved.
  content_ = new QWidget(this);
  content_->setGeometry(0, 0, kWidth, kHeight);
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setSpacing(10);

  titleLabel_ = new QLabel(text("app_name"), content_);
  QFont titleFont = titleLabel_->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setBold(true);
  titleLabel_->setFont(titleFont);
  titleLabel_->setAlignment(Qt::AlignCenter);

  subtitleLabel_ =
      new QLabel(text("password_title").replace(QStringLiteral("{name}"), text("app_name")), content_);
  subtitleLabel_->setWordWrap(true);
  subtitleLabel_->setAlignment(Qt::AlignCenter);

  infoLabel_ = new QLabel(text("password_info"), content_);
  infoLabel_->setWordWrap(true);
  infoLabel_->setAlignment(Qt::AlignCenter);

  refusalLabel_ = new QLabel(content_);
  refusalLabel_->setObjectName(QStringLiteral("refusalLabel"));
  refusalLabel_->setWordWrap(true);
  refusalLabel_->setAlignment(Qt::AlignCenter);
  refusalLabel_->setStyleSheet(QStringLiteral("QLabel { color: #C62828; }"));
  refusalLabel_->hide();

  passTextField_ = new QLineEdit(content_);
  passTextField_->setEchoMode(QLineEdit::Password);
  passTextField_->setPlaceholderText(text("password"));
  passTextField_->setObjectName(QStringLiteral("passTextField"));

  okButton_ = new QPushButton(text("ok"), content_);
  cancelButton_ = new QPushButton(text("cancel"), content_);
  // Return is the field's own submit; buttons must not turn it into a second one.
  for (QPushButton* b : {okButton_, cancelButton_}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cancelButton_);
  buttons->addWidget(okButton_);

  layout->addWidget(titleLabel_);
  layout->addWidget(subtitleLabel_, 1);
  layout->addWidget(infoLabel_);
  layout->addWidget(refusalLabel_);
  layout->addWidget(passTextField_);
  layout->addLayout(buttons);

  connect(okButton_, &QPushButton::clicked, this, &PasswordPrompt::okAction);
  connect(cancelButton_, &QPushButton::clicked, this, &PasswordPrompt::cancelAction);
  connect(passTextField_, &QLineEdit::returnPressed, this, &PasswordPrompt::okAction);
}

// A prompt destroyed while shown gets no hide event of its own; its modal run
// ends with it all the same (the scope is a member).
PasswordPrompt::~PasswordPrompt() = default;

void PasswordPrompt::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // While the prompt is open, the screen beneath holds its timers back.
  if (!modalRun_) modalRun_.emplace();
  auto& center = NotificationCenter::defaultCenter();
  // The runner posts on its worker threads; the prompt is touched on the main thread only.
  QPointer<PasswordPrompt> self(this);
  errorObservation_ = Observation(center, notification::kErrorPassword, [self](const Notification&) {
    runOnMain([self] {
      if (self) self->errorPassword();
    });
  });
  passObservation_ = Observation(center, notification::kPassPassword, [self](const Notification&) {
    runOnMain([self] {
      if (self) self->passPassword();
    });
  });
  refusedObservation_ = Observation(center, notification::kAdminRefused, [self](const Notification& n) {
    const QString reason = n.object.toString();
    runOnMain([self, reason] {
      if (self) self->adminRefused(reason);
    });
  });
}

void PasswordPrompt::hideEvent(QHideEvent* event) {
  errorObservation_.reset();
  passObservation_.reset();
  refusedObservation_.reset();
  modalRun_.reset();
  QDialog::hideEvent(event);
}

void PasswordPrompt::keyPressEvent(QKeyEvent* event) {
  // Return and Enter belong to the field (submit); Escape cancels like the button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    // Always a way out, also while a check is running.
    cancelAction();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void PasswordPrompt::setControlsEnabled(bool enabled) {
  passTextField_->setEnabled(enabled);
  okButton_->setEnabled(enabled);
  cancelButton_->setEnabled(enabled);
}

void PasswordPrompt::okAction() {
  if (!okButton_->isEnabled()) return;  // checking or shaking: nothing is submitted twice
  DeviceToolRunner& runner = DeviceToolRunner::sharedInstance();
  runner.setPassword(passTextField_->text());
  setControlsEnabled(false);
  runner.getDevStatus();
}

void PasswordPrompt::cancelAction() {
  // A password the user gave up on is not kept: the next connection asks again.
  DeviceToolRunner::sharedInstance().setPassword(std::nullopt);
  if (delegate_) delegate_->passwordInputCancel();
  reject();
}

void PasswordPrompt::errorPassword() {
  if (!isVisible() || shaking_) return;
  shaking_ = true;
  shakeOrigin_ = shakePosition();
  shakeWindow(kShakeCount);
}

void PasswordPrompt::adminRefused(const QString& reason) {
  if (!isVisible()) return;
  // Not a wrong password: trying again will not help, so say why and let the user leave.
  refusalLabel_->setText(text("admin_refused").replace(QStringLiteral("{reason}"), reason));
  if (refusalLabel_->isHidden()) {
    // The message gets room of its own: the prompt grows by its height.
    refusalLabel_->show();
    const int extra = refusalLabel_->heightForWidth(kWidth - 40) + 10;
    setFixedSize(kWidth, kHeight + extra);
    content_->resize(kWidth, kHeight + extra);
  }
  if (!shaking_) setControlsEnabled(true);
}

void PasswordPrompt::passPassword() {
  if (isVisible()) accept();
}

bool PasswordPrompt::shakesContent() const {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QPoint PasswordPrompt::shakePosition() const {
  return shakesContent() ? content_->pos() : pos();
}

void PasswordPrompt::moveForShake(const QPoint& to, std::function<void()> done) {
  QWidget* target = shakesContent() ? content_ : static_cast<QWidget*>(this);
  auto* animation = new QPropertyAnimation(target, "pos", this);
  animation->setDuration(kShakeStepMs);
  animation->setStartValue(target->pos());
  animation->setEndValue(to);
  connect(animation, &QPropertyAnimation::finished, this, [this, to, done = std::move(done)] {
    emit shakeStep(to.x() - shakeOrigin_.x());
    done();
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PasswordPrompt::shakeWindow(int count) {
  const QPoint from = shakePosition();
  const int offset = count % 2 == 0 ? kShakeOffset : -kShakeOffset;
  moveForShake(from + QPoint(offset, 0), [this, count, from] {
    if (count >= 1) {
      shakeWindow(count - 1);
      return;
    }
    // The last step goes back to where this step began, then the user may type again.
    moveForShake(from, [this] {
      shaking_ = false;
      setControlsEnabled(true);
      passTextField_->setFocus();
    });
  });
}
