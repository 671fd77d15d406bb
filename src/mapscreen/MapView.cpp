#include "mapscreen/MapView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QResizeEvent>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "controls/Colors.h"
#include "core/DeviceKinds.h"
#include "core/DeviceModel.h"
#include "core/DeviceRegistry.h"
#include "core/Format.h"
#include "core/Languages.h"
#include "core/Localizer.h"
#include "core/MBInfoModel.h"
#include "core/Resources.h"
#include "core/UserData.h"
#include "map/MapPageBridge.h"
#include "mapscreen/GpxControls.h"
#include "mapscreen/GroupPanel.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/PhoneGroup.h"
#include "mapscreen/PlacesController.h"
#include "mapscreen/SteeringController.h"
#include "tunnel/DeviceToolRunner.h"

namespace {

// The page's joystick at the lower left (left 20, 150 wide plus padding): our
// panels at the bottom stay right of it.
constexpr int kPageJoystickRight = 20 + 162 + 10;

// The interface language's own way of writing numbers ("1,0" in German).
QLocale languageLocale() {
  const auto language = languages::byCode(Localizer::shared().code());
  return QLocale(QLatin1String(language ? language->locale : languages::kAll.front().locale));
}

// `value` with `digits` decimals, rounded as printf rounds (cformat), written
// as the language writes it.
QString localNumber(double value, int digits) {
  if (!std::isfinite(value)) value = 0;
  return languageLocale().toString(cformat("%.*f", digits, value).toDouble(), 'f', digits);
}

}  // namespace

MapView::MapView(WebPage* page, QWidget* parent) : QWidget(parent), page_(page) {
  resize(900, 640);
  places_ = std::make_unique<PlacesController>(*this);
  march_ = std::make_unique<MarchController>(*this);
  steering_ = std::make_unique<SteeringController>(*this);
  group_ = std::make_unique<PhoneGroup>();
  // A phone that joins, or comes back, starts where the map's phone is.
  group_->setCurrentPoint([this] { return lastPoint(); });
  initView();
  connectControls();
  // The phone's worker tells a refused position later, on the main thread.
  dispatch_.setFailureHandler([](const QString& why) {
    postWarning(QStringLiteral("location_not_sent"),
                localized(QStringLiteral("location_not_sent_detail")).replace(QStringLiteral("{why}"), why),
                4);
  });
  if (page_) {
    // The page is not kept alive by us and we are not kept alive by it:
    // messages after either is gone are dropped with the connection.
    connect(page_, &WebPage::scriptMessage, places_.get(),
            [this](const QString& name, const QVariant& body) { mappage::dispatch(*places_, name, body); });
    page_->load(pageAddress());
  }
}

MapView::~MapView() {
  march_->pause();
  steering_->stop();
  // The panel shows the group: it goes first.
  delete groupPanel_;
}

void MapView::runJS(const QString& call) {
  if (page_) page_->runJS(call);
}

const QStringList& MapView::messageNames() {
  return mappage::messageNames();
}

QUrl MapView::pageAddress() {
  const QString query = QStringLiteral("?l=%1&culture=%2&gps=%3")
                            .arg(localized(QStringLiteral("lag")), localized(QStringLiteral("culture")),
                                 userdata::lastLocation());
  // Percent-encode what may not stand in an address; "?&=," stay as they are.
  const QByteArray encoded = query.toUtf8().toPercentEncoding("?&=,/:-._~");
  return QUrl(QUrl::fromLocalFile(Resources::path(QStringLiteral("maphtml/index.html"))).toString() +
                  QString::fromLatin1(encoded),
              QUrl::StrictMode);
}

QString MapView::languageNumber(double value, int digits) {
  return localNumber(value, digits);
}

// The localized text of `key` with its {name} places filled in.
QString MapView::filledText(const QString& key,
                            std::initializer_list<std::pair<const char*, QString>> values) {
  QString text = localized(key);
  for (const auto& [name, value] : values)
    text.replace(QLatin1Char('{') + QLatin1String(name) + QLatin1Char('}'), value);
  return text;
}

void MapView::setWebView(QWidget* webView) {
  webView->setParent(webArea_);
  webView->setGeometry(webArea_->rect());
  webView->show();
  webArea_->lower();
  if (gpxControls_) gpxControls_->watchDrops(webView);
}

void MapView::resizeEvent(QResizeEvent*) {
  placeNameLabel();
  for (QWidget* child : webArea_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    child->setGeometry(QRect(QPoint(0, 0), size()));
  webArea_->setGeometry(rect());
  // Centred, unless that would put the bottom panel over the page's joystick;
  // the top panel sits centred over the bottom one.
  const int bottomX =
      std::max(kPageJoystickRight, std::min((width() - bottomWidth_) / 2, width() - bottomWidth_ - 10));
  bottomView_->move(bottomX, height() - kBottomHeight - 10);
  topView_->move(bottomX + (bottomWidth_ - kTopWidth) / 2, height() - kBottomHeight - kPanelHeight - 20);
  routeProgressView_->move(topView_->pos());
  updateCoveredBottom();
}

void MapView::placeNameLabel() {
  // The phone's name, centred at the top of the map between the page's
  // toolbar and record lists; a name too long for the gap is shortened (the
  // whole name is in the tooltip), and with no gap at all the label goes.
  const QString name = nameLabel_->toolTip();
  const int left = kPageToolbarRight, right = width() - kPageRecordsWidth;
  const int room = right - left;
  constexpr int kPadding = 16;  // the style sheet's padding, both sides
  if (name.isEmpty() || room < 60) {
    nameLabel_->hide();
    return;
  }
  const QFontMetrics metrics(nameLabel_->font());
  nameLabel_->setText(metrics.elidedText(name, Qt::ElideMiddle, room - kPadding));
  nameLabel_->adjustSize();
  const int w = std::min(nameLabel_->width(), room);
  const int x = std::clamp((width() - w) / 2, left, right - w);
  nameLabel_->setGeometry(x, 10, w, nameLabel_->height());
  nameLabel_->show();
  nameLabel_->raise();
}

void MapView::placeGroupPanel() {
  // Under the phone's name and the GPX bar, centred in the band between the
  // page's toolbar and record lists.
  if (!groupPanel_) return;
  int top = 10;
  const QWidget* bar = gpxControls_ ? gpxControls_->bar() : nullptr;
  for (const QWidget* w : {static_cast<const QWidget*>(nameLabel_), bar})
    if (w && !w->isHidden() && w->y() < 120) top = std::max(top, w->geometry().bottom() + 6);
  const int left = kPageToolbarRight, right = width() - kPageRecordsWidth;
  groupPanel_->setMaximumRowWidth(std::min(right - left, 480));
  groupPanel_->adjustSize();
  const int w = std::min(groupPanel_->width(), std::max(right - left, 120));
  // Centred, but never over the page's panels on either side.
  const int x =
      right - left >= w ? std::clamp((width() - w) / 2, left, right - w) : std::max(0, (width() - w) / 2);
  groupPanel_->setGeometry(x, top, w, groupPanel_->height());
  groupPanel_->raise();
}

void MapView::updateCoveredBottom() {
  // The page keeps popups, fitted routes and the followed position clear of
  // what covers the map; our panels are drawn over the page, which cannot see
  // them, so it is told: the panels at the bottom, and at the top the phone's
  // name and the GPX bar.
  if (!bottomView_ || !topView_ || !routeProgressView_) return;  // still being built
  int top = height();
  for (const QWidget* panel : {bottomView_, topView_, routeProgressView_})
    if (!panel->isHidden()) top = std::min(top, panel->y());
  const int covered = height() - top;
  if (covered != coveredBottom_) {
    coveredBottom_ = covered;
    runJS(QStringLiteral("setCoveredBottom(%1)").arg(covered));
  }
  placeGroupPanel();
  int coveredTop = 0;
  const QWidget* bar = gpxControls_ ? gpxControls_->bar() : nullptr;
  for (const QWidget* w :
       {static_cast<const QWidget*>(nameLabel_), bar, static_cast<const QWidget*>(groupPanel_)})
    if (w && !w->isHidden()) coveredTop = std::max(coveredTop, w->geometry().bottom() + 1);
  if (coveredTop != coveredTop_) {
    coveredTop_ = coveredTop;
    runJS(QStringLiteral("setCoveredTop(%1)").arg(coveredTop));
  }
}

void MapView::keepFocusOffThePage(QWidget* panel) {
  // A panel hidden with the keyboard's focus in it hands the focus on to the
  // next widget, which is the page's view: the page would then give it to its
  // first control (a marker) and could show or move things for that. The
  // map screen takes it instead (its arrow keys step the position).
  QWidget* focus = QApplication::focusWidget();
  if (focus && panel->isAncestorOf(focus)) setFocus(Qt::OtherFocusReason);
}

void MapView::showAlert(const QString& key) {
  // Informational, one button (the language's "OK"), as a sheet on the window.
  auto* alert =
      new QMessageBox(QMessageBox::Information, QString(), localized(key), QMessageBox::NoButton, this);
  alert->addButton(localized(QStringLiteral("ok")), QMessageBox::AcceptRole);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  alert->open();
}

// ---------------------------------------------------------------- location dispatch

bool MapView::setLocation(const MapPoint& point, std::function<void(bool)> done) {
  // The dispatch keeps the last point: a position that is one, also when no
  // phone takes it; what it refuses leaves the last point as it was.
  const Result<void> sent = dispatch_.setLocation(point, std::move(done));
  // The group gets every position that is one, also when the map's own
  // phone did not take it.
  if (sent || sent.failure().kind != Failure::Kind::kBadInput) group_->send(point);
  if (sent) {
    sendFailures_.succeeded();
    return true;
  }
  tellNotSent(sent.failure());
  return false;
}

void MapView::tellNotSent(const Failure& failure) {
  // One warning per run of failures: a march that keeps failing does not
  // post one every tick.
  if (!sendFailures_.failed()) return;
  postWarning(
      QStringLiteral("location_not_sent"),
      localized(QStringLiteral("location_not_sent_detail")).replace(QStringLiteral("{why}"), failure.detail),
      4);
}

bool MapView::handOver(const DeviceRef& left) {
  const DeviceRef own = group_->takeOver(left);
  if (!own) return false;
  nameLabel_->setToolTip(own->name().value_or(QString()));
  placeNameLabel();
  updateCoveredBottom();
  sendFailures_.succeeded();
  return true;
}

void MapView::closeView() {
  march_->pause();
  steering_->stopJoystick();
  // The iOS 17+ location process clears the phone's position, then the tunnel
  // ends: the runner serving the map's phone (one of the group that took the
  // map over has a runner of its own).
  const auto device = DeviceRegistry::shared().runDevice();
  DeviceToolRunner& tool =
      device && devicekind::backendOf(*device) == devicekind::Backend::kDeviceServicesTool
          ? DeviceToolRunner::forPhone(device->udid())
          : DeviceToolRunner::sharedInstance();
  tool.stopAll();
  tool.closeTunnel();
  // The companion app re-sends its position until told to stop: a phone of a
  // kind that says so (Android) still attached gets its real position back
  // when the map closes. It goes through the phone's worker, after the
  // positions sent before it.
  const devicekind::Kind* kind = device ? devicekind::of(*device) : nullptr;
  if (kind && kind->stopOnMapClose && lastPoint()) dispatch_.stopLocation();
  // The iPhone's kept location connection is closed; the phone keeps its position.
  dispatch_.close();
  group_->closeAll();
  steering_->endGame();
}

void MapView::keyPressEvent(QKeyEvent* event) {
  // Not ours: not passed on to the page.
  if (!steering_->keyPressed(event->key())) event->ignore();
}
