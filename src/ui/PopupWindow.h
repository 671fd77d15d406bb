#pragma once
// One popup page ("html/popup.html") in the reused modal popup window: the
// type tells the page what to show; the page closes the popup, opens vendor
// pages, or asks the wizard to retry the iOS 17+ connection. The controller
// test popup (popup::kController) also gets the controller's live values.
// PopupWindow.cpp holds the two tables: each type's title and page call, and
// each of the page's messages with what it does.

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "core/ScreenKinds.h"
#include "map/WebPage.h"
#include "movement/ControllerTestFeed.h"

class PopupWindow : public QWidget {
  Q_OBJECT
 public:
  // The seven message names, in their order.
  static const QStringList& messageNames();
  // The window title key and the page call of a type; empty for a number that
  // is no type.
  static QString titleKey(popup::Type type);
  static QString pageCall(popup::Type type);
  static QUrl pageAddress();

  explicit PopupWindow(WebPage* page, QWidget* parent = nullptr);
  ~PopupWindow() override;

  popup::Type type() const { return type_; }
  void setType(popup::Type type) { type_ = type; }
  // The type the page was last told to show; none before it has loaded.
  std::optional<popup::Type> shownType() const { return shownType_; }
  QRect winFrame() const { return winFrame_; }
  void setFrame(const QRect& frame);

  // Moves the window to its frame, loads the page and starts the controller
  // feed; once loaded, the page shows type().
  void loadPage();
  void stopControllerFeed();
  // Titles the window and tells the page which type to show.
  void showType(popup::Type type);
  void runJS(const QString& call);
  void openUrl(const QString& address);
  // One message of the page, through the table in PopupWindow.cpp.
  void pageMessage(const QString& name, const QVariant& body);

  // Where addresses are opened (tests replace it).
  std::function<void(const QUrl&)> opener;

 private:
  // What the page's messages do.
  void closePopup();
  void openSite();
  void openWifiHelp();
  void openContact();
  void reconnect();
  void checkVersion();
  struct Route;
  static const Route kRoutes[];

  QPointer<WebPage> page_;
  popup::Type type_ = popup::kDisclaimer;
  std::optional<popup::Type> shownType_;
  QRect winFrame_;
  std::unique_ptr<ControllerTestFeed> feed_;
};
