#include "map/WebEnginePage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "core/BuildConfig.h"
#include "core/Console.h"
#include "core/UserData.h"
#include "core/Settings.h"

namespace {

// Page errors go to the console log.
class ConsolePage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    if (level == ErrorMessageLevel)
      consoleLog(lcMap(),
                 QStringLiteral("Page error: %1 (%2:%3)").arg(message, source, QString::number(line)));
  }
};

class HeaderInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
    const QString site = Settings::siteUrl();
    info.setHttpHeader("User-Agent", QStringLiteral("Trovela/%1 (desktop location simulator%2)")
                                         .arg(QLatin1String(buildconfig::kVersion),
                                              site.isEmpty() ? QString() : QStringLiteral("; +") + site)
                                         .toUtf8());
    // The engine cancels a request whose Referer would leak an https address
    // to plain http, so the site is named only to https servers (the tile
    // servers we default to are https).
    if (!site.isEmpty() && scheme == QLatin1String("https")) info.setHttpHeader("Referer", site.toUtf8());
  }
};

QString webChannelScript() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The exact viewport script run when the document has loaded.
constexpr const char* kViewportScript =
    "var meta = document.createElement('meta'); meta.setAttribute('name', 'viewport'); "
    "meta.setAttribute('content', 'width=device-width'); "
    "document.getElementsByTagName('head')[0].appendChild(meta);";

// How much of a call text or message body a debug line shows.
constexpr qsizetype kLoggedCall = 300;

}  // namespace

// ---------------------------------------------------------------- delegate

WeakWebViewScriptMessageDelegate::WeakWebViewScriptMessageDelegate(WebEnginePage* delegate, QStringList names)
    : scriptDelegate_(delegate), names_(std::move(names)) {}

void WeakWebViewScriptMessageDelegate::post(const QString& name, const QVariant& body) {
  if (!scriptDelegate_ || !names_.contains(name)) return;
  qCDebug(lcMap).noquote() << "page message" << name << QDebug::toString(body).left(kLoggedCall);
  emit scriptDelegate_->scriptMessage(name, body);
}

// ---------------------------------------------------------------- page

namespace {

// Earlier versions kept the engine's files where Qt's per-application places
// are (organisation and application are both "trovela"): the page storage in
// ~/.cache/trovela/trovela/web-storage, the HTTP cache in
// ~/.cache/trovela/trovela/web and the profile's own files in
// ~/.local/share/trovela/trovela/QtWebEngine/trovela. What a page stored moves
// to the data folder once; the old cache is only a cache and goes.
void moveEarlierWebFolders(const QString& storage) {
  const QString oldCacheRoot = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                                   .filePath(QStringLiteral("trovela/trovela"));
  const QString oldDataRoot = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                                  .filePath(QStringLiteral("trovela/trovela"));
  if (!QFileInfo::exists(oldCacheRoot) && !QFileInfo::exists(oldDataRoot)) return;
  QDir().mkpath(storage);
  const QStringList earlier = {oldCacheRoot + QStringLiteral("/web-storage"),
                               oldDataRoot + QStringLiteral("/QtWebEngine/trovela")};
  for (const QString& from : earlier) {
    const QDir old(from);
    for (const QString& entry : old.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
      const QString target = QDir(storage).filePath(entry);
      // A move that fails (another file system) leaves the entry where it was.
      if (!QFileInfo::exists(target)) QDir().rename(old.filePath(entry), target);
    }
  }
  QDir(oldCacheRoot + QStringLiteral("/web")).removeRecursively();
  // Folders are taken away only when nothing is left in them.
  for (const QString& emptied :
       earlier + QStringList{oldCacheRoot, oldDataRoot + QStringLiteral("/QtWebEngine"), oldDataRoot})
    QDir().rmdir(emptied);
}

}  // namespace

QWebEngineProfile* WebEnginePage::profile() {
  static QWebEngineProfile* profile = [] {
    // One data folder and one cache folder: the pages' storage beside the
    // history and favourites, the HTTP cache in ~/.cache/trovela.
    const QString storage = userdata::dataFolder() + QStringLiteral("/QtWebEngine/trovela");
    const QString cache = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                              .filePath(QStringLiteral("trovela"));
    moveEarlierWebFolders(storage);
    // The engine writes a named profile's first files while the profile is
    // made, into the application's data location, which Qt builds from the
    // organisation and application names (~/.local/share/trovela/trovela):
    // without the organisation name meanwhile, that is the data folder, and
    // the path set right after is the same one.
    const QString organization = QCoreApplication::organizationName();
    QCoreApplication::setOrganizationName(QString());
    auto* p = new QWebEngineProfile(QStringLiteral("trovela"));
    QCoreApplication::setOrganizationName(organization);
    p->setPersistentStoragePath(storage);
    p->setCachePath(cache + QStringLiteral("/web"));
    p->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    p->setUrlRequestInterceptor(new HeaderInterceptor(p));
    return p;
  }();
  return profile;
}

WebEnginePage* WebEnginePage::createMapPage(const QStringList& handlerNames, QWidget* viewParent) {
  return new WebEnginePage(handlerNames, {{QStringLiteral("tileUrl"), Settings::tileUrl()}}, viewParent);
}

WebEnginePage::WebEnginePage(const QStringList& handlerNames, const QVariantMap& startupGlobals,
                             QWidget* viewParent) {
  view_ = new QWebEngineView(viewParent);
  auto* page = new ConsolePage(profile(), view_);
  view_->setPage(page);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
  page->settings()->setFontSize(QWebEngineSettings::MinimumFontSize, 0);

  delegate_ = new WeakWebViewScriptMessageDelegate(this, handlerNames);
  delegate_->setParent(this);  // goes with the page; it only ever held the page weakly
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("trovelaBridge"), delegate_);
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);

  // At document creation: the channel library, the startup values, and the
  // message handlers. Posts made before the channel is up are queued.
  const QString names = QString::fromUtf8(
      QJsonDocument(QJsonArray::fromStringList(handlerNames)).toJson(QJsonDocument::Compact));
  const QString globals = QString::fromUtf8(
      QJsonDocument(QJsonObject::fromVariantMap(startupGlobals)).toJson(QJsonDocument::Compact));
  QWebEngineScript bridge;
  bridge.setName(QStringLiteral("trovela-bridge"));
  bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bridge.setWorldId(QWebEngineScript::MainWorld);
  bridge.setRunsOnSubFrames(false);
  bridge.setSourceCode(webChannelScript() + QStringLiteral(R"JS(
;(function () {
  window.trovela = %1;
  var names = %2, pending = [], bridge = null, handlers = {};
  names.forEach(function (name) {
    handlers[name] = { postMessage: function (body) {
      var value = body === undefined ? null : body;
      if (bridge) bridge.post(name, value); else pending.push([name, value]);
    } };
  });
  window.webkit = { messageHandlers: handlers };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.trovelaBridge;
    pending.forEach(function (m) { bridge.post(m[0], m[1]); });
    pending = [];
  });
})();
)JS")
                                                .arg(globals, names));
  page->scripts().insert(bridge);

  QWebEngineScript viewport;
  viewport.setName(QStringLiteral("viewport"));
  viewport.setInjectionPoint(QWebEngineScript::DocumentReady);
  viewport.setWorldId(QWebEngineScript::MainWorld);
  viewport.setRunsOnSubFrames(false);
  viewport.setSourceCode(QString::fromLatin1(kViewportScript));
  page->scripts().insert(viewport);

  connect(page, &QWebEnginePage::loadStarted, this, [this] { loaded_ = false; });
  connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (!ok && view_)
      consoleLog(lcMap(), QStringLiteral("Page failed to load: %1").arg(view_->url().toString()));
    loaded_ = true;
    flush();
    emit loadFinished(ok);
  });
}

WebEnginePage::~WebEnginePage() {
  // The view may belong to a widget tree; the delegate forgets us either way.
  if (delegate_) delegate_->setScriptDelegate(nullptr);
  if (view_ && !view_->parent()) delete view_;
}

void WebEnginePage::load(const QUrl& address) {
  qCDebug(lcMap).noquote() << "page load" << address.toString(QUrl::RemoveQuery);
  loaded_ = false;
  if (view_) view_->load(address);
}

void WebEnginePage::runJS(const QString& callText) {
  // A call may carry a whole track; its start says enough.
  qCDebug(lcMap).noquote() << "page call" << callText.left(kLoggedCall);
  if (!loaded_) {
    pending_.push_back(callText);
    return;
  }
  if (view_) view_->page()->runJavaScript(callText);
}

void WebEnginePage::flush() {
  while (view_ && !pending_.empty()) {
    view_->page()->runJavaScript(pending_.front());
    pending_.pop_front();
  }
}
