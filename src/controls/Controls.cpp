/*
 * Draws the map screen's controls by hand. FlatButton keeps a state of 0, 1 or 2 that its mouse
 * events set. animateColorWithState turns that state and the optional per-state overrides into the
 * current border, background, tint, title colour and picture. relayout places the picture and
 * title rectangles whenever the size, font or content changes, and paintEvent draws only from
 * these stored values. HoverButton and StateButton swap whole pictures. TitleBarButton adds
 * pictures named by its type, a hover delegate and a pop-up menu. SpeedSlider hands bar painting
 * to SpeedSliderPainter, and LineView draws a legend line.
 */
#include "controls/Controls.h"

#include <QEnterEvent>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyleOptionSlider>

#include <cmath>

#include "controls/Colors.h"
#include "core/Resources.h"

QImage namedImage(const QString& name) {
  // qGuiApp is null before the application object exists; the ratio is then taken as 1.
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  if (ratio > 1.0) {
    QImage big(Resources::path(QStringLiteral("images/%1@2x.png").arg(name)));
    if (!big.isNull()) {
      // Marking the @2x file with ratio 2 makes logicalSize halve it, so it lays out at the plain
      // file's size; a missing @2x file falls back to the plain one.
      big.setDevicePixelRatio(2.0);
      return big;
    }
  }
  return QImage(Resources::path(QStringLiteral("images/%1.png").arg(name)));
}

void setBackgroundColor(QWidget* view, const QColor& color) {
  QPalette palette = view->palette();
  palette.setColor(QPalette::Window, color);
  view->setPalette(palette);
  // Without auto-fill the Window colour of the palette is not painted behind the widget.
  view->setAutoFillBackground(true);
  view->update();
}

namespace {

// The picture used as a mask over a plane of `tint`.
QImage tinted(const QImage& picture, const QColor& tint) {
  if (picture.isNull() || !tint.isValid()) return picture;
  QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
  out.setDevicePixelRatio(picture.devicePixelRatio());
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.drawImage(QPoint(0, 0), picture);
  // SourceIn keeps the tint only where the picture has alpha, giving the picture's shape in one
  // colour with its own transparency.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), tint);
  return out;
}

QSize logicalSize(const QImage& image) {
  // A 64x32 image at ratio 2 gives 32x16.
  return (QSizeF(image.size()) / image.devicePixelRatio()).toSize();
}

}  // namespace

// ---------------------------------------------------------------- FlatButton

FlatButton::FlatButton(QWidget* parent) : QAbstractButton(parent) {
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  // Installs the opacity effect and the initial rectangles before the first paint.
  applyEnabled();
  relayout();
}

void FlatButton::setMyState(qint64 state) {
  // An unchanged state returns early, so repeated enter events neither repaint nor count in
  // stateRepaints_.
  if (state == myState_) return;
  myState_ = state;
  animateColorWithState(state);
}

void FlatButton::setMomentary(bool momentary) {
  momentary_ = momentary;
  animateColorWithState(isDown() ? 2 : myState_);
}

void FlatButton::animateColorWithState(qint64 state) {
  // While disabled nothing changes, so colours set then show only at the next call after enabling.
  if (!isEnabled()) return;
  ++stateRepaints_;
  QColor border = borderNormal_.value_or(QColor());
  // With no normal override, background and title start from the colours last chosen (red and
  // black at first), while border and tint start invalid, which paintEvent treats as no border and
  // no tint.
  QColor background = backgroundNormal_.value_or(background_);
  QColor image = imageNormal_.value_or(QColor());
  QColor title = titleNormal_.value_or(title_);
  QImage picture = image_;
  // Each set override replaces the normal value. A state other than 1 or 2 keeps the normal set.
  if (state == 2) {
    if (borderHighlight_) border = *borderHighlight_;
    if (backgroundHighlight_) background = *backgroundHighlight_;
    if (imageHighlightColor_) image = *imageHighlightColor_;
    if (titleHighlight_) title = *titleHighlight_;
    if (!imageHighlight_.isNull()) picture = imageHighlight_;
  } else if (state == 1) {
    if (borderSelected_) border = *borderSelected_;
    if (backgroundSelected_) background = *backgroundSelected_;
    if (imageSelectedColor_) image = *imageSelectedColor_;
    if (titleSelected_) title = *titleSelected_;
    if (!imageSelected_.isNull()) picture = imageSelected_;
  }
  // Nothing in the program sets an animation time, so changes are immediate.
  border_ = border;
  background_ = background;
  imageTint_ = image;
  title_ = title;
  shownImage_ = picture;
  update();
}

void FlatButton::applyEnabled() {
  // Disabled: half opacity, and clicks pass through to what lies beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents, !isEnabled());
  // The effect installed earlier is reused instead of making a new one on every enabled change.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
  }
  effect->setOpacity(isEnabled() ? 1.0 : 0.5);
}

void FlatButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) applyEnabled();
  // The text size depends on the font, so the rectangles must be recomputed.
  if (event->type() == QEvent::FontChange) relayout();
  QAbstractButton::changeEvent(event);
}

QSize FlatButton::sizeHint() const {
  // Room for the title on one line (and the picture beside it) with a margin
  // all round, so a layout that asks is never narrower than what is drawn.
  const QFontMetrics metrics(font());
  const QSize title = text().isEmpty() ? QSize() : metrics.size(Qt::TextSingleLine, text());
  const QSize picture = image_.isNull() ? QSize() : logicalSize(image_);
  // Title 40x14, picture 16x16 and spacing 4 give 40+16+4+24 = 84 by max(14,16)+10 = 26.
  const int gap = !title.isEmpty() && !picture.isEmpty() ? qRound(spacing_) : 0;
  constexpr int kMarginX = 12, kMarginY = 5;
  return {title.width() + picture.width() + gap + 2 * kMarginX,
          std::max(title.height(), picture.height()) + 2 * kMarginY};
}

void FlatButton::mousePressEvent(QMouseEvent* event) {
  // The base press handling is not called; action() is this button's click signal.
  if (!isEnabled() || event->button() != Qt::LeftButton) return;
  mouseDown_ = true;
  setMyState(2);
}

void FlatButton::mouseReleaseEvent(QMouseEvent* event) {
  if (!mouseDown_ || event->button() != Qt::LeftButton) return;
  mouseDown_ = false;
  // Only momentary buttons drop back to 0 on release; others stay pressed-looking until the
  // pointer leaves or setMyState is called.
  if (momentary_) setMyState(0);
  // Sent also when the pointer left the button while it was held.
  emit action();
}

void FlatButton::enterEvent(QEnterEvent*) {
  // While held, entering again keeps the current state instead of showing hover colours.
  if (isEnabled() && !mouseDown_) setMyState(1);
}

void FlatButton::leaveEvent(QEvent*) {
  // Leaving resets to 0 even while the button is held.
  if (isEnabled()) setMyState(0);
}

void FlatButton::resizeEvent(QResizeEvent*) {
  relayout();
}

void FlatButton::relayout() {
  const QFontMetrics metrics(font());
  const QString title = text();
  const QSize textSize = title.isEmpty() ? QSize() : metrics.size(Qt::TextSingleLine, title);
  const QSize picture = image_.isNull() ? QSize() : logicalSize(image_);
  const QRect bounds = rect();
  // Bounds 100x30 and size 40x14 give a top-left of (30, 8).
  auto centred = [&](QSize s) {
    return QRect(
        QPoint(qRound((bounds.width() - s.width()) / 2.0), qRound((bounds.height() - s.height()) / 2.0)), s);
  };
  imageRect_ = QRect();
  titleRect_ = QRect();
  // Without a picture the title is always centred, whatever position was set.
  ImagePosition position = image_.isNull() ? NoImage : imagePosition_;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Leading and trailing follow the layout direction: in right-to-left, leading is the right side.
  if (position == ImageLeading) position = rtl ? ImageRight : ImageLeft;
  if (position == ImageTrailing) position = rtl ? ImageLeft : ImageRight;
  const int gap = qRound(spacing_);
  switch (position) {
    case NoImage: titleRect_ = centred(textSize); break;
    case ImageOnly: imageRect_ = centred(picture); break;
    case ImageOverlaps:
      imageRect_ = centred(picture);
      titleRect_ = centred(textSize);
      break;
    case ImageLeft:
    case ImageRight: {
      const bool left = position == ImageLeft;
      const int y1 = qRound((bounds.height() - picture.height()) / 2.0);
      const int y2 = qRound((bounds.height() - textSize.height()) / 2.0);
      // Picture and title are centred as one group. Width 100, picture 16, gap 4 and title 40 give
      // total 60 and x 20, so with the picture on the left it sits at 20 and the title at 40.
      if (imageHugsTitle_) {
        const int total = picture.width() + gap + textSize.width();
        const int x = qRound((bounds.width() - total) / 2.0);
        imageRect_ = QRect(QPoint(left ? x : x + textSize.width() + gap, y1), picture);
        titleRect_ = QRect(QPoint(left ? x + picture.width() + gap : x, y2), textSize);
      } else {
        // Otherwise each is pinned to its own edge, the spacing in from that edge.
        imageRect_ = QRect(QPoint(left ? gap : bounds.width() - gap - picture.width(), y1), picture);
        titleRect_ = QRect(QPoint(left ? bounds.width() - gap - textSize.width() : gap, y2), textSize);
      }
      break;
    }
    case ImageAbove:
    case ImageBelow: {
      const bool above = position == ImageAbove;
      const int x1 = qRound((bounds.width() - picture.width()) / 2.0);
      const int x2 = qRound((bounds.width() - textSize.width()) / 2.0);
      if (imageHugsTitle_) {
        const int total = picture.height() + gap + textSize.height();
        const int y = qRound((bounds.height() - total) / 2.0);
        imageRect_ = QRect(QPoint(x1, above ? y : y + textSize.height() + gap), picture);
        titleRect_ = QRect(QPoint(x2, above ? y + picture.height() + gap : y), textSize);
      } else {
        imageRect_ = QRect(QPoint(x1, above ? gap : bounds.height() - gap - picture.height()), picture);
        titleRect_ = QRect(QPoint(x2, above ? bounds.height() - gap - textSize.height() : gap), textSize);
      }
      break;
    }
    default: break;
  }
  update();
}

void FlatButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The stroke is centred on the path, so insetting by half the border width keeps it inside the
  // widget; a width of 2 moves the path 1 in from each edge.
  const double inset = borderWidth_ / 2.0;
  shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius_, cornerRadius_);
  p.fillPath(shape, background_);
  if (borderWidth_ > 0 && border_.isValid()) p.strokePath(shape, QPen(border_, borderWidth_));
  if (!imageRect_.isNull() && !shownImage_.isNull())
    p.drawImage(imageRect_, imageTint_.isValid() ? tinted(shownImage_, imageTint_) : shownImage_);
  if (!titleRect_.isNull()) {
    p.setPen(title_);
    p.setFont(font());
    p.drawText(titleRect_, Qt::AlignCenter, text());
  }
}

// ---------------------------------------------------------------- HoverButton

HoverButton::HoverButton(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_Hover);
}

void HoverButton::updateButtonImage() {
  // A null hover picture means nothing is drawn while hovered, since paintEvent returns on a null
  // image.
  current_ = isHovered_ ? hoverImage_ : normalImage_;
  update();
}

void HoverButton::enterEvent(QEnterEvent*) {
  isHovered_ = true;
  updateButtonImage();
}

void HoverButton::leaveEvent(QEvent*) {
  isHovered_ = false;
  updateButtonImage();
}

void HoverButton::paintEvent(QPaintEvent*) {
  if (current_.isNull()) return;
  QPainter p(this);
  // The picture is scaled to fit with its aspect kept and then centred: 32x32 in a 40x20 widget
  // becomes 20x20 at (10, 0).
  const QSize size = logicalSize(current_).scaled(this->size(), Qt::KeepAspectRatio);
  p.drawImage(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size), current_);
}

// ---------------------------------------------------------------- StateButton

StateButton::StateButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);  // never the first responder
  setAttribute(Qt::WA_Hover);
}

void StateButton::setButtonImageForNormal(const QString& normal, const QString& highlighted,
                                          const QString& selected, const QString& disabled) {
  imgNormal_ = namedImage(normal);
  imgHighlighted_ = namedImage(highlighted);
  imgSelected_ = namedImage(selected);
  // An empty disabled name gives a null image, so setActive(false) then draws nothing.
  imgDisabled_ = disabled.isEmpty() ? QImage() : namedImage(disabled);
  current_ = imgNormal_;
  update();
}

void StateButton::setHover(bool hover) {
  hover_ = hover;
  current_ = hover ? imgHighlighted_ : imgNormal_;
  update();
}

void StateButton::setActive(bool active) {
  active_ = active;
  // Reactivating shows the normal picture even with the pointer over the button.
  current_ = active ? imgNormal_ : imgDisabled_;
  update();
}

void StateButton::enterEvent(QEnterEvent*) {
  if (active_) setHover(true);
}

void StateButton::leaveEvent(QEvent*) {
  if (active_) setHover(false);
}

void StateButton::mousePressEvent(QMouseEvent* event) {
  // The flag only chooses the painted picture; clicks are left to the base class.
  pressed_ = true;
  update();
  QAbstractButton::mousePressEvent(event);
}

void StateButton::mouseReleaseEvent(QMouseEvent* event) {
  pressed_ = false;
  update();
  QAbstractButton::mouseReleaseEvent(event);
}

void StateButton::paintEvent(QPaintEvent*) {
  // The selected picture is the one shown while pressed.
  const QImage& image = pressed_ && !imgSelected_.isNull() ? imgSelected_ : current_;
  if (image.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The picture is stretched over the whole widget, aspect not kept.
  p.drawImage(rect(), image);
}

// ---------------------------------------------------------------- TitleBarButton

TitleBarButton::TitleBarButton(QWidget* parent) : StateButton(parent) {}

TitleBarButton::TitleBarButton(qint64 type, QWidget* parent) : StateButton(parent) {
  resize(16, 16);
  setType(type);
}

void TitleBarButton::setType(qint64 type) {
  tbType_ = type;
  const char* kind = type == 0 ? "close" : type == 1 ? "min" : type == 2 ? "zoom" : nullptr;
  // Types other than 0, 1 and 2 leave the current pictures untouched.
  if (!kind) return;  // the owner gives the pictures
  setButtonImageForNormal(QStringLiteral("btn_%1_normal").arg(QLatin1String(kind)),
                          QStringLiteral("btn_%1_hover").arg(QLatin1String(kind)),
                          QStringLiteral("btn_%1_pressed").arg(QLatin1String(kind)), QString());
}

void TitleBarButton::enterEvent(QEnterEvent* event) {
  StateButton::enterEvent(event);
  // Called after the base handling, so the hover picture is already chosen.
  if (delegate_) delegate_(true, this);
}

void TitleBarButton::leaveEvent(QEvent* event) {
  StateButton::leaveEvent(event);
  if (delegate_) delegate_(false, this);
}

void TitleBarButton::mousePressEvent(QMouseEvent* event) {
  if (menu_) {
    // The base press is skipped, so no pressed picture and no click come from this press.
    menu_->popup(mapToGlobal(menuPoint()));
    return;
  }
  StateButton::mousePressEvent(event);
}

// ---------------------------------------------------------------- SpeedSlider

double SpeedSliderPainter::filledWidth(double value, double minimum, double maximum, double controlWidth) {
  // A zero or reversed range gives 0. Value 5 in 0..10 with width 108 gives 0.5 × 100 = 50.
  const double fraction = maximum > minimum ? (value - minimum) / (maximum - minimum) : 0.0;
  return fraction * (controlWidth - 8);
}

void SpeedSliderPainter::drawBar(QPainter& painter, const QRectF& rect, double value, double minimum,
                                 double maximum, double controlWidth) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QPainterPath whole;
  whole.addRoundedRect(QRectF(rect.topLeft(), QSizeF(rect.width(), 5)), 2.5, 2.5);
  painter.fillPath(whole, kGrayColor());
  // The filled length comes from controlWidth, not rect's width; leftBarRect keeps the result for
  // readers of the painter.
  leftBarRect = QRectF(rect.topLeft(), QSizeF(filledWidth(value, minimum, maximum, controlWidth), 5));
  QPainterPath filled;
  filled.addRoundedRect(leftBarRect, 2.5, 2.5);
  painter.fillPath(filled, kBlueColor());
  // The delegate runs on every bar paint, not only when the value changes.
  if (delegate) delegate();
}

SpeedSlider::SpeedSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void SpeedSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The bar is inset 4 on each side, 5 high and centred vertically, matching the 8 that
  // filledWidth takes off.
  const QRectF bar(4, (height() - 5) / 2.0, width() - 8, 5);
  cell_.drawBar(p, bar, value(), minimum(), maximum(), width());
  // The knob: a white disc with a thin grey ring at the end of the filled part.
  const double x = 4 + SpeedSliderPainter::filledWidth(value(), minimum(), maximum(), width());
  p.setPen(QPen(kGrayColor(), 1));
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(x, height() / 2.0), 7, 7);
}

// ---------------------------------------------------------------- LineView

LineView::LineView(QWidget* parent) : QWidget(parent) {}

QPen LineView::pen() const {
  QPen pen(lineColor_, 4);
  // Flat caps end the line exactly at the given points, so it does not run past the widget edges.
  pen.setCapStyle(Qt::FlatCap);
  // Qt measures dashes in pen widths: 16 on and 5 off at width 4.
  if (lineType_ == 1) pen.setDashPattern({16.0 / 4, 5.0 / 4});
  return pen;
}

void LineView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(pen());
  // Two points above the bottom edge, from edge to edge.
  const double y = height() - 2;
  p.drawLine(QPointF(0, y), QPointF(width(), y));
}
