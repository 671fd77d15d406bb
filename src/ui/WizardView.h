#pragma once
// What the main view controller needs of the connection wizard: its screen
// number, moving it to another screen, and rebuilding its device list.
// Screens: 2 waiting for a phone, 4 device list, 9 Android USB-debugging
// instructions; others are the wizard's own.

#include <QWidget>

class WizardDelegate {
 public:
  virtual ~WizardDelegate() = default;
  // The wizard is done: show the map (may be called from any thread).
  virtual void nextFromWebUI() = 0;
  virtual void checkView() = 0;
  virtual void showPopWebView(int type, int width, int height) = 0;
};

class WizardView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual int type() const = 0;
  virtual void setType(int type) = 0;
  // Rebuilds the page's device list when the shared state says it changed.
  virtual void showDevices() = 0;
  virtual void setDelegate(WizardDelegate* delegate) = 0;
  // The welcome screen's start button (the version check enables it).
  virtual void setStartButtonEnable(bool) {}
};
