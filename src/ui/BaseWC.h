#pragma once
// The main window: it draws its own frame (a 40-point title bar: drag to move,
// double-click to maximise, resize at the edges), holds the menu bar and the
// main view controller, and asks before closing once a location was set on an
// iPhone.

#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class MainVC;
class MyTitleBarView;
class WFTitleBarView;

class BaseWC : public QWidget {
  Q_OBJECT
 public:
  explicit BaseWC(QWidget* parent = nullptr);
  void setContent(QWidget* content);

  MyTitleBarView* titleBarView() const { return titleBarView_; }
  WFTitleBarView* frameBar() const { return frameBar_; }
  QWidget* titleArea() const { return titleArea_; }
  QMenuBar* menuBar() const { return menuBar_; }
  // The open close question, if any.
  QMessageBox* closeQuestion() const { return closeQuestion_; }
  // Closes without asking (the "quit" command).
  void closeNow();
  // Called when "exit" is chosen in the close question (tests replace it).
  std::function<void()> terminate;

  static constexpr int kTitleBarHeight = 40;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Qt::Edges edgesAt(const QPoint& p) const;
  void updateTitleMask();

  QWidget* titleArea_;
  WFTitleBarView* frameBar_;
  MyTitleBarView* titleBarView_;
  QMenuBar* menuBar_;
  QPointer<QMessageBox> closeQuestion_;
  bool closing_ = false;
};

// The application delegate: subscribes the device watcher once the main
// view controller listens, then completes the application menu.
class AppDelegate : public QObject {
  Q_OBJECT
 public:
  explicit AppDelegate(BaseWC* window) : window_(window) {}
  void applicationDidFinishLaunching();
  void setupMenu();
  // One menu item that posts "Notification_MainMenu" with its tag.
  static QAction* newMenuItem(QMenu* menu, const QString& text, int tag, QMenu* subMenu);

 private:
  QPointer<BaseWC> window_;
};
