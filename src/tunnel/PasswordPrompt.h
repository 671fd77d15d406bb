#pragma once
#include <QDialog>
#include <QPointer>

#include <optional>

#include "core/ModalRun.h"
#include "core/NotificationCenter.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class PasswordPromptDelegate {
 public:
  virtual ~PasswordPromptDelegate() = default;
  virtual void passwordInputCancel() = 0;
};

// Asks for the administrator password the device-services tool needs for
// sudo. OK (or Return) hands it to the runner and starts the developer-mode
// query, which doubles as the password check: a refusal shakes the prompt and
// lets the user try again, an acceptance closes it. Run it with exec().
class PasswordPrompt : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 260;
  static constexpr int kHeight = 285;
  static constexpr int kShakeOffset = 15;
  static constexpr int kShakeStepMs = 90;
  static constexpr int kShakeCount = 6;

  explicit PasswordPrompt(QWidget* parent = nullptr);
  ~PasswordPrompt() override;

  void setDelegate(PasswordPromptDelegate* delegate) { delegate_ = delegate; }

  void okAction();
  void cancelAction();
  // One step of the shake; `count` 6 starts a whole shake.
  void shakeWindow(int count);

  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }
  QLabel* infoLabel() const { return infoLabel_; }
  // Why sudo refused for another reason than a wrong password; hidden until then.
  QLabel* refusalLabel() const { return refusalLabel_; }
  QLineEdit* passTextField() const { return passTextField_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  bool isShaking() const { return shaking_; }

 signals:
  // Each move of a shake, with the offset from where the shake started (tests watch it).
  void shakeStep(int offsetFromStart);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::optional<ModalScope> modalRun_;  // held while the prompt is shown
  void setControlsEnabled(bool enabled);
  void errorPassword();
  void passPassword();
  void adminRefused(const QString& reason);
  // Window managers that refuse to move windows (Wayland) get the content shaken instead.
  bool shakesContent() const;
  QPoint shakePosition() const;
  void moveForShake(const QPoint& to, std::function<void()> done);

  PasswordPromptDelegate* delegate_ = nullptr;
  QWidget* content_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
  QLabel* infoLabel_ = nullptr;
  QLabel* refusalLabel_ = nullptr;
  QLineEdit* passTextField_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  Observation errorObservation_;
  Observation passObservation_;
  Observation refusedObservation_;
  bool shaking_ = false;
  QPoint shakeOrigin_;
};
