/*
 * Draws the window's own title bars. WindowTitleBar puts three window buttons at the top left, a
 * one-pixel line along the bottom and the title in the middle, and acts on a click by the button's
 * type number. MenuTitleBar places its support, menu and Wi-Fi buttons from the right edge and
 * builds the popup menu, leaving out items with nowhere to go. Every command, whether from a menu
 * item or a kMainMenu notification, goes through menuAction, which opens site pages through the
 * replaceable opener, posts kMenu notifications or changes the stored language.
 */
#include "ui/TitleBars.h"

#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QUrl>

#include "controls/Colors.h"
#include "core/Console.h"
#include "core/AppSession.h"
#include "core/UserData.h"
#include "core/Languages.h"
#include "core/Localizer.h"
#include "core/NotificationNames.h"
#include "core/Settings.h"
#include "core/ScreenKinds.h"
#include "net/TextUtil.h"
#include "net/VersionModel.h"

// ---------------------------------------------------------------- WindowTitleBar

WindowTitleBar::WindowTitleBar(QWidget* parent) : QWidget(parent) {
  // The numbers 0, 1 and 2 are what titleButtonClicked acts on: close, minimise, and maximise or
  // restore.
  closeButton_ = new TitleBarButton(qint64{0}, this);
  minButton_ = new TitleBarButton(qint64{1}, this);
  zoomButton_ = new TitleBarButton(qint64{2}, this);  // maximise, and back
  for (TitleBarButton* b : {closeButton_, minButton_, zoomButton_}) {
    // Hovering over any of the three shows the hover state of all.
    b->setDelegate([this](bool hover, TitleBarButton*) {
      closeButton_->setHover(hover);
      minButton_->setHover(hover);
      zoomButton_->setHover(hover);
    });
    connect(b, &QAbstractButton::clicked, this, [this, b] { titleButtonClicked(b); });
  }
  line_ = new LineView(this);
  line_->setLineColor(QColor(0xDD, 0xDD, 0xDD));
  titleLabel_ = new QLabel(QStringLiteral("Trovela"), this);
  titleLabel_->adjustSize();
  updateButtonPosition();
}

void WindowTitleBar::updateButtonPosition() {
  // m centres the buttons vertically and is also the left margin. With a 40-high bar and 12-wide
  // buttons, m is 14: close sits at x 14, minimise at 31 and zoom at 48.
  const int m = (height() - closeButton_->height()) / 2;
  closeButton_->move(m, m);
  minButton_->move(closeButton_->x() + closeButton_->width() + 5, m);
  zoomButton_->move(minButton_->x() + minButton_->width() + 5, m);
  line_->setGeometry(0, height() - 1, width(), 1);
  titleLabel_->move((width() - titleLabel_->width()) / 2, (height() - titleLabel_->height()) / 2);
}

void WindowTitleBar::resizeEvent(QResizeEvent*) {
  updateButtonPosition();
}

void WindowTitleBar::titleButtonClicked(TitleBarButton* button) {
  QWidget* w = window();
  if (button->tbType() == 0)
    w->close();
  else if (button->tbType() == 1)
    w->showMinimized();
  else if (button->tbType() == 2)
    w->isMaximized() ? w->showNormal() : w->showMaximized();
}

// ---------------------------------------------------------------- MenuTitleBar

QString MenuTitleBar::languageName(int tag) {
  const auto language = languages::byMenuTag(tag);
  return language ? QString::fromUtf8(language->menuName) : QString();
}

QAction* MenuTitleBar::newMenuItem(QMenu* menu, const QString& text, int tag, QMenu* subMenu,
                                   std::function<void(int)> action) {
  // With a submenu, the item is the submenu's own action, and its text is then replaced by text;
  // data carries the tag either way.
  QAction* item = subMenu ? menu->addMenu(subMenu) : menu->addAction(text);
  item->setText(text);
  item->setData(tag);
  const QString current = localized(QStringLiteral("lag"));
  if (!current.isEmpty() && current == textutil::languageCodeOfMenuTag(tag)) {
    item->setCheckable(true);
    item->setChecked(true);
  }
  // Submenu items get no trigger of their own; their entries do, each passing its tag to action.
  if (!subMenu && action) QObject::connect(item, &QAction::triggered, [tag, action] { action(tag); });
  return item;
}

MenuTitleBar::MenuTitleBar(QWidget* parent) : QWidget(parent) {
  // There is no resize handler here, so the buttons follow the width only when
  // updateButtonPosition is called again.
  resize(1000, 40);
  opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // Held as a member so the subscription lasts as long as the bar; a notification carrying
  // menuType runs the same dispatcher as a menu click.
  mainMenu_ = Observation(NotificationCenter::defaultCenter(), QString::fromLatin1(notification::kMainMenu),
                          [this](const Notification& n) {
                            menuAction(n.object.toMap().value(QStringLiteral("menuType")).toInt());
                          });
  helpButton_ = makeButton(QStringLiteral("Top_Support"));
  // The support page is the vendor's help address: without a site or a vendor
  // service to name one, the button would do nothing, so it is not shown.
  helpButton_->setVisible(hasHelpPage());
  menuButton_ = makeButton(QStringLiteral("Top_Menu"));
  wifiButton_ = makeButton(QStringLiteral("Top_Wifi"));
  // openUrl drops an empty help_url, so a record without one does nothing.
  connect(helpButton_, &QAbstractButton::clicked, this, [this] {
    // The support page comes from the version record; none yet: nothing.
    if (const auto& version = AppSession::shared().versionModel()) openUrl(version->help_url);
  });
  connect(wifiButton_, &QAbstractButton::clicked, this, [this] { sendMenuNotification(menu::kWifiHelp); });
  updateButtonPosition();
  addPopMenu();
}

TitleBarButton* MenuTitleBar::makeButton(const QString& picture) {
  // Type 3 is none of the window buttons' numbers, and each of these buttons shows its hover state
  // on its own.
  auto* b = new TitleBarButton(qint64{3}, this);
  b->resize(30, 30);
  b->setButtonImageForNormal(picture, picture + QStringLiteral("_over"), picture + QStringLiteral("_over"),
                             QString());
  b->setDelegate([](bool hover, TitleBarButton* sender) { sender->setHover(hover); });
  return b;
}

void MenuTitleBar::placeLeftOf(TitleBarButton* button, double rightEdge) {
  // For example, in a bar 1000 wide with 30-wide buttons, support sits at x 965, menu at 930 and
  // Wi-Fi at 895; with support hidden, menu moves to 965 and Wi-Fi to 930.
  button->move(static_cast<int>(rightEdge - button->width() - 5), 5);
}

bool MenuTitleBar::hasHelpPage() {
  return !Settings::siteUrl().isEmpty() || !Settings::vendorApiBase().isEmpty();
}

bool MenuTitleBar::hasTarget(int tag) {
  switch (tag) {
    case menu::kGuide:
    case menu::kFaq:
    case menu::kContact: return !Settings::siteUrl().isEmpty();
    case menu::kSocial: return !Settings::socialUrl().isEmpty();
    // Check update, controller test, about, quit, the log folder, the languages and the two
    // submenu tags all fall here.
    default: return true;
  }
}

void MenuTitleBar::updateButtonPosition() {
  placeLeftOf(helpButton_, width());
  // A hidden support button leaves its place to the menu button.
  placeLeftOf(menuButton_, helpButton_->isHidden() ? width() : helpButton_->x());
  placeLeftOf(wifiButton_, menuButton_->x());
}

void MenuTitleBar::addPopMenu() {
  popMenu_ = new QMenu(QStringLiteral("My Popup Menu"), this);
  auto act = [this](int tag) {
    menuAction(tag);
    consoleLog(lcUi(), QStringLiteral("Menu Item Selected: %1").arg(tag));
  };
  auto add = [&](QMenu* menu, const char* key, int tag, QMenu* sub = nullptr) -> QAction* {
    // An item whose page is not set would do nothing: it is left out.
    if (!hasTarget(tag)) return nullptr;
    return newMenuItem(menu, localized(QString::fromLatin1(key)), tag, sub, act);
  };
  add(popMenu_, "guide", menu::kGuide);
  add(popMenu_, "check_update", menu::kCheckUpdate);
  add(popMenu_, "controller_test", menu::kControllerTest);
  auto* languageMenu = new QMenu(localized(QStringLiteral("langrage")), popMenu_);
  // Language entries go straight to newMenuItem, so hasTarget never filters them.
  for (const Language& l : languages::kAll)
    newMenuItem(languageMenu, languageName(l.menuTag), l.menuTag, nullptr, act);
  add(popMenu_, "langrage", menu::kLanguage, languageMenu);
  auto* support = new QMenu(localized(QStringLiteral("support")), popMenu_);
  add(support, "faq", menu::kFaq);
  add(support, "contact_us", menu::kContact);
  add(support, "open_log_folder", menu::kOpenLogFolder);
  // The support submenu is attached even if both site items were left out, since open log folder
  // always stays.
  add(popMenu_, "support", menu::kSupport, support);
  add(popMenu_, "facebook", menu::kSocial);
  add(popMenu_, "about", menu::kAbout);
  add(popMenu_, "quit", menu::kQuit);
  menuButton_->setMenu(popMenu_);
}

void MenuTitleBar::sendMenuNotification(int menuType) {
  // The key menuType is the same one menuAction reads from kMainMenu notifications.
  NotificationCenter::defaultCenter().post(QString::fromLatin1(notification::kMenu),
                                           QVariantMap{{QStringLiteral("menuType"), menuType}});
}

void MenuTitleBar::openUrl(const QString& address) {
  if (address.isEmpty()) return;  // an empty setting opens nothing
  if (opener) opener(QUrl(address));
}

void MenuTitleBar::openLogFolder() {
  const QString folder = userdata::dataFolder() + QStringLiteral("/log");
  // mkpath makes the folder and its parents if they are missing, so the first open has a folder to
  // show.
  QDir().mkpath(folder);
  if (opener) opener(QUrl::fromLocalFile(folder));
}

void MenuTitleBar::setLang(int tag) {
  const QString code = textutil::languageCodeOfMenuTag(tag);
  // An unknown tag, or the language already in use, saves nothing and posts nothing.
  if (code.isEmpty() || userdata::language() == code) return;
  userdata::setLanguage(code);
  // Posted after saving, so listeners read the new language.
  sendMenuNotification(menu::kLanguage);
}

void MenuTitleBar::menuAction(int tag) {
  const QString site = Settings::siteUrl();
  // For example, the FAQ opens the site address followed by /support/; with no site, every page
  // here does nothing.
  auto page = [&](const char* path) {
    if (!site.isEmpty()) openUrl(site + QLatin1String(path));
  };
  switch (tag) {
    case menu::kCheckUpdate:
    case menu::kControllerTest:
    // The bar does not act on these three itself; they are left to whoever listens for kMenu.
    case menu::kAbout: sendMenuNotification(tag); break;
    case menu::kGuide: page("/mac-guide-for-ios/"); break;
    case menu::kFaq: page("/support/"); break;
    case menu::kContact: page("/contact-us/"); break;
    case menu::kSocial: openUrl(Settings::socialUrl()); break;
    case menu::kQuit:
      if (closeWindow) closeWindow();
      break;
    case menu::kOpenLogFolder: openLogFolder(); break;
    default:
      // Language tags reach here and change the language; any other unknown tag, including the two
      // submenu tags, is ignored.
      if (languages::byMenuTag(tag)) setLang(tag);
      break;
  }
}
