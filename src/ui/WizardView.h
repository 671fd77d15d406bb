#pragma once
// What the main screen needs of the connection wizard: its screen, moving it
// to another screen, and rebuilding its device list. The main screen moves it
// to kWaitingForPhone and kDeviceList and leaves kDebuggingHelp alone; the
// other screens are the wizard's own.

#include <QWidget>

#include "core/ScreenKinds.h"

class WizardDelegate {
 public:
  virtual ~WizardDelegate() = default;
  // The wizard is done: show the map (may be called from any thread).
  virtual void wizardDone() = 0;
  // Which screen fits the phones there are now.
  virtual void checkScreen() = 0;
  // A popup page of the given size over the main window.
  virtual void showPopup(popup::Type type, int width, int height) = 0;
};

class WizardView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual wizard::Screen type() const = 0;
  virtual void setType(wizard::Screen screen) = 0;
  // Rebuilds the page's device list when the shared state says it changed.
  virtual void showDevices() = 0;
  virtual void setDelegate(WizardDelegate* delegate) = 0;
  // The welcome screen's start button (the version check enables it).
  virtual void setStartButtonEnable(bool) {}
};
