#pragma once
// The WebPage seam on Qt WebEngine: the only code that knows the web engine.
// The page sees window.webkit.messageHandlers.<name>.postMessage(body) for
// exactly the names it was made with; bodies travel over Qt WebChannel.
// Call texts sent before the page has loaded wait and then run in order.

#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <deque>

#include "map/WebPage.h"

class QWebChannel;
class QWebEngineView;
class QWidget;
class WebEnginePage;

// The object the page's messages arrive at. It holds the page's owner side
// weakly: once the WebEnginePage is gone, messages are dropped.
class WeakWebViewScriptMessageDelegate : public QObject {
  Q_OBJECT
 public:
  explicit WeakWebViewScriptMessageDelegate(WebEnginePage* delegate, QStringList names);
  WebEnginePage* scriptDelegate() const { return scriptDelegate_; }
  void setScriptDelegate(WebEnginePage* delegate) { scriptDelegate_ = delegate; }

 public slots:
  // Called from the page (over the web channel).
  void post(const QString& name, const QVariant& body);

 private:
  QPointer<WebEnginePage> scriptDelegate_;
  QStringList names_;
};

class WebEnginePage : public WebPage {
  Q_OBJECT
 public:
  // `handlerNames`: the message names the page may post to, in order.
  // `startupGlobals`: values the page finds as window.trovela before its own
  // scripts run (for example the tile address template).
  WebEnginePage(const QStringList& handlerNames, const QVariantMap& startupGlobals = {},
                QWidget* viewParent = nullptr);
  ~WebEnginePage() override;

  void load(const QUrl& address) override;
  void runJS(const QString& callText) override;

  QWebEngineView* view() const { return view_; }
  bool isLoaded() const { return loaded_; }

  // The program's browser profile: disk HTTP cache in the cache folder, and
  // the program's own User-Agent and Referer on its requests (tile servers ask
  // for both).
  static QWebEngineProfile* profile();

  // The map page's engine side: the tile address template comes from the
  // setting TROVELA_TILE_URL (read now, so a changed setting needs no rebuild).
  static WebEnginePage* createMapPage(const QStringList& handlerNames, QWidget* viewParent = nullptr);

 private:
  void flush();

  QPointer<QWebEngineView> view_;  // may end up owned by a widget tree
  QWebChannel* channel_ = nullptr;
  WeakWebViewScriptMessageDelegate* delegate_ = nullptr;
  std::deque<QString> pending_;
  bool loaded_ = false;
};
