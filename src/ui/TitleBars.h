#pragma once
// The window's own title bar: WindowTitleBar (close, minimise and maximise
// buttons, the centred title) and MenuTitleBar (support, menu and Wi-Fi buttons laid out
// from the right, the popup menu, and the one dispatcher of menu commands).

#include <QLabel>
#include <QMenu>
#include <QWidget>

#include <functional>

#include "controls/Controls.h"
#include "core/NotificationCenter.h"

class WindowTitleBar : public QWidget {
  Q_OBJECT
 public:
  explicit WindowTitleBar(QWidget* parent = nullptr);
  void updateButtonPosition();
  TitleBarButton* closeButton() const { return closeButton_; }
  TitleBarButton* minButton() const { return minButton_; }
  TitleBarButton* zoomButton() const { return zoomButton_; }
  QLabel* titleLabel() const { return titleLabel_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void titleButtonClicked(TitleBarButton* button);
  TitleBarButton* closeButton_;
  TitleBarButton* minButton_;
  TitleBarButton* zoomButton_;
  QLabel* titleLabel_;
  LineView* line_;
};

class MenuTitleBar : public QWidget {
  Q_OBJECT
 public:
  explicit MenuTitleBar(QWidget* parent = nullptr);

  void updateButtonPosition();
  // Puts a button 5 points left of x `rightEdge`, 5 points from the top.
  void placeLeftOf(TitleBarButton* button, double rightEdge);
  // The command dispatcher of both menus.
  void menuAction(int tag);
  void sendMenuNotification(int menuType);
  void openUrl(const QString& address);
  void openLogFolder();
  void setLang(int tag);

  // Builds one menu item: text, tag, submenu; the current language is checked.
  static QAction* newMenuItem(QMenu* menu, const QString& text, int tag, QMenu* subMenu,
                              std::function<void(int)> action);
  static QString languageName(int tag);
  // Whether the support button has a page to open (a site or a vendor service).
  static bool hasHelpPage();
  // Whether the command of `tag` has somewhere to go: the site's pages and the
  // social page need their settings; every other command always acts.
  static bool hasTarget(int tag);

  TitleBarButton* helpButton() const { return helpButton_; }
  TitleBarButton* menuButton() const { return menuButton_; }
  TitleBarButton* wifiButton() const { return wifiButton_; }
  QMenu* popMenu() const { return popMenu_; }
  // Where addresses and folders are opened (tests replace it).
  std::function<void(const QUrl&)> opener;
  // Closes the window at once ("quit"); the window sets it.
  std::function<void()> closeWindow;

 private:
  void addPopMenu();
  TitleBarButton* makeButton(const QString& picture);
  TitleBarButton* helpButton_;
  TitleBarButton* menuButton_;
  TitleBarButton* wifiButton_;
  QMenu* popMenu_ = nullptr;
  Observation mainMenu_;
};
