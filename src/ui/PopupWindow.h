#pragma once
// One popup page ("html/popup.html") in the reused modal popup window: the
// type tells the page what to show; the page closes the popup, opens vendor
// pages, or asks the wizard to retry the iOS 17+ connection. The controller
// test popup (type 10) also gets the controller's live values.

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

#include "map/WebPage.h"
#include "movement/ControllerTestFeed.h"

class PopupWindow : public QWidget {
  Q_OBJECT
 public:
  // The seven message names, in their order.
  static const QStringList& messageNames();
  // The window title key and the page call of a type; empty outside 0 to 10.
  static QString titleKey(int type);
  static QString pageCall(int type);
  static QUrl pageAddress();

  explicit PopupWindow(WebPage* page, QWidget* parent = nullptr);
  ~PopupWindow() override;

  int type() const { return type_; }
  void setType(int type) { type_ = type; }
  int webType() const { return webType_; }
  QRect winFrame() const { return winFrame_; }
  void setFrame(const QRect& frame);

  void viewWillAppear();
  void viewWillDisappear();
  void initWithType(int type);
  void runJS(const QString& call);
  void openURL(const QString& address);
  void userContentController(const QString& name, const QVariant& body);

  // Where addresses are opened (tests replace it).
  std::function<void(const QUrl&)> opener;

 private:
  void closePopup();
  QPointer<WebPage> page_;
  int type_ = 0;
  int webType_ = -1;
  QRect winFrame_;
  std::unique_ptr<ControllerTestFeed> feed_;
};
