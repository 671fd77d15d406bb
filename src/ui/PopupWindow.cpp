/*
 * Shows one popup type in a web page. loadPage starts loading html/popup.html with the language
 * and, when no site is set, a links=0 flag. When loading succeeds, showType titles the window and
 * sends that type's page call, both looked up in kTypes. The load handler reads type_, so setType
 * has to come before the load finishes. Messages from the page reach pageMessage and go through
 * kRoutes to handlers that close the dialog, open site addresses through the replaceable opener,
 * or post notifications; the controller feed made by loadPage is active only while the controller
 * type is shown.
 */
#include "ui/PopupWindow.h"

#include <QDesktopServices>
#include <QDialog>
#include <QTimer>

#include "core/MessageTable.h"
#include "core/Console.h"
#include "core/Localizer.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Resources.h"
#include "core/Settings.h"
#include "core/ScreenKinds.h"

namespace {

// Each popup type's window title key and page call, in the order of popup::Type.
struct PopupType {
  popup::Type type;
  const char* title;
  const char* call;
};
// A type with no row here gets no title or page call; several types share the app_name title key.
constexpr PopupType kTypes[] = {{popup::kDisclaimer, "disclaimer", "app_InitDisclaimer()"},
                                {popup::kAbout, "about", "app_InitAbout()"},
                                {popup::kWifi, "popup_wifi_title", "app_InitWifi()"},
                                {popup::kDeviceDisplay, "popup_display_title", "app_InitDeviceDisplay()"},
                                {popup::kWifiOn, "popup_wifi_on_title", "app_InitWifiOn()"},
                                {popup::kDeveloperMode, "popup_dev_title", "app_InitDevOn()"},
                                {popup::kTrust, "app_name", "app_InitTrust()"},
                                {popup::kUnlock, "app_name", "app_InitUnlock()"},
                                {popup::kReconnect, "app_name", "app_InitReconnect()"},
                                {popup::kUnknown, "app_name", "app_InitUnknown()"},
                                {popup::kController, "app_name", "app_InitGame()"}};

// Linear search; a value not in kTypes gives nullptr, which titleKey and pageCall turn into empty
// strings.
const PopupType* findType(popup::Type type) {
  for (const PopupType& t : kTypes)
    if (t.type == type) return &t;
  return nullptr;
}

}  // namespace

// Every message of the popup page, and what it does (no message has a body
// the native side reads).
struct PopupWindow::Route {
  const char* name;
  void (PopupWindow::*handle)();
};
// The developer-mode and trust confirmations both end in reconnect; ProgramScreens gives these
// names to the page when it makes it.
const PopupWindow::Route PopupWindow::kRoutes[] = {
    {"CallbackClose", &PopupWindow::closePopup},       {"CallbackAboutLink", &PopupWindow::openSite},
    {"CallbackWifiLink", &PopupWindow::openWifiHelp},  {"CallbackDevConfirm", &PopupWindow::reconnect},
    {"CallbackTrustConfirm", &PopupWindow::reconnect}, {"CallbackCheckVersion", &PopupWindow::checkVersion},
    {"CallbackContactUs", &PopupWindow::openContact}};

const QStringList& PopupWindow::messageNames() {
  // Built once, on the first call, and kept for the life of the program.
  static const QStringList names = messagetable::names(kRoutes);
  return names;
}

QString PopupWindow::titleKey(popup::Type type) {
  const PopupType* t = findType(type);
  return t ? QString::fromLatin1(t->title) : QString();
}

QString PopupWindow::pageCall(popup::Type type) {
  const PopupType* t = findType(type);
  return t ? QString::fromLatin1(t->call) : QString();
}

// For example, with a language code of en and no site set, the address is the popup file's URL
// followed by ?l=en&links=0.
QUrl PopupWindow::pageAddress() {
  // Without a site its links would lead nowhere: "links=0" tells the page to leave them out.
  return QUrl(QUrl::fromLocalFile(Resources::path(QStringLiteral("html/popup.html"))).toString() +
              QStringLiteral("?l=") + localized(QStringLiteral("lag")) +
              (Settings::siteUrl().isEmpty() ? QStringLiteral("&links=0") : QString()));
}

PopupWindow::PopupWindow(WebPage* page, QWidget* parent) : QWidget(parent), page_(page) {
  opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  if (page_) {
    connect(page_, &WebPage::scriptMessage, this, &PopupWindow::pageMessage);
    // A failed load is only logged, so the page is never told its type; a successful one shows
    // whatever type_ holds at that moment.
    connect(page_, &WebPage::loadFinished, this, [this](bool ok) {
      if (!ok) {
        consoleLog(lcUi(), QStringLiteral("网页加载失败: %1").arg(pageAddress().toString()));
        return;
      }
      consoleLog(lcUi(), QStringLiteral("didFinishNavigation"));
      showType(type_);
    });
  }
}

PopupWindow::~PopupWindow() {
  stopControllerFeed();
}

void PopupWindow::setFrame(const QRect& frame) {
  winFrame_ = frame;
  resize(frame.size());
}

void PopupWindow::loadPage() {
  // window() is the top-level widget; only when the popup sits inside another window (the dialog)
  // is that window moved to the frame's top-left.
  if (QWidget* w = window(); w != this) w->move(winFrame_.topLeft());
  if (page_) page_->load(pageAddress());
  consoleLog(lcUi(), QStringLiteral("web loaded"));
  // Assigning a new feed destroys any earlier one, so calling loadPage again leaves a single feed.
  feed_ = std::make_unique<ControllerTestFeed>(page_);
}

void PopupWindow::stopControllerFeed() {
  feed_.reset();
}

void PopupWindow::showType(popup::Type type) {
  shownType_ = type;
  const QString key = titleKey(type);
  if (!key.isEmpty()) window()->setWindowTitle(localized(key));
  const QString call = pageCall(type);
  if (!call.isEmpty()) runJS(call);
  // Controller values go only to the controller test page.
  if (feed_) feed_->setActive(type == popup::kController);
}

// The call runs on the next event-loop pass. The QPointer copy skips it if the page is gone by
// then, and the timer's context drops it if the popup is gone.
void PopupWindow::runJS(const QString& call) {
  QPointer<WebPage> page = page_;
  QTimer::singleShot(0, this, [page, call] {
    if (page) page->runJS(call);
  });
}

void PopupWindow::openUrl(const QString& address) {
  if (address.isEmpty() || !opener) return;
  opener(QUrl(address));
}

void PopupWindow::closePopup() {
  QPointer<QWidget> self(this);
  // Deferred so the page's message handler returns before the window goes; a QDialog is accepted
  // so its exec() ends as accepted, and any other top-level window is just closed.
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    if (auto* dialog = qobject_cast<QDialog*>(self->window()))
      dialog->accept();
    else
      self->window()->close();
  });
}

// The body is ignored, and a name missing from kRoutes does nothing.
void PopupWindow::pageMessage(const QString& name, const QVariant&) {
  if (const Route* route = messagetable::find(kRoutes, name)) (this->*route->handle)();
}

void PopupWindow::openSite() {
  openUrl(Settings::siteUrl());
}

void PopupWindow::openWifiHelp() {
  const QString site = Settings::siteUrl();
  // With no site the link is dropped; otherwise the path is appended to the site address as it
  // stands.
  if (!site.isEmpty()) openUrl(site + QStringLiteral("/connect-device-via-wifi/"));
}

void PopupWindow::openContact() {
  const QString site = Settings::siteUrl();
  if (!site.isEmpty()) openUrl(site + QStringLiteral("/contact-us/"));
}

void PopupWindow::reconnect() {
  closePopup();
  // Posted at once: the wizard reacts before the popup has gone.
  NotificationCenter::defaultCenter().post(QString::fromLatin1(notification::kReConnect));
}

void PopupWindow::checkVersion() {
  // The same as the menu's "check for update", once the about popup has gone.
  closePopup();
  // No context object here, so the post still happens if the popup is destroyed before the timer
  // fires; the payload is the same one MenuTitleBar posts for its check-update item.
  QTimer::singleShot(0, [] {
    NotificationCenter::defaultCenter().post(
        QString::fromLatin1(notification::kMenu),
        QVariantMap{{QStringLiteral("menuType"), int{menu::kCheckUpdate}}});
  });
}
