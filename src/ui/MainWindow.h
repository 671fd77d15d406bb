#pragma once
// The main window: it draws its own frame (a 40-point title bar: drag to move,
// double-click or the maximise button to maximise, resize from every edge and
// corner), holds the menu bar and the main screen, and asks before
// closing once a location was set on an iPhone.

#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class MainScreen;
class MenuTitleBar;
class WindowTitleBar;

// A strip along one edge or a corner of the frameless window, above the
// content (the pages would otherwise take every press there): pressing it
// resizes the window from that edge.
class EdgeGrip : public QWidget {
  Q_OBJECT
 public:
  EdgeGrip(Qt::Edges edges, QWidget* window);
  Qt::Edges edges() const { return edges_; }
  // A corner grip pulls two edges at once.
  bool isCorner() const {
    return (edges_ & (Qt::LeftEdge | Qt::RightEdge)) && (edges_ & (Qt::TopEdge | Qt::BottomEdge));
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Qt::Edges edges_;
  // Without a window manager that resizes for us (no support, or none at
  // all), the grip resizes the window itself.
  bool dragging_ = false;
  QPoint pressGlobal_;
  QRect pressGeometry_;
};

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  void setContent(QWidget* content);

  MenuTitleBar* menuTitleBar() const { return menuTitleBar_; }
  WindowTitleBar* frameBar() const { return frameBar_; }
  QWidget* titleArea() const { return titleArea_; }
  QMenuBar* menuBar() const { return menuBar_; }
  // The open close question, if any.
  QMessageBox* closeQuestion() const { return closeQuestion_; }
  // Closes without asking (the "quit" command).
  void closeNow();
  // Called when "exit" is chosen in the close question (tests replace it).
  std::function<void()> terminate;

  static constexpr int kTitleBarHeight = 40;
  // The smallest window at which the map screen's panels (the page's and
  // ours) still lie side by side without covering one another.
  static constexpr int kMinimumWidth = 960;
  static constexpr int kMinimumHeight = 640;
  // How far in from the frame a press resizes the window.
  static constexpr int kEdge = 5;
  const QList<EdgeGrip*>& edgeGrips() const { return grips_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  Qt::Edges edgesAt(const QPoint& p) const;
  void updateTitleMask();
  void placeGrips();

  QWidget* titleArea_;
  WindowTitleBar* frameBar_;
  MenuTitleBar* menuTitleBar_;
  QMenuBar* menuBar_;
  QList<EdgeGrip*> grips_;
  QPointer<QMessageBox> closeQuestion_;
  bool closing_ = false;
};

// What the program does once it is up: subscribes the device watcher once the main
// screen listens, then completes the application menu.
class AppStartup : public QObject {
  Q_OBJECT
 public:
  explicit AppStartup(MainWindow* window) : window_(window) {}
  // The program is up: subscribe the device watcher, then (a main-loop turn
  // later) complete the application menu.
  void finishLaunching();
  void setupMenu();
  // One menu item that posts "Notification_MainMenu" with its tag.
  static QAction* newMenuItem(QMenu* menu, const QString& text, int tag, QMenu* subMenu);

 private:
  QPointer<MainWindow> window_;
};
