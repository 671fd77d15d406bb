#pragma once
// The drawn controls of the map screen and the title bars.

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QSlider>
#include <QMenu>
#include <QWidget>

#include <functional>
#include <optional>

// A picture of the resource folder's images/ by name ("play1" -> images/play1.png,
// with the @2x file for high-density screens); a null image when missing.
QImage namedImage(const QString& name);

// Gives a widget a plain background of `color` and repaints it.
void setBackgroundColor(QWidget* view, const QColor& color);

// A flat, drawn button with three states: 0 normal, 1 hover ("Selected"
// colours), 2 pressed ("Highlight" colours). Disabled, it shows at half
// opacity and lets clicks pass through to what lies beneath.
class FlatButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum ImagePosition {
    NoImage,
    ImageOnly,
    ImageLeft,
    ImageRight,
    ImageBelow,
    ImageAbove,
    ImageOverlaps,
    ImageLeading,
    ImageTrailing
  };

  explicit FlatButton(QWidget* parent = nullptr);

  qint64 myState() const { return myState_; }
  void setMyState(qint64 state);
  bool isMouseDown() const { return mouseDown_; }
  bool momentary() const { return momentary_; }
  void setMomentary(bool momentary);

  void setCornerRadius(double r) {
    cornerRadius_ = r;
    update();
  }
  void setBorderWidth(double w) {
    borderWidth_ = w;
    update();
  }
  void setSpacing(double s) {
    spacing_ = s;
    relayout();
  }
  void setImagePosition(ImagePosition p) {
    imagePosition_ = p;
    relayout();
  }
  void setImageHugsTitle(bool hugs) {
    imageHugsTitle_ = hugs;
    relayout();
  }

  void setBorderNormalColor(std::optional<QColor> c) {
    borderNormal_ = c;
    repaintCurrent();
  }
  void setBorderSelectedColor(std::optional<QColor> c) {
    borderSelected_ = c;
    repaintCurrent();
  }
  void setBorderHighlightColor(std::optional<QColor> c) {
    borderHighlight_ = c;
    repaintCurrent();
  }
  void setBackgroundNormalColor(std::optional<QColor> c) {
    backgroundNormal_ = c;
    repaintCurrent();
  }
  void setBackgroundSelectedColor(std::optional<QColor> c) {
    backgroundSelected_ = c;
    repaintCurrent();
  }
  void setBackgroundHighlightColor(std::optional<QColor> c) {
    backgroundHighlight_ = c;
    repaintCurrent();
  }
  void setImageNormalColor(std::optional<QColor> c) {
    imageNormal_ = c;
    repaintCurrent();
  }
  void setImageSelectedColor(std::optional<QColor> c) {
    imageSelectedColor_ = c;
    repaintCurrent();
  }
  void setImageHighlightColor(std::optional<QColor> c) {
    imageHighlightColor_ = c;
    repaintCurrent();
  }
  void setTitleNormalColor(std::optional<QColor> c) {
    titleNormal_ = c;
    repaintCurrent();
  }
  void setTitleSelectedColor(std::optional<QColor> c) {
    titleSelected_ = c;
    repaintCurrent();
  }
  void setTitleHighlightColor(std::optional<QColor> c) {
    titleHighlight_ = c;
    repaintCurrent();
  }
  void setImage(const QImage& image) {
    image_ = image;
    shownImage_ = image;
    relayout();
  }
  void setImageSelected(const QImage& image) {
    imageSelected_ = image;
    repaintCurrent();
  }
  void setImageHighlight(const QImage& image) {
    imageHighlight_ = image;
    repaintCurrent();
  }
  void setTitle(const QString& title) {
    setText(title);
    relayout();
  }
  QSize sizeHint() const override;

  // What the last repaint chose (for the layers and for tests).
  QColor currentBorderColor() const { return border_; }
  QColor currentBackgroundColor() const { return background_; }
  QColor currentImageColor() const { return imageTint_; }
  QColor currentTitleColor() const { return title_; }
  const QImage& currentImage() const { return shownImage_; }
  // Counts the repaints for a state (animateColorWithState).
  int stateRepaints() const { return stateRepaints_; }
  // Where picture and title sit in the button, after layout.
  QRect imageRect() const { return imageRect_; }
  QRect titleRect() const { return titleRect_; }

 signals:
  // The button's action: sent on every release after a press.
  void action();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;
  bool hitButton(const QPoint&) const override { return isEnabled(); }

 private:
  void animateColorWithState(qint64 state);
  void repaintCurrent() { animateColorWithState(myState_); }
  void relayout();
  void applyEnabled();

  qint64 myState_ = 0;
  bool mouseDown_ = false;
  bool momentary_ = false;
  double cornerRadius_ = 0, borderWidth_ = 0, spacing_ = 0;
  ImagePosition imagePosition_ = ImageLeft;
  bool imageHugsTitle_ = false;
  std::optional<QColor> borderNormal_, borderSelected_, borderHighlight_;
  std::optional<QColor> backgroundNormal_, backgroundSelected_, backgroundHighlight_;
  std::optional<QColor> imageNormal_, imageSelectedColor_, imageHighlightColor_;
  std::optional<QColor> titleNormal_, titleSelected_, titleHighlight_;
  QImage image_, imageSelected_, imageHighlight_, shownImage_;
  QColor border_, background_{Qt::red}, imageTint_, title_{Qt::black};
  int stateRepaints_ = 0;
  QRect imageRect_, titleRect_;
};

// A picture button that shows another picture while the pointer is over it.
class HoverButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit HoverButton(QWidget* parent = nullptr);
  void setNormalImage(const QImage& image) {
    normalImage_ = image;
    updateButtonImage();
  }
  void setHoverImage(const QImage& image) {
    hoverImage_ = image;
    updateButtonImage();
  }
  // Sets the current picture directly (the next pointer move shows the pair again).
  void setCurrentImage(const QImage& image) {
    current_ = image;
    update();
  }
  void updateButtonImage();
  bool isHovered() const { return isHovered_; }
  const QImage& normalImage() const { return normalImage_; }
  const QImage& hoverImage() const { return hoverImage_; }
  const QImage& currentImage() const { return current_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  QImage normalImage_, hoverImage_, current_;
  bool isHovered_ = false;
};

// A picture button with normal, hover, pressed and disabled pictures.
class StateButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit StateButton(QWidget* parent = nullptr);
  void setButtonImageForNormal(const QString& normal, const QString& highlighted, const QString& selected,
                               const QString& disabled);
  void setHover(bool hover);
  void setActive(bool active);
  bool hover() const { return hover_; }
  bool active() const { return active_; }
  const QImage& currentImage() const { return current_; }
  bool hasPictures() const { return !imgNormal_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

  QImage imgNormal_, imgHighlighted_, imgSelected_, imgDisabled_, current_;
  bool hover_ = false;
  bool active_ = true;
  bool pressed_ = false;
};

// A title-bar button: 0 close, 1 minimise, 2 zoom, anything else pictures by
// the owner. With a menu it pops the menu up under itself instead of acting.
class TitleBarButton : public StateButton {
  Q_OBJECT
 public:
  explicit TitleBarButton(QWidget* parent = nullptr);
  explicit TitleBarButton(qint64 type, QWidget* parent = nullptr);
  void setType(qint64 type);
  qint64 tbType() const { return tbType_; }
  void setMenu(QMenu* menu) { menu_ = menu; }
  // Told of every hover change (true on enter, false on leave).
  void setDelegate(std::function<void(bool, TitleBarButton*)> delegate) { delegate_ = std::move(delegate); }
  // Where the menu pops up, in the button's coordinates: under the button.
  QPoint menuPoint() const { return QPoint(0, height()); }

 protected:
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  qint64 tbType_ = 3;
  QPointer<QMenu> menu_;
  std::function<void(bool, TitleBarButton*)> delegate_;
};

// The speed slider's painting: a thin grey bar, its filled part in blue, and
// a note to the delegate on every repaint of the bar.
class SpeedSliderPainter {
 public:
  // Width of the filled part for a control `controlWidth` wide.
  static double filledWidth(double value, double minimum, double maximum, double controlWidth);
  void drawBar(QPainter& painter, const QRectF& rect, double value, double minimum, double maximum,
               double controlWidth);
  std::function<void()> delegate;  // sliderValueChange of the owner
  QRectF leftBarRect;
};

class SpeedSlider : public QSlider {
  Q_OBJECT
 public:
  explicit SpeedSlider(QWidget* parent = nullptr);
  SpeedSliderPainter& cell() { return cell_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  SpeedSliderPainter cell_;
};

// The legend line of the route panel: solid, or dashed 16 on and 5 off; 4 wide.
class LineView : public QWidget {
  Q_OBJECT
 public:
  explicit LineView(QWidget* parent = nullptr);
  qint64 lineType() const { return lineType_; }
  void setLineType(qint64 type) {
    lineType_ = type;
    update();
  }
  QColor lineColor() const { return lineColor_; }
  void setLineColor(const QColor& color) {
    lineColor_ = color;
    update();
  }
  // The pen the line is drawn with.
  QPen pen() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  qint64 lineType_ = 0;
  QColor lineColor_{Qt::black};
};
