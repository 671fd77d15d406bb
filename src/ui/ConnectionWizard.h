#pragma once
// The connection wizard: one page ("html/ui.html") whose screens lead from
// the welcome screen to a phone that is ready for the map. The native side
// answers the page's fourteen messages, lists the phones, checks the chosen
// phone's state, and works through what it needs (disk image, iOS 17+
// connection, Android companion app).

#include <QPointer>
#include <QTimer>
#include <QVariantList>

#include <memory>
#include <vector>

#include "android/Task.h"
#include "core/NotificationCenter.h"
#include "core/ScreenKinds.h"
#include "ios/IosDevice.h"
#include "map/WebPage.h"
#include "net/SaveManager.h"
#include "tunnel/PasswordPrompt.h"
#include "ui/DriverInstaller.h"
#include "ui/WizardView.h"

class ConnectionWizard : public WizardView, public SaveManagerDelegate, public PasswordPromptDelegate {
  Q_OBJECT
 public:
  // The fourteen message names, in their order.
  static const QStringList& messageNames();
  static QUrl pageAddress();
  // "Anna [iPhone 12]", "Apple iPhone [ABC123] [iPhone 11]", "Android Phone [R58M]".
  static QString getShowName(const DeviceModel& record);

  explicit ConnectionWizard(WebPage* page, QWidget* parent = nullptr);
  ~ConnectionWizard() override;

  // WizardView
  int type() const override { return type_; }
  void setType(int type) override;
  void showDevices() override;
  void setDelegate(WizardDelegate* delegate) override { delegate_ = delegate; }

  void setStartButtonEnable(bool enable) override;
  void userContentController(const QString& name, const QVariant& body);
  void checkDeviceState();
  void openTimer();
  void closeTimer();
  bool timerRunning() const { return checkTimer_ != nullptr; }
  void showError(const std::optional<QString>& message);
  void pyConnect();
  void showPopup(int type, int width, int height);
  void addLsToWeb(const QString& key, const QString& value);
  void addLsToWeb(const QString& key);
  void runJS(const QString& call);
  void taskDone(bool success);

  const QVariantList& showList() const { return showList_; }
  DriverInstaller& installer() { return installer_; }
  // A mount that did not happen: the reason on the connecting screen, and the
  // popup that helps (developer mode, unlock) once. A pair the phone refused
  // (or that cannot be read) is named with its folder and origin, and "Try
  // again" is offered once the files there have changed or gone.
  void mountFailed(ios::MountOutcome::Kind kind, const QString& detail);
  // Whether "Try again" waits for the refused pair to change.
  bool waitingForNewPair() const { return pairWatch_ != nullptr; }
  Task& task();

  // SaveManagerDelegate (the companion app)
  void downloadingWithData(qint64 written, qint64 expected) override;
  void downloadCompleted(const QString& path) override;
  void downloadError() override;
  // PasswordPromptDelegate
  void passwordInputCancel() override { setType(wizard::kWaitingForPhone); }

  // Shows the password prompt (tests replace it).
  std::function<void()> showPassword;

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void checkiOSDeviceState();
  void checkApkFile();
  void checkAndroidDeviceState();
  void later(int ms, std::function<void()> fn);
  void setProcess(double fraction);
  void connectFailed(const QString& reason, bool canRetry = true);
  void watchRefusedPair(const QString& folder);
  void stopWatchingPair();

  QPointer<WebPage> page_;
  WizardDelegate* delegate_ = nullptr;
  int type_ = 0;
  QVariantList showList_;
  QTimer* checkTimer_ = nullptr;
  QTimer* pairWatch_ = nullptr;  // looks at the refused pair's files while the failure shows
  QString refusedPair_;          // what the pair's files were when refused
  IosDeviceRef device_;
  std::unique_ptr<Task> task_;
  std::shared_ptr<TaskDelegate> taskBridge_;
  std::unique_ptr<SaveManager> saveManager_;
  DriverInstaller installer_;
  std::vector<Observation> observers_;
};
