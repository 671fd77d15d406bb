/*
 * Tests the controls' colour helpers and widgets against exact values: hex parsing, the flat
 * button's states, disabling, layout and tinting, the speed slider's filled width, the line view's
 * pen, and the title-bar button's hover reports. The button tests share a fixture that shows a 70
 * by 50 button with blue normal, green selected and gray highlight backgrounds, then waits until
 * it is exposed, so each test starts from a painted widget. The tests drive the widgets with
 * synthetic mouse, enter and leave events and read the results back through accessors or a grabbed
 * image.
 */
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "controls/Colors.h"
#include "controls/Controls.h"

// colorWithHex splits the 24-bit value into bytes: 0x6528F7 gives 0x65 = 101, 0x28 = 40 and 0xF7 =
// 247, each divided by 255, with alpha 1 unless a second argument such as 0.25 is given.
TEST(Colors, HexValuesAndNamedColours) {
  const QColor blue = colorWithHex(0x6528F7);
  EXPECT_DOUBLE_EQ(blue.redF(), 101 / 255.0f);
  EXPECT_DOUBLE_EQ(blue.greenF(), 40 / 255.0f);
  EXPECT_DOUBLE_EQ(blue.blueF(), 247 / 255.0f);
  EXPECT_DOUBLE_EQ(blue.alphaF(), 1.0);
  EXPECT_EQ(kBlueColor(), blue);
  EXPECT_EQ(kGrayColor().name(), QStringLiteral("#b2b2b2"));
  EXPECT_EQ(kBgColor().name(), QStringLiteral("#f8fafb"));
  EXPECT_NEAR(colorWithHex(0x000000, 0.25).alphaF(), 0.25, 1e-4);

  // The leading '#' is optional, and both missing text and unparseable text ("zz") give black
  // instead of failing.
  struct Case {
    std::optional<QString> text;
    QString name;
  } cases[] = {{QStringLiteral("#B2B2B2"), "#b2b2b2"},
               {QStringLiteral("B2B2B2"), "#b2b2b2"},
               {std::nullopt, "#000000"},
               {QStringLiteral("zz"), "#000000"},
               {QStringLiteral("#1FF0000AA"), "#0000aa"}};  // only the low 24 bits count
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or(QStringLiteral("(none)")).toStdString());
    EXPECT_EQ(colorFromHexadecimalValue(c.text).name(), c.name);
  }
}

// Fixture giving the three background colours distinct values, so the current background tells
// which state the button is in.
class MyButtonTest : public testing::Test {
 protected:
  void SetUp() override {
    button.resize(70, 50);
    button.setBackgroundNormalColor(QColor(Qt::blue));
    button.setBackgroundSelectedColor(QColor(Qt::green));
    button.setBackgroundHighlightColor(QColor(Qt::gray));
    button.show();
    QVERIFY_TRUE(QTest::qWaitForWindowExposed(&button));
  }
  // Wraps ASSERT_TRUE in a void function, so a window that never gets exposed is recorded as a
  // fatal test failure.
  static void QVERIFY_TRUE(bool ok) { ASSERT_TRUE(ok); }
  FlatButton button;
};

// State 2 is pressed and paints the highlight colour (gray); release returns it to state 0 with
// the normal colour (blue), and one press and release emits a single action.
TEST_F(MyButtonTest, MomentaryButtonGoesPressedThenNormalAndActsOnce) {
  button.setMomentary(true);
  QSignalSpy actions(&button, &FlatButton::action);
  QTest::mousePress(&button, Qt::LeftButton);
  EXPECT_EQ(button.myState(), 2);
  EXPECT_EQ(button.currentBackgroundColor(), QColor(Qt::gray));
  QTest::mouseRelease(&button, Qt::LeftButton);
  EXPECT_EQ(button.myState(), 0);
  EXPECT_EQ(button.currentBackgroundColor(), QColor(Qt::blue));
  EXPECT_EQ(actions.count(), 1);
}

// Without setMomentary the click still emits one action, but the button stays in state 2 after
// release; only a Leave event takes it back to 0.
TEST_F(MyButtonTest, NonMomentaryStaysPressedUntilThePointerLeaves) {
  QSignalSpy actions(&button, &FlatButton::action);
  QTest::mousePress(&button, Qt::LeftButton);
  QTest::mouseRelease(&button, Qt::LeftButton);
  EXPECT_EQ(button.myState(), 2);
  EXPECT_EQ(actions.count(), 1);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&button, &leave);
  EXPECT_EQ(button.myState(), 0);
}

// Disabling puts a 0.5 opacity effect on the button and makes it transparent for mouse events, so
// the click never reaches it: the state stays 0 and no action is emitted. Enabling it again sets
// the same effect object back to 1.
TEST_F(MyButtonTest, DisabledButtonIsHalfTransparentAndIgnoresClicks) {
  button.setMyState(0);
  button.setEnabled(false);
  QSignalSpy actions(&button, &FlatButton::action);
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button.graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_DOUBLE_EQ(effect->opacity(), 0.5);
  EXPECT_TRUE(button.testAttribute(Qt::WA_TransparentForMouseEvents));
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(button.myState(), 0);
  EXPECT_EQ(actions.count(), 0);
  button.setEnabled(true);
  EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
  EXPECT_FALSE(button.testAttribute(Qt::WA_TransparentForMouseEvents));
}

// stateRepaints counts repaints caused by state changes: setting the state the button already has
// adds nothing, while 0 to 1 adds exactly one and switches to the selected colour.
TEST_F(MyButtonTest, SettingTheCurrentStateDoesNotRepaint) {
  button.setMyState(0);
  const int before = button.stateRepaints();
  button.setMyState(0);
  EXPECT_EQ(button.stateRepaints(), before);
  button.setMyState(1);
  EXPECT_EQ(button.stateRepaints(), before + 1);
  EXPECT_EQ(button.currentBackgroundColor(), QColor(Qt::green));
}

// The picture is transparent except for a black 6 by 6 square at (2,2), and that square is the
// mask painted in the image colour.
TEST_F(MyButtonTest, PictureIsTintedThroughItsMaskAndLaidOutByPosition) {
  QImage picture(10, 10, QImage::Format_ARGB32);
  picture.fill(Qt::transparent);
  QPainter(&picture).fillRect(2, 2, 6, 6, Qt::black);
  button.setImage(picture);
  button.setImageNormalColor(QColor(Qt::red));
  button.setTitle(QStringLiteral("Go"));
  button.setSpacing(4);
  button.setImagePosition(FlatButton::ImageLeft);
  // With ImageLeft and spacing 4 the picture starts 4 from the left edge and the title ends 4 from
  // the right: QRect's right() is inclusive, so 70 - 4 - 1 = 65.
  EXPECT_EQ(button.imageRect().left(), 4);
  EXPECT_EQ(button.titleRect().right(), 70 - 4 - 1);
  button.setImagePosition(FlatButton::ImageOnly);
  button.setMyState(0);
  EXPECT_TRUE(button.titleRect().isNull());
  // ImageOnly drops the title and centres the picture: (70 - 10) / 2 = 30 and (50 - 10) / 2 = 20.
  EXPECT_EQ(button.imageRect(), QRect(30, 20, 10, 10));

  const QImage shot = button.grab().toImage();
  // Point (35,25) is picture point (5,5), inside the black square; (30,20) is the picture's
  // transparent corner (0,0), so the background shows through.
  EXPECT_EQ(shot.pixelColor(35, 25), QColor(Qt::red));   // inside the mask: the tint
  EXPECT_EQ(shot.pixelColor(30, 20), QColor(Qt::blue));  // outside it: the background
}

// The filled width maps the value linearly onto the width less 8: with a width of 160, the maximum
// gives 152 and half of the range gives 76.
TEST(SpeedSliderPainter, FilledPartRunsFromZeroToWidthMinusEight) {
  EXPECT_DOUBLE_EQ(SpeedSliderPainter::filledWidth(0, 0, 100, 160), 0);
  EXPECT_DOUBLE_EQ(SpeedSliderPainter::filledWidth(100, 0, 100, 160), 152);
  EXPECT_DOUBLE_EQ(SpeedSliderPainter::filledWidth(50, 0, 100, 160), 76);

  SpeedSlider slider;
  slider.setRange(0, 100);
  slider.resize(160, 22);
  int told = 0;
  // Painting through grab() must call the cell's delegate at least once and leave a left bar 152
  // wide and 5 tall.
  slider.cell().delegate = [&] { ++told; };
  slider.setValue(100);
  slider.grab();
  EXPECT_GE(told, 1);
  EXPECT_DOUBLE_EQ(slider.cell().leftBarRect.width(), 152);
  EXPECT_DOUBLE_EQ(slider.cell().leftBarRect.height(), 5);
}

TEST(LineView, SolidOrDashedFourWide) {
  LineView line;
  EXPECT_EQ(line.lineType(), 0);
  EXPECT_EQ(line.pen().style(), Qt::SolidLine);
  EXPECT_DOUBLE_EQ(line.pen().widthF(), 4);
  // Qt measures dashes in pen widths, so with a width of 4 the pattern 16 on and 5 off becomes 16
  // / 4 = 4 and 5 / 4 = 1.25.
  line.setLineType(1);
  line.setLineColor(colorWithHex(0x00CC00));
  // 16 on and 5 off, in Qt's units of pen widths.
  EXPECT_EQ(line.pen().dashPattern(), (QList<qreal>{4.0, 1.25}));
  EXPECT_EQ(line.pen().color(), colorWithHex(0x00CC00));
}

// Type 0 brings its pictures and type 3 brings none; both are 16 by 16 and never take focus.
TEST(TitleBarButton, WindowTypesBringTheirPicturesOthersNone) {
  TitleBarButton close(qint64{0});
  EXPECT_EQ(close.size(), QSize(16, 16));
  EXPECT_TRUE(close.hasPictures());
  EXPECT_EQ(close.focusPolicy(), Qt::NoFocus);
  TitleBarButton custom(qint64{3});
  EXPECT_FALSE(custom.hasPictures());

  bool lastHover = false;
  int told = 0;
  // The delegate receives the hover flag on each enter and leave, so two events mean two calls.
  close.setDelegate([&](bool hover, TitleBarButton*) {
    lastHover = hover;
    ++told;
  });
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(&close, &enter);
  EXPECT_TRUE(close.hover());
  EXPECT_TRUE(lastHover);
  close.setActive(false);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&close, &leave);
  EXPECT_TRUE(close.hover());  // inactive buttons keep their picture
  EXPECT_FALSE(lastHover);
  EXPECT_EQ(told, 2);
  // The menu point is the button's bottom-left corner, 16 down.
  EXPECT_EQ(close.menuPoint(), QPoint(0, 16));
}
