/*
 * Builds the frameless main window, its resizing, the close question and the application menu.
 * EdgeGrip strips lie along each edge and corner; a press first asks the window system to resize
 * through startSystemResize, and only when that returns false does the grip follow the pointer
 * itself from the geometry saved at the press. The window's own mouse handlers and an event filter
 * on the title area and frame bar also test presses within kEdge of the frame, turn other left
 * presses on the title into a system move and double-clicks into maximise or restore. placeGrips
 * runs after each resize, window-state change and setContent so the grips keep their places and
 * stay on top. AppStartup subscribes the iOS device watcher, then builds the menu in a later call
 * through runOnMain; most items post the main-menu notification with their tag.
 */
#include "ui/MainWindow.h"

#include <QAbstractButton>
#include <algorithm>
#include <QApplication>
#include <QPushButton>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>

#include "controls/Colors.h"
#include "core/Console.h"
#include "core/AppSession.h"
#include "core/Languages.h"
#include "core/Localizer.h"
#include "core/MainThread.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/ScreenKinds.h"
#include "ios/IosDeviceWatcher.h"
#include "ui/TitleBars.h"

// ---------------------------------------------------------------- EdgeGrip

EdgeGrip::EdgeGrip(Qt::Edges edges, QWidget* window) : QWidget(window), edges_(edges) {
  setObjectName(QStringLiteral("edgeGrip"));
  // True when the grip pulls a left or right edge; it only picks the cursor of a side grip.
  const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
  // Top-left and bottom-right share the falling diagonal cursor, the other two corners the rising
  // one.
  if (isCorner())
    setCursor(edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge)
                  ? Qt::SizeFDiagCursor
                  : Qt::SizeBDiagCursor);
  else
    setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
}

void EdgeGrip::mousePressEvent(QMouseEvent* event) {
  // Other buttons leave dragging_ false, so the moves that follow are ignored.
  if (event->button() != Qt::LeftButton) return;
  QWidget* w = window();
  // When the platform window exists and its system resize starts, the window manager carries the
  // whole drag and the grip tracks nothing.
  if (w->windowHandle() && w->windowHandle()->startSystemResize(edges_)) return;
  dragging_ = true;
  // The press point and geometry are kept so each move is measured from the press, not from the
  // previous move, and errors do not add up.
  pressGlobal_ = event->globalPosition().toPoint();
  pressGeometry_ = w->geometry();
}

void EdgeGrip::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  QWidget* w = window();
  // d is the pointer's total travel since the press.
  const QPoint d = event->globalPosition().toPoint() - pressGlobal_;
  QRect g = pressGeometry_;
  const QSize least = w->minimumSize();
  // The edge under the pointer moves; the opposite one stays, and the window
  // never gets smaller than its minimum.
  if (edges_ & Qt::LeftEdge) g.setLeft(std::min(g.left() + d.x(), g.right() + 1 - least.width()));
  // Example: pressGeometry left 100, right 1059 (width 960), minimum width 960; dragging the right
  // edge by -50 gives max(1009, 100 - 1 + 960) = 1059, so the width stays 960.
  if (edges_ & Qt::RightEdge) g.setRight(std::max(g.right() + d.x(), g.left() - 1 + least.width()));
  // The top clamps like the left: it can go no lower than bottom + 1 minus the minimum height.
  if (edges_ & Qt::TopEdge) g.setTop(std::min(g.top() + d.y(), g.bottom() + 1 - least.height()));
  if (edges_ & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + d.y(), g.top() - 1 + least.height()));
  // One setGeometry per move carries every edge this grip pulls.
  w->setGeometry(g);
}

void EdgeGrip::mouseReleaseEvent(QMouseEvent*) {
  // Any release ends a manual drag; after a system resize dragging_ was never set.
  dragging_ = false;
}

// ---------------------------------------------------------------- MainWindow

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  // The window system's title bar and borders are removed, so every move and resize comes from
  // this class.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  // Move events then come without a pressed button, so mouseMoveEvent can set the resize cursor
  // near the frame.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  resize(1100, 720);
  setWindowTitle(localized(QStringLiteral("app_full_name")));
  // The default ends the Qt application; tests replace it.
  terminate = [] { QApplication::quit(); };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 0, 1, 1);
  layout->setSpacing(0);
  titleArea_ = new QWidget(this);
  titleArea_->setFixedHeight(kTitleBarHeight);
  // The filter turns presses and double-clicks on the title area into moves, resizes or maximise.
  titleArea_->installEventFilter(this);
  // frameBar_ and menuTitleBar_ are both children of titleArea_ and overlap; resizeEvent gives
  // each its full rect, and updateTitleMask lets only the menu title bar's buttons take clicks.
  frameBar_ = new WindowTitleBar(titleArea_);
  frameBar_->titleLabel()->setText(windowTitle());
  frameBar_->titleLabel()->adjustSize();
  frameBar_->installEventFilter(this);
  menuTitleBar_ = new MenuTitleBar(titleArea_);
  // The menu title bar's close button goes through closeNow, so it never shows the close question.
  menuTitleBar_->closeWindow = [this] { closeNow(); };
  menuBar_ = new QMenuBar(this);
  menuBar_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  layout->addWidget(titleArea_);
  layout->addWidget(menuBar_);
  setBackgroundColor(this, kBgColor());
  // Eight grips: four edges, then four corners; placeGrips sizes them.
  for (Qt::Edges edges : {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
                          Qt::Edges(Qt::BottomEdge), Qt::LeftEdge | Qt::TopEdge, Qt::RightEdge | Qt::TopEdge,
                          Qt::LeftEdge | Qt::BottomEdge, Qt::RightEdge | Qt::BottomEdge})
    grips_ << new EdgeGrip(edges, this);
  // Placed for the starting size; resizeEvent places them again.
  placeGrips();
}

void MainWindow::placeGrips() {
  // Above everything else in the window, the corners above the edges; a
  // maximised window has no edges to pull.
  const int w = width(), h = height(), e = kEdge, c = 2 * kEdge;
  for (EdgeGrip* grip : grips_) {
    const Qt::Edges edges = grip->edges();
    QRect r;
    if (grip->isCorner()) {
      // Corners are c = 10 points square; at 1100 by 720 the top-right corner sits at (1090, 0),
      // the bottom-left at (0, 710).
      r = QRect(edges & Qt::LeftEdge ? 0 : w - c, edges & Qt::TopEdge ? 0 : h - c, c, c);
    } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
      // Side strips are 5 wide and run between the corners: at 1100 by 720 the right one starts at
      // (1095, 10) and is 700 high.
      r = QRect(edges & Qt::LeftEdge ? 0 : w - e, c, e, h - 2 * c);
    } else {
      // Top and bottom strips start at x = 10 and are 1080 wide and 5 high at width 1100.
      r = QRect(c, edges & Qt::TopEdge ? 0 : h - e, w - 2 * c, e);
    }
    grip->setGeometry(r);
    // Geometry is still updated while hidden, so the grips fit when the window is restored.
    grip->setVisible(!isMaximized() && !isFullScreen());
  }
  for (bool corners : {false, true})
    for (EdgeGrip* grip : grips_)
      if (grip->isCorner() == corners) grip->raise();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Maximising, restoring or going full screen shows or hides the grips.
  if (event->type() == QEvent::WindowStateChange) placeGrips();
}

void MainWindow::setContent(QWidget* content) {
  // The content takes all the room below the title bar and the menu bar.
  static_cast<QVBoxLayout*>(layout())->addWidget(content, 1);
  placeGrips();  // the grips stay above the pages
}

void MainWindow::resizeEvent(QResizeEvent*) {
  // Both bars fill the title area; the menu title bar, made later, lies on top.
  frameBar_->setGeometry(titleArea_->rect());
  menuTitleBar_->setGeometry(titleArea_->rect());
  // The buttons are moved for the new width first, so the mask built next uses their new geometry.
  menuTitleBar_->updateButtonPosition();
  updateTitleMask();
  placeGrips();
}

void MainWindow::updateTitleMask() {
  // The right-hand buttons lie over the frame bar; only they take clicks.
  QRegion buttons;
  // Hidden buttons add nothing, so clicks at their places reach the frame bar.
  for (QWidget* b : {static_cast<QWidget*>(menuTitleBar_->helpButton()),
                     static_cast<QWidget*>(menuTitleBar_->menuButton()),
                     static_cast<QWidget*>(menuTitleBar_->wifiButton())})
    if (!b->isHidden()) buttons += b->geometry();
  menuTitleBar_->setMask(buttons);
}

Qt::Edges MainWindow::edgesAt(const QPoint& p) const {
  // Example at width 1100: a point at x = 1097, y = 2 gives RightEdge and TopEdge, a top-right
  // resize; a maximised window yields no edges.
  Qt::Edges edges;
  if (isMaximized()) return edges;
  if (p.x() < kEdge) edges |= Qt::LeftEdge;
  if (p.x() >= width() - kEdge) edges |= Qt::RightEdge;
  if (p.y() < kEdge) edges |= Qt::TopEdge;
  if (p.y() >= height() - kEdge) edges |= Qt::BottomEdge;
  return edges;
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  const Qt::Edges edges = edgesAt(event->position().toPoint());
  // Presses away from the frame band do nothing here.
  if (edges && windowHandle()) windowHandle()->startSystemResize(edges);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  const Qt::Edges e = edgesAt(event->position().toPoint());
  // The same diagonal pairs as in EdgeGrip; away from the frame unsetCursor brings back the
  // inherited cursor.
  if ((e & Qt::LeftEdge && e & Qt::TopEdge) || (e & Qt::RightEdge && e & Qt::BottomEdge))
    setCursor(Qt::SizeFDiagCursor);
  else if ((e & Qt::RightEdge && e & Qt::TopEdge) || (e & Qt::LeftEdge && e & Qt::BottomEdge))
    setCursor(Qt::SizeBDiagCursor);
  else if (e & (Qt::LeftEdge | Qt::RightEdge))
    setCursor(Qt::SizeHorCursor);
  else if (e & (Qt::TopEdge | Qt::BottomEdge))
    setCursor(Qt::SizeVerCursor);
  else
    unsetCursor();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == titleArea_ || watched == frameBar_) {
    // The double-click is consumed, so neither bar sees it.
    if (event->type() == QEvent::MouseButtonDblClick) {
      isMaximized() ? showNormal() : showMaximized();
      return true;
    }
    if (event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // The press is mapped into window coordinates so edgesAt can test it against the frame; a
      // press in the title's top rows resizes instead of moving.
      const QPoint inWindow = static_cast<QWidget*>(watched)->mapTo(this, mouse->position().toPoint());
      if (const Qt::Edges edges = edgesAt(inWindow); edges && windowHandle()) {
        windowHandle()->startSystemResize(edges);
        return true;
      }
      // Only the left button moves the window; other presses and events fall through to the
      // default handling.
      if (mouse->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::closeNow() {
  // With closing_ set, closeEvent accepts at once.
  closing_ = true;
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The question is asked only when the session asks for it and no close is already decided.
  if (closing_ || !AppSession::shared().showCloseMessage()) {
    event->accept();
    return;
  }
  // A location was set on an iPhone: ask first, as a sheet on the window.
  event->ignore();
  // A second close while the question is open does nothing; the QPointer clears when the box
  // deletes itself on closing, so a later close asks again.
  if (closeQuestion_) return;
  // Titled with the program's name (an empty title would show the
  // executable's lower-case name).
  auto* box = new QMessageBox(QMessageBox::Information, localized(QStringLiteral("app_name")),
                              localized(QStringLiteral("confirm_exit")), QMessageBox::NoButton, this);
  box->setInformativeText(localized(QStringLiteral("close_message")));
  QAbstractButton* exitButton = box->addButton(localized(QStringLiteral("exit")), QMessageBox::AcceptRole);
  box->addButton(localized(QStringLiteral("cancel")), QMessageBox::RejectRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // A sheet over this window only; open() returns at once and the answer comes through
  // buttonClicked.
  box->setWindowModality(Qt::WindowModal);
  connect(box, &QMessageBox::buttonClicked, this, [this, exitButton](QAbstractButton* clicked) {
    // Cancel only closes the box; the window stays.
    if (clicked != exitButton) return;
    // closing_ is set before close() so this closeEvent accepts instead of asking again; terminate
    // then ends the program.
    closing_ = true;
    close();
    if (terminate) terminate();
  });
  closeQuestion_ = box;
  box->open();
}

// ---------------------------------------------------------------- AppStartup

QAction* AppStartup::newMenuItem(QMenu* menu, const QString& text, int tag, QMenu* subMenu) {
  // Each item's callback posts the main-menu notification with its tag under "menuType"; observers
  // of that notification act on it.
  return MenuTitleBar::newMenuItem(menu, text, tag, subMenu, [](int t) {
    NotificationCenter::defaultCenter().post(QString::fromLatin1(notification::kMainMenu),
                                             QVariantMap{{QStringLiteral("menuType"), t}});
  });
}

void AppStartup::finishLaunching() {
  std::optional<ios::IosError> error;
  // A failed subscription is only logged; the menu is still built.
  if (!IosDeviceWatcher::sharedManager().subscribeForNotifications(&error))
    consoleLog(lcUi(), QStringLiteral(
                           "AppDelegate.applicationDidFinishLaunching error subscribing to notifications %1")
                           .arg(error ? error->description() : QStringLiteral("(null)")));
  // The QPointer drops the deferred call if this object is gone by then.
  QPointer<AppStartup> self(this);
  runOnMain([self] {
    if (self) self->setupMenu();
  });
}

void AppStartup::setupMenu() {
  // Without the window nothing is built.
  if (!window_) return;
  QMenuBar* bar = window_->menuBar();
  auto text = [](const char* key) { return localized(QString::fromLatin1(key)); };
  QMenu* app = bar->addMenu(text("app_name"));
  newMenuItem(app, text("about"), menu::kAbout, nullptr);
  newMenuItem(app, text("check_update"), menu::kCheckUpdate, nullptr);
  // Items whose tag has no target are left out; the FAQ and contact items below follow the same
  // rule.
  if (MenuTitleBar::hasTarget(menu::kSocial)) newMenuItem(app, text("facebook"), menu::kSocial, nullptr);
  QPointer<MainWindow> window = window_;
  // Unlike the other items this acts directly: it minimises the window, with the app name put in
  // for "{name}".
  app->addAction(text("hide_app").replace(QStringLiteral("{name}"), text("app_name")), [window] {
    if (window) window->showMinimized();
  });
  newMenuItem(app, text("quit"), menu::kQuit, nullptr);
  auto* languageMenu = new QMenu(text("langrage"), bar);
  for (const Language& l : languages::kAll)
    newMenuItem(languageMenu, QString::fromUtf8(l.menuName), l.menuTag, nullptr);
  // The top-level language and support menus carry their tag in the action's data.
  bar->addMenu(languageMenu)->setData(int{menu::kLanguage});
  auto* support = new QMenu(text("support"), bar);
  newMenuItem(support, text("controller_test"), menu::kControllerTest, nullptr);
  for (auto [key, tag] : {std::pair{"faq", menu::kFaq}, std::pair{"contact_us", menu::kContact}})
    if (MenuTitleBar::hasTarget(tag)) newMenuItem(support, text(key), tag, nullptr);
  newMenuItem(support, text("open_log_folder"), menu::kOpenLogFolder, nullptr);
  bar->addMenu(support)->setData(int{menu::kSupport});
}
