#pragma once
// The main window's content: the connection wizard or the map screen, the
// list of phones as they come and go, popups, the message overlay, menu
// commands and the host side of the version check.

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "android/Task.h"
#include "core/MBInfoModel.h"
#include "core/NotificationCenter.h"
#include "core/ScreenKinds.h"
#include "net/VersionCheck.h"
#include "ui/MessageOverlay.h"
#include "ui/WizardView.h"

class MapView;
class WebPage;

class MainScreen : public QWidget, public WizardDelegate, public VersionCheckHost {
  Q_OBJECT
 public:
  // Factories for the two screens and a popup page; the program gives the
  // web-engine ones, tests their own.
  struct Factories {
    std::function<WizardView*(QWidget* parent)> wizard;
    std::function<MapView*(QWidget* parent)> map;
    std::function<QWidget*(popup::Type type, QDialog* window)> popup;
  };
  explicit MainScreen(Factories factories, QWidget* parent = nullptr);
  ~MainScreen() override;

  // Once on screen: the menu and message observers, the Android poll and the
  // version check start; stop() ends them.
  void start();
  void stop();

  // WizardDelegate
  void wizardDone() override;  // the map comes, on the main thread
  void checkScreen() override;
  void showPopup(popup::Type type, int width, int height) override;

  // Puts a new map screen in the wizard's place, or a new wizard in the map's.
  void showMap();
  void showWizard();
  // Before the program ends on a signal: the map's march, joystick, game mode
  // and the tool's location process stop.
  void stopForQuit();
  void deviceAdded(const Notification& n);
  void deviceRemoved(const Notification& n);
  void pollAndroidDevices();
  void clickMenu(const Notification& n);
  void showMessage(const Notification& n);
  void hideMessage();
  void showLangChange();

  // VersionCheckHost
  void showNoNetwork() override;
  void showNetworkError(const QString& message) override;
  void showUpdateAlert(const QString& message, const QStringList& buttons,
                       std::function<void(int)> answer) override;
  void showLastVersion() override;
  void setStartButtonEnable(bool enable) override;
  void openUrl(const QUrl& url) override;

  // The popup's frame: w by h centred over the main window's frame.
  static QRect popupFrame(const QRect& mainFrame, int width, int height);

  WizardView* wizard() const { return wizard_; }
  MapView* mapView() const { return mapView_; }
  MessageOverlay* messageOverlay() const { return overlay_; }
  bool androidTimerRunning() const { return androidPoll_ != nullptr; }
  VersionCheck& versionCheck() { return *versionCheck_; }
  QDialog* modalWindow();
  Task& task();
  // Called instead of quitting the application (tests replace it).
  std::function<void()> quitApplication;
  // Called to close the main window ("close_app").
  std::function<void()> closeMainWindow;

 private:
  void build();
  void checkScreenLater();
  void alert(const QString& text, const QString& informative, const QStringList& buttons,
             std::function<void(int)> answer);

  Factories factories_;
  QWidget* content_ = nullptr;
  WizardView* wizard_ = nullptr;
  MapView* mapView_ = nullptr;
  QPointer<MessageOverlay> overlay_;
  QTimer* androidPoll_ = nullptr;
  std::unique_ptr<Task> task_;
  QPointer<QDialog> modalWindow_;
  std::unique_ptr<VersionCheck> versionCheck_;
  std::vector<Observation> deviceObservers_;
  std::vector<Observation> appearObservers_;
  bool startEnabled_ = false;  // the version check let the user start
};
