// The map screen's panels: how they are built, and how they show the march's
// states (the ways chosen, the march under way, nothing planned).

#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

#include "controls/Colors.h"
#include "core/DeviceRegistry.h"
#include "core/Localizer.h"
#include "mapscreen/GpxControls.h"
#include "mapscreen/GroupPanel.h"
#include "mapscreen/MapView.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/PlacesController.h"

namespace {

// A panel: rounded corners of radius 5 on the application's background colour.
QWidget* makePanel(QWidget* parent, int width, int height) {
  auto* panel = new QWidget(parent);
  panel->resize(width, height);
  panel->setObjectName(QStringLiteral("panel"));
  panel->setAttribute(Qt::WA_StyledBackground);
  panel->setStyleSheet(
      QStringLiteral("QWidget#panel { background: %1; border-radius: 5px; }").arg(kBgColor().name()));
  panel->hide();
  return panel;
}

// AppKit places from the lower left; these panels are laid out that way.
QRect fromBottom(const QWidget* panel, int x, int y, int w, int h) {
  return QRect(x, panel->height() - y - h, w, h);
}

// The top panel's legend line, between the route's figures and "march".
const QRect kTopLegendLine(10, 50, MapView::kTopWidth - 20, 5);

}  // namespace

FlatButton* MapView::makeFlatButton(QWidget* parent, const QString& title) {
  auto* button = new FlatButton(parent);
  button->setTitle(title);
  // 14 units as the design gives them are pixels on the screen, not print points.
  QFont font = button->font();
  font.setPixelSize(14);
  button->setFont(font);
  button->setCornerRadius(4);
  button->setBorderWidth(1);
  button->setBorderNormalColor(kBlueColor());
  button->setBackgroundNormalColor(kBlueColor());
  button->setTitleNormalColor(QColor(Qt::white));
  button->setTitleSelectedColor(kBlueColor());
  QColor selected = kBlueColor();
  selected.setAlphaF(0.2f);
  button->setBackgroundSelectedColor(selected);
  button->setBackgroundHighlightColor(colorWithHex(0xAAAAAA, 0.2));
  button->setMomentary(true);
  button->setImagePosition(FlatButton::NoImage);
  return button;
}

void MapView::initView() {
  webArea_ = new QWidget(this);
  webArea_->setGeometry(rect());

  nameLabel_ = new QLabel(this);
  const auto device = DeviceRegistry::shared().runDevice();
  nameLabel_->setToolTip(device ? device->name().value_or(QString()) : QString());
  nameLabel_->setText(nameLabel_->toolTip());
  nameLabel_->setAlignment(Qt::AlignCenter);
  nameLabel_->setStyleSheet(
      QStringLiteral("QLabel { background: rgba(248,250,251,200); border-radius: 4px; padding: 2px 8px; }"));
  gpxControls_ = new GpxControls(this);
  groupPanel_ = new GroupPanel(*group_, this);
  connect(groupPanel_, &GroupPanel::resized, this, [this] { updateCoveredBottom(); });

  // Bottom panel: the march speed, the three ways, loop mode, the route's
  // favourite mark. The way buttons are as wide as their longest title, so no
  // language clips them, and the panel grows with them.
  bottomView_ = makePanel(this, bottomWidth_, kBottomHeight);
  speedCaption_ = new QLabel(localized(QStringLiteral("map_route_speed")), bottomView_);
  speedCaption_->setGeometry(10, 6, 170, 18);
  speedSlider_ = new SpeedSlider(bottomView_);
  speedSlider_->setRange(0, 100);
  speedSlider_->setGeometry(10, 26, 160, 22);
  speedLabel_ = new QLabel(bottomView_);
  speedLabel_->setGeometry(10, 50, 170, 18);
  drivingLabel_ = new QLabel(bottomView_);
  walkingLabel_ = new QLabel(bottomView_);
  straightLabel_ = new QLabel(bottomView_);
  walkButton_ = makeFlatButton(bottomView_, localized(QStringLiteral("map_walking_way")));
  driveButton_ = makeFlatButton(bottomView_, localized(QStringLiteral("map_driving_way")));
  straightButton_ = makeFlatButton(bottomView_, localized(QStringLiteral("map_straight_way")));
  int wayWidth = 70;
  for (FlatButton* b : {walkButton_, driveButton_, straightButton_})
    wayWidth = std::max(wayWidth, b->sizeHint().width());
  constexpr int kWaysLeft = 190, kWayGap = 8;
  bottomWidth_ = kWaysLeft + 3 * wayWidth + 2 * kWayGap + 10;
  bottomView_->resize(bottomWidth_, kBottomHeight);
  int x = kWaysLeft;
  for (auto [button, label] : {std::pair{walkButton_, walkingLabel_}, std::pair{driveButton_, drivingLabel_},
                               std::pair{straightButton_, straightLabel_}}) {
    button->setGeometry(fromBottom(bottomView_, x, 10, wayWidth, 50));
    label->setGeometry(fromBottom(bottomView_, x, 62, wayWidth, 34));
    label->setAlignment(Qt::AlignCenter);
    x += wayWidth + kWayGap;
  }
  loopComboBox_ = new QComboBox(bottomView_);
  loopComboBox_->addItem(localized(QStringLiteral("map_re_repeat")));
  loopComboBox_->addItem(localized(QStringLiteral("map_re_loop")));
  loopComboBox_->setCurrentIndex(0);
  loopComboBox_->setGeometry(10, 78, std::clamp(loopComboBox_->sizeHint().width(), 120, kWaysLeft - 20), 24);
  loopLabel_ = new QLabel(localized(QStringLiteral("loop_pattern_repeat")), bottomView_);
  loopLabel_->setGeometry(40, 112, kWaysLeft - 44, 24);
  favoriteButton_ = new HoverButton(bottomView_);
  favoriteButton_->setGeometry(10, 112, 24, 24);

  // Top panel, top to bottom: the route's figures and the lap count, the
  // legend line, then "march" on its own row; close at the top right.
  topView_ = makePanel(this, kTopWidth, kPanelHeight);
  marchButton_ = makeFlatButton(topView_, localized(QStringLiteral("march")));
  marchButton_->setGeometry(fromBottom(topView_, (kTopWidth - 100) / 2, 4, 100, 24));
  closeButton_ = new TitleBarButton(qint64{0}, topView_);
  closeButton_->move(kTopWidth - 5 - closeButton_->width(), 5);
  routeDistanceLabel_ = new QLabel(topView_);
  routeDistanceLabel_->setGeometry(10, 4, kTopWidth - 40, 18);
  routeTimeLabel_ = new QLabel(topView_);
  routeTimeLabel_->setGeometry(10, 26, 170, 18);
  // The spin box shows the lap count itself; the field keeps the same text for
  // callers but is not shown (two numbers for one count read as two settings).
  stepper_ = new QSpinBox(topView_);
  stepper_->setRange(1, 9999);
  stepper_->setGeometry(kTopWidth - 70, 24, 60, 22);
  timesTextField_ = new QLineEdit(QStringLiteral("1"), topView_);
  timesTextField_->setReadOnly(true);
  timesTextField_->hide();
  timesLabel_ = new QLabel(localized(QStringLiteral("map_re_times")), topView_);
  timesLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  timesLabel_->setGeometry(180, 24, kTopWidth - 70 - 4 - 180, 22);

  // Progress panel: the legend line with its marker, lap counter, play/pause.
  routeProgressView_ = makePanel(this, kTopWidth, kPanelHeight);
  marchLabel_ = new QLabel(localized(QStringLiteral("march_route")), routeProgressView_);
  marchLabel_->setGeometry(10, 3, kTopWidth - 130, 18);
  cTimesLabel_ = new QLabel(routeProgressView_);
  cTimesLabel_->setGeometry(kTopWidth - 110, 3, 60, 18);
  playButton_ = new HoverButton(routeProgressView_);
  playButton_->setGeometry(kTopWidth - 40, 2, 22, 22);
  setPlayImage(QStringLiteral("play1"));
  locationImageView_ = new QLabel(routeProgressView_);
  locationImageView_->setPixmap(QPixmap::fromImage(namedImage(QStringLiteral("location"))));
  placeMarker(2);
  // Under the legend line: how far the march has come and how long the rest
  // takes, and the way to end it.
  stopButton_ = makeFlatButton(routeProgressView_, localized(QStringLiteral("march_stop")));
  const int stopWidth = std::max(80, stopButton_->sizeHint().width());
  stopButton_->setGeometry(kTopWidth - 10 - stopWidth, 52, stopWidth, 26);
  progressLabel_ = new QLabel(routeProgressView_);
  progressLabel_->setGeometry(10, 48, kTopWidth - 20 - stopWidth - 8, 34);

  legendLine_ = new LineView(topView_);
  legendLine_->setGeometry(kTopLegendLine);

  setRouteFavorite(false);
}

void MapView::connectControls() {
  MarchController* march = march_.get();
  speedSlider_->cell().delegate = [march] { march->sliderValueChange(); };
  connect(speedSlider_, &QSlider::valueChanged, march, &MarchController::sliderValueChange);
  connect(walkButton_, &FlatButton::action, march, &MarchController::walkClick);
  connect(driveButton_, &FlatButton::action, march, &MarchController::driveClick);
  connect(straightButton_, &FlatButton::action, march, &MarchController::straightClick);
  connect(loopComboBox_, &QComboBox::activated, march, &MarchController::loopModeChosen);
  connect(stepper_, &QSpinBox::valueChanged, march, &MarchController::lapsChanged);
  connect(marchButton_, &FlatButton::action, march, &MarchController::routeClick);
  connect(closeButton_, &QAbstractButton::clicked, march, &MarchController::topCloseClick);
  connect(playButton_, &QAbstractButton::clicked, march, &MarchController::playClick);
  connect(stopButton_, &FlatButton::action, march, &MarchController::stopClick);
  connect(favoriteButton_, &QAbstractButton::clicked, places_.get(), &PlacesController::favoriteAction);
}

void MapView::setPlayImage(const QString& name) {
  playImageName_ = name;
  const QImage image = namedImage(name);
  playButton_->setNormalImage(image);
  playButton_->setHoverImage(image);
}

void MapView::placeMarker(double x) {
  markerOrigin_ = QPointF(x, 44);
  locationImageView_->setGeometry(
      fromBottom(routeProgressView_, static_cast<int>(std::lround(x)), 44, 16, 16));
}

void MapView::placeProgressMarker(double fraction) {
  placeMarker((kTopWidth - 20) * fraction + 2);
}

void MapView::setRouteFavorite(bool favorite) {
  favoriteImageName_ = favorite ? QStringLiteral("win_favorite1") : QStringLiteral("win_favorite");
  const QImage image = namedImage(favoriteImageName_);
  favoriteButton_->setNormalImage(image);
  favoriteButton_->setHoverImage(image);
  favoriteButton_->setCurrentImage(image);
}

void MapView::showRoadWays(bool shown) {
  for (QWidget* w : std::initializer_list<QWidget*>{walkButton_, driveButton_, straightButton_, walkingLabel_,
                                                    drivingLabel_, straightLabel_})
    w->setVisible(shown);
}

// ---------------------------------------------------------------- the panels

void MapView::showBottomPanel() {
  bottomView_->show();
  updateCoveredBottom();
}

void MapView::showWayPanel(PlannedWays::Way way) {
  // A fresh legend line of the way's type and colour.
  delete legendLine_;
  legendLine_ = new LineView(topView_);
  legendLine_->setGeometry(kTopLegendLine);
  legendLine_->setLineType(way == PlannedWays::Way::Walking ? 1 : 0);
  // The colours of the lines on the map: an imported track is drawn purple.
  legendLine_->setLineColor(colorWithHex(way == PlannedWays::Way::Driving   ? 0x0000FF
                                         : way == PlannedWays::Way::Walking ? 0x00CC00
                                         : way == PlannedWays::Way::Track   ? 0x8E44AD
                                                                            : 0xCC0000));
  legendLine_->show();
  {
    QSignalBlocker block(stepper_);
    stepper_->setValue(1);
  }
  timesTextField_->setText(QStringLiteral("1"));
  placeMarker(2);
  topView_->show();
  keepFocusOffThePage(routeProgressView_);
  routeProgressView_->hide();
  updateCoveredBottom();
}

void MapView::showProgressPanel() {
  keepFocusOffThePage(topView_);
  legendLine_->setParent(routeProgressView_);
  legendLine_->setGeometry(fromBottom(routeProgressView_, 10, 40, kTopWidth - 20, 5));
  legendLine_->show();
  locationImageView_->raise();
  topView_->hide();
  routeProgressView_->show();
  updateCoveredBottom();
}

void MapView::hideProgressPanel() {
  keepFocusOffThePage(routeProgressView_);
  routeProgressView_->hide();
  updateCoveredBottom();
}

void MapView::hideWayPanel() {
  topView_->hide();
  updateCoveredBottom();
}

void MapView::hideMarchPanels() {
  for (QWidget* panel : {bottomView_, topView_, routeProgressView_}) keepFocusOffThePage(panel);
  bottomView_->hide();
  topView_->hide();
  routeProgressView_->hide();
  updateCoveredBottom();
}
