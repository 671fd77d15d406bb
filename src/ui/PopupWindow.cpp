#include "ui/PopupWindow.h"

#include <QDesktopServices>
#include <QDialog>
#include <QTimer>

#include "core/Console.h"
#include "core/Localizer.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Resources.h"
#include "core/Settings.h"
#include "core/ScreenKinds.h"

const QStringList& PopupWindow::messageNames() {
  static const QStringList names = {"CallbackClose",      "CallbackAboutLink",    "CallbackWifiLink",
                                    "CallbackDevConfirm", "CallbackTrustConfirm", "CallbackCheckVersion",
                                    "CallbackContactUs"};
  return names;
}

namespace {
struct PopupType {
  const char* title;
  const char* call;
};
constexpr PopupType kTypes[] = {{"disclaimer", "app_InitDisclaimer()"},
                                {"about", "app_InitAbout()"},
                                {"popup_wifi_title", "app_InitWifi()"},
                                {"popup_display_title", "app_InitDeviceDisplay()"},
                                {"popup_wifi_on_title", "app_InitWifiOn()"},
                                {"popup_dev_title", "app_InitDevOn()"},
                                {"app_name", "app_InitTrust()"},
                                {"app_name", "app_InitUnlock()"},
                                {"app_name", "app_InitReconnect()"},
                                {"app_name", "app_InitUnknown()"},
                                {"app_name", "app_InitGame()"}};
}  // namespace

QString PopupWindow::titleKey(int type) {
  return type >= 0 && type <= 10 ? QString::fromLatin1(kTypes[type].title) : QString();
}

QString PopupWindow::pageCall(int type) {
  return type >= 0 && type <= 10 ? QString::fromLatin1(kTypes[type].call) : QString();
}

QUrl PopupWindow::pageAddress() {
  // Without a site its links would lead nowhere: "links=0" tells the page to leave them out.
  return QUrl(QUrl::fromLocalFile(Resources::path(QStringLiteral("html/popup.html"))).toString() +
              QStringLiteral("?l=") + localized(QStringLiteral("lag")) +
              (Settings::config("TROVELA_SITE_URL").isEmpty() ? QStringLiteral("&links=0") : QString()));
}

PopupWindow::PopupWindow(WebPage* page, QWidget* parent) : QWidget(parent), page_(page) {
  opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  if (page_) {
    connect(page_, &WebPage::scriptMessage, this, &PopupWindow::userContentController);
    connect(page_, &WebPage::loadFinished, this, [this](bool ok) {
      if (!ok) {
        consoleLog(lcUi(), QStringLiteral("网页加载失败: %1").arg(pageAddress().toString()));
        return;
      }
      consoleLog(lcUi(), QStringLiteral("didFinishNavigation"));
      initWithType(type_);
    });
  }
}

PopupWindow::~PopupWindow() {
  viewWillDisappear();
}

void PopupWindow::setFrame(const QRect& frame) {
  winFrame_ = frame;
  resize(frame.size());
}

void PopupWindow::viewWillAppear() {
  if (QWidget* w = window(); w != this) w->move(winFrame_.topLeft());
  if (page_) page_->load(pageAddress());
  consoleLog(lcUi(), QStringLiteral("web loaded"));
  feed_ = std::make_unique<ControllerTestFeed>(page_);
}

void PopupWindow::viewWillDisappear() {
  feed_.reset();
}

void PopupWindow::initWithType(int type) {
  webType_ = type;
  const QString key = titleKey(type);
  if (!key.isEmpty()) window()->setWindowTitle(localized(key));
  const QString call = pageCall(type);
  if (!call.isEmpty()) runJS(call);
  // Controller values go only to the controller test page.
  if (feed_) feed_->setActive(type == popup::kController);
}

void PopupWindow::runJS(const QString& call) {
  QPointer<WebPage> page = page_;
  QTimer::singleShot(0, this, [page, call] {
    if (page) page->runJS(call);
  });
}

void PopupWindow::openURL(const QString& address) {
  if (address.isEmpty() || !opener) return;
  opener(QUrl(address));
}

void PopupWindow::closePopup() {
  QPointer<QWidget> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    if (auto* dialog = qobject_cast<QDialog*>(self->window()))
      dialog->accept();
    else
      self->window()->close();
  });
}

void PopupWindow::userContentController(const QString& name, const QVariant&) {
  const QString site = Settings::config("TROVELA_SITE_URL");
  if (name == QLatin1String("CallbackClose")) {
    closePopup();
  } else if (name == QLatin1String("CallbackAboutLink")) {
    openURL(site);
  } else if (name == QLatin1String("CallbackWifiLink")) {
    if (!site.isEmpty()) openURL(site + QStringLiteral("/connect-device-via-wifi/"));
  } else if (name == QLatin1String("CallbackDevConfirm") || name == QLatin1String("CallbackTrustConfirm")) {
    closePopup();
    // Posted at once: the wizard reacts before the popup has gone.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(notification::kReConnect));
  } else if (name == QLatin1String("CallbackCheckVersion")) {
    // The same as the menu's "check for update", once the about popup has gone.
    closePopup();
    QTimer::singleShot(0, [] {
      NotificationCenter::defaultCenter().post(QString::fromLatin1(notification::kMenu),
                                               QVariantMap{{QStringLiteral("menuType"), 4}});
    });
  } else if (name == QLatin1String("CallbackContactUs")) {
    if (!site.isEmpty()) openURL(site + QStringLiteral("/contact-us/"));
  }
}
