#pragma once
// The connection wizard: one page ("html/ui.html") whose screens lead from
// the welcome screen to a phone that is ready for the map. The native side
// answers the page's fourteen messages (WizardPageBridge), lists the phones,
// checks the chosen phone's state, and works through what it needs.
//
// ConnectionWizard.cpp    the widget: page calls, screens, device list, the
//                         page's operations, the check timer, the tool's notices
// ConnectionWizardIos.cpp iPhones: version, disk image, iOS 17+ tool, trust
// ConnectionWizardAndroid.cpp Android: adb, companion app, install and open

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
#include "ui/WizardPageBridge.h"
#include "ui/WizardView.h"

class ConnectionWizard : public WizardView,
                         public WizardPageHandler,
                         public SaveManagerDelegate,
                         public PasswordPromptDelegate {
  Q_OBJECT
 public:
  // The fourteen message names, in their order.
  static const QStringList& messageNames() { return wizardpage::messageNames(); }
  static QUrl pageAddress();

  explicit ConnectionWizard(WebPage* page, QWidget* parent = nullptr);
  ~ConnectionWizard() override;

  // WizardView (setType also answers the page)
  wizard::Screen type() const override { return type_; }
  void setType(wizard::Screen screen) override;
  void showDevices() override;
  void setDelegate(WizardDelegate* delegate) override { delegate_ = delegate; }
  void setStartButtonEnable(bool enable) override;

  // One message of the page, through the table of WizardPageBridge.
  void pageMessage(const QString& name, const QVariant& body);
  // WizardPageHandler
  void showPopup(popup::Type type, int width, int height) override;
  void leaveWelcome() override;
  void chooseDevice(int position, bool usb) override;
  void tryAgain() override;
  void finish() override;

  // Works out what the chosen phone needs next (the kind's steps).
  void checkDeviceState();
  void startCheckTimer();
  void stopCheckTimer();
  bool timerRunning() const { return checkTimer_ != nullptr; }
  // The phone's "ProductVersion" could not be read: a phone waiting for the
  // user to trust this computer (kNeedsUser) gets the trust popup; the check
  // timer keeps trying either way.
  void versionUnreadable(const ios::IosError& error);
  // iOS 17 and later: the password first when the kernel tunnel needs one,
  // then the tool's developer-mode query.
  void connectTool();
  // addLsString(key, value) on the page; without a value, the key's text.
  void setPageText(const QString& key, const QString& value);
  void setPageText(const QString& key);
  void runJS(const QString& call);
  // The adb runner's report (on the main thread).
  void taskDone(bool success);

  const QVariantList& showList() const { return showList_; }
  DriverInstaller& installer() { return installer_; }
  // A mount that did not happen: the reason on the connecting screen, and the
  // popup that helps (developer mode, unlock) once. A pair the phone refused
  // (or that cannot be read) is named with its folder and origin, and "Try
  // again" is offered once the files there have changed or gone.
  void mountFailed(Failure::Kind kind, const QString& detail);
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
  void listenToTool();
  void checkIosDevice();
  void checkCompanionApp();
  void checkAndroidDevice();
  void later(int ms, std::function<void()> fn);
  void setProgress(double fraction);
  void connectFailed(const QString& reason, bool canRetry = true);
  void watchRefusedPair(const QString& folder);
  void stopWatchingPair();

  QPointer<WebPage> page_;
  WizardDelegate* delegate_ = nullptr;
  wizard::Screen type_ = wizard::kLoading;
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
