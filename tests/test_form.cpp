/*
 * Tests the simulation window against fixed expectations, through the `form`, `world()`,
 * `Screen()` and `Click()` that the fixture supplies. A table of controls drives the layout test,
 * and `TextOf` gives it one way to read captions from different widget classes. The other tests
 * send real key and mouse events and then read back focus, slider value or pixels. Where focus or
 * window exposure arrives through the event loop, the test waits for it before going on.
 */
#include "support/FormFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

namespace {

struct Component {
    const char* name;
    // Compared through `QObject::inherits`, so a control of a derived class passes as well.
    const char* className;
    // x, y, width and height inside the window. For labels the width is not compared, because it
    // depends on the font.
    QRect geometry;
    const char* text; // caption or text; nullptr where the control has none
};

// Every control of the window: class, place, size and caption.
const Component Components[] = {
    {"WorldBox", "TPaintBox", {0, 0, 457, 361}, nullptr},
    {"Label1", "QLabel", {16, 368, 120, 16}, "Predkosc symulacji:"},
    {"Label2", "QLabel", {16, 424, 35, 16}, "wolno"},
    {"Label3", "QLabel", {464, 424, 43, 16}, "szybko"},
    {"Label4", "QLabel", {480, 152, 79, 16}, "Przesuwanie:"},
    {"Label5", "QLabel", {472, 272, 38, 16}, "Zoom:"},
    {"VelocityEdit", "QLabel", {608, 16, 105, 16}, "wektor predkosci:"},
    {"Label6", "QLabel", {592, 48, 9, 16}, "x:"},
    {"Label7", "QLabel", {592, 80, 10, 16}, "y:"},
    {"Label8", "QLabel", {608, 0, 64, 16}, "Pocztkowy"},
    {"AddButton", "QPushButton", {480, 8, 97, 25}, "Dodaj pare"},
    {"StartButton", "QPushButton", {480, 40, 97, 25}, "Start"},
    {"TrackBar1", "QSlider", {8, 384, 505, 33}, nullptr},
    {"dolButton", "QPushButton", {504, 240, 41, 25}, "dol"},
    {"goraButton", "QPushButton", {504, 176, 41, 25}, "gora"},
    {"lewoButton", "QPushButton", {472, 208, 41, 25}, "lewo"},
    {"prawoButton", "QPushButton", {536, 208, 41, 25}, "prawo"},
    {"zoominButton", "QPushButton", {472, 296, 33, 25}, "+"},
    {"zoomOutButton", "QPushButton", {528, 296, 33, 25}, "-"},
    {"stopButton", "QPushButton", {480, 72, 97, 25}, "Stop"},
    {"ResetButton", "QPushButton", {488, 112, 75, 25}, "Reset"},
    {"yVeloc", "QLineEdit", {608, 72, 121, 24}, "1"},
    {"xVeloc", "QLineEdit", {608, 40, 121, 24}, "1"},
};

// Tries one widget class after another, as `qobject_cast` yields null on a mismatch. The paint box
// and the slider match none and give a null string, which is what a `nullptr` caption in the table
// is compared with.
QString TextOf(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    return {};
}

TEST_F(FormTest, EveryControlStandsAtItsPlaceWithItsCaption)
{
    EXPECT_EQ(form->windowTitle(), "\"Zarvena\" - symulacja");
    // The loop below looks up only names from the table, so this count is what catches an extra
    // control. Direct children only, so that widgets nested inside a control are not counted.
    EXPECT_EQ(form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), std::size(Components));
    const QRect client = form->rect();
    for (const Component& c : Components) {
        auto* w = form->findChild<QWidget*>(c.name);
        // Stops the test here, since the checks that follow dereference `w`.
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_TRUE(w->inherits(c.className)) << c.name;
        EXPECT_TRUE(w->isVisible() && w->isEnabled()) << c.name;
        // For example, `xVeloc` starts at x = 608 and is 121 wide, so its last column is 728 and
        // the client area must be at least 729 wide.
        EXPECT_TRUE(client.contains(w->geometry())) << c.name << " is clipped by the window";
        EXPECT_EQ(TextOf(w), c.text ? QString::fromUtf8(c.text) : QString()) << c.name;
        if (qobject_cast<QLabel*>(w)) {
            // Labels keep their place and size themselves to their caption.
            EXPECT_EQ(w->pos(), c.geometry.topLeft()) << c.name;
            EXPECT_EQ(w->height(), c.geometry.height()) << c.name;
            // A lower bound rather than an exact width: the caption must fit in whatever font is
            // in use.
            EXPECT_GE(w->width(), w->fontMetrics().horizontalAdvance(TextOf(w))) << c.name;
        } else {
            EXPECT_EQ(w->geometry(), c.geometry) << c.name;
        }
    }
}

TEST_F(FormTest, TheTabKeyFollowsTheFormsOrder)
{
    // `AddButton` stands at both ends: 13 Tab presses walk through the 14 entries, and the last
    // one checks that the focus wraps round.
    const char* order[] = {"AddButton",   "StartButton",  "TrackBar1",     "dolButton", "goraButton",
                           "lewoButton",  "prawoButton",  "zoominButton",  "zoomOutButton",
                           "stopButton",  "ResetButton",  "yVeloc",        "xVeloc",    "AddButton"};
    form->activateWindow();
    form->AddButton->setFocus();
    // Activation and focus may take effect only once events are processed, and the first Tab needs
    // a focused widget to be sent to.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->AddButton->hasFocus(); }));
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), order[i]) << "after " << order[i - 1];
    }
}

TEST_F(FormTest, StartsStoppedWithAnEmptyWorldAndTheDefaultView)
{
    EXPECT_EQ(form->pos(), QPoint(117, 119));
    EXPECT_FALSE(form->Ticker->Enabled());
    EXPECT_EQ(form->Ticker->Interval(), 42);
    EXPECT_EQ(form->font().pixelSize(), 13);
    EXPECT_EQ(form->AddButton->font().pixelSize(), 13) << "controls use the form's font";
    EXPECT_EQ(world().count, 0);
    EXPECT_EQ(world().viewLeft, 0.0);
    EXPECT_EQ(world().viewRight, 40.0);
    EXPECT_EQ(world().viewTop, 0.0);
    EXPECT_EQ(world().viewBottom, 40.0);
    // The same size as `WorldBox` in the table, 457 by 361.
    EXPECT_EQ(world().bitmap->Width(), 457);
    EXPECT_EQ(world().bitmap->Height(), 361);
}

TEST_F(FormTest, TheSliderRunsFromOneToAHundredWithMarksUnderIt)
{
    QSlider* slider = form->TrackBar1;
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 100);
    EXPECT_EQ(slider->value(), 1);
    EXPECT_EQ(slider->tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(slider->tickInterval(), 1);
}

TEST_F(FormTest, SliderKeysAndChannelClicks)
{
    QSlider* slider = form->TrackBar1;
    slider->setFocus();
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Up, Qt::Key_Down}) {
        QTest::keyClick(slider, key);
        EXPECT_EQ(slider->value(), 1) << "arrow keys leave the slider alone";
    }
    // One page step is 2: 1 becomes 3, then 1 again, and the second Page Down is held at 1 instead
    // of reaching -1.
    QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_EQ(slider->value(), 3);
    QTest::keyClick(slider, Qt::Key_PageDown);
    QTest::keyClick(slider, Qt::Key_PageDown);
    EXPECT_EQ(slider->value(), 1) << "never below the minimum";

    // A click in the channel right of the thumb moves it by 2.
    QStyleOptionSlider option;
    // The style works out the groove from this option, so it has to mirror the slider's current
    // state, orientation and range included.
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = option.sliderValue = slider->value();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    const QRect channel =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    // With the value at 1 the thumb is at the left end, so three quarters along the channel is
    // clear of it. The value must go from 1 to 3, not jump to the clicked position.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(channel.left() + channel.width() * 3 / 4, channel.center().y()));
    EXPECT_EQ(slider->value(), 3);
    // From 99 a full step would give 101, so the maximum has to cut it to 100.
    slider->setValue(99);
    QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_EQ(slider->value(), 100) << "never above the maximum";
}

TEST_F(FormTest, TheDrawingAreaShowsTheBackgroundUntilTheFirstFrame)
{
    const QImage screen = Screen();
    const QRgb background = form->palette().color(QPalette::Window).rgb();
    ASSERT_EQ(screen.size(), QSize(457, 361));
    // The first pixel, the centre and the last pixel of the 457 by 361 area.
    for (QPoint p : {QPoint(0, 0), QPoint(228, 180), QPoint(456, 360)})
        EXPECT_EQ(screen.pixel(p), background);
}

TEST_F(FormTest, ARepaintShowsTheLastFrameAgain)
{
    Click(form->ResetButton); // draws an empty world: a black field
    // Asserted first, because the checks after the restore mean something only if the black frame
    // was there before.
    ASSERT_EQ(Screen().pixel(228, 180), qRgb(0, 0, 0));
    form->hide();
    form->showMinimized();
    form->showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // `repaint()` paints at once, without waiting for the event loop, so the pixels read next come
    // after a fresh paint with no new click in between.
    form->WorldBox->repaint();
    EXPECT_EQ(Screen().pixel(228, 180), qRgb(0, 0, 0));
    EXPECT_EQ(Screen().pixel(0, 0), qRgb(0, 0, 0));
}

} // namespace
