#include "support/FormFixture.h"
#include "support/Pixels.h"
#include "support/DrawingArea.h"
#include "support/Placed.h"
#include "platform/widgets/PaintBox.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <vector>

namespace {

// The frame at the screen's device pixel ratio, which this process gets from
// QT_SCALE_FACTOR (CTest runs these tests at several factors).
struct Density {
    double ratio;
    QSize bitmap;  // the drawing area of 457 x 361 in device pixels
    QPoint marker; // the particle at (20, 20) in the default view
    int rx, ry;    // its circle's radii in bitmap pixels
};

// Worked out by hand: W = round(457 r), H = round(361 r), sx = W / 40,
// sy = H / 40, marker at (trunc 20 sx, trunc 20 sy), radii trunc 5 sx, trunc 5 sy.
const Density Densities[] = {
    {1.0, {457, 361}, {228, 180}, 57, 45},
    {1.25, {571, 451}, {285, 225}, 71, 56},
    {1.5, {686, 542}, {343, 271}, 85, 67},
    {2.0, {914, 722}, {457, 361}, 114, 90},
};

class DensityTest : public FormTest {
protected:
    const Density* Current()
    {
        for (const Density& d : Densities)
            if (std::fabs(form->devicePixelRatioF() - d.ratio) < 1e-9)
                return &d;
        ADD_FAILURE() << "no expected values for device pixel ratio " << form->devicePixelRatioF();
        return nullptr;
    }

    // Draws one positive particle at (20, 20) and grabs the drawing area.
    QImage FrameOfOneParticle()
    {
        Place(world(), {At(20, 20, 100)});
        form->stopButtonClick();
        return Grab(form->WorldBox->rect());
    }

    QImage Grab(const QRect& area) { return form->WorldBox->grab(area).toImage().convertToFormat(QImage::Format_RGB32); }
};

TEST_F(DensityTest, TheBitmapHasTheDrawingAreasSizeInDevicePixels)
{
    const Density* d = Current();
    ASSERT_TRUE(d);
    EXPECT_EQ(form->WorldBox->size(), QSize(AreaWidth, AreaHeight)) << "the layout keeps its size in logical pixels";
    EXPECT_EQ(QSize(world().bitmap->Width(), world().bitmap->Height()), d->bitmap);
    EXPECT_EQ(form->WorldBox->Picture().size(), d->bitmap);
}

// The grabbed drawing area holds the frame one bitmap pixel to one device
// pixel: a 4 x 4 marker and a one-pixel outline, not enlarged copies.
TEST_F(DensityTest, TheFrameIsShownPixelForPixel)
{
    const Density* d = Current();
    ASSERT_TRUE(d);
    const QImage screen = FrameOfOneParticle();
    ASSERT_EQ(screen.size(), d->bitmap);

    EXPECT_EQ(Extent(screen, Red), QRect(d->marker - QPoint(2, 2), QSize(4, 4)));
    const QRect circle = Extent(screen, Green);
    EXPECT_EQ(circle.left(), d->marker.x() - d->rx);
    EXPECT_EQ(circle.top(), d->marker.y() - d->ry);
    EXPECT_GE(circle.right(), d->marker.x() + d->rx - 1);
    EXPECT_LE(circle.right(), d->marker.x() + d->rx);
    // One pixel thick where the outline is steepest and flattest.
    const QPoint left(circle.left(), d->marker.y()), top(d->marker.x(), circle.top());
    EXPECT_EQ(screen.pixel(left), Green);
    EXPECT_EQ(screen.pixel(left + QPoint(1, 0)), Black);
    EXPECT_EQ(screen.pixel(left - QPoint(1, 0)), Black);
    EXPECT_EQ(screen.pixel(top), Green);
    EXPECT_EQ(screen.pixel(top + QPoint(0, 1)), Black);
    EXPECT_EQ(screen.pixel(top - QPoint(0, 1)), Black);
}

// Qt repaints only what was exposed; that part must show its own part of the
// frame. The rectangles fall on whole device pixels at every ratio tested.
TEST_F(DensityTest, APartialRepaintShowsItsPartOfTheFrame)
{
    const Density* d = Current();
    ASSERT_TRUE(d);
    const QImage whole = FrameOfOneParticle();
    ASSERT_EQ(whole.pixel(d->marker), Red);
    ASSERT_EQ(whole.pixel(d->marker.x() - d->rx, d->marker.y()), Green) << "the circle's left end";
    for (QRect exposed : {QRect(200, 152, 60, 60), QRect(160, 172, 20, 20), QRect(400, 300, 57, 61)}) {
        const QRect pixels((QPointF(exposed.topLeft()) * d->ratio).toPoint(), (QSizeF(exposed.size()) * d->ratio).toSize());
        EXPECT_EQ(Grab(exposed), whole.copy(pixels)) << exposed.x() << "," << exposed.y();
    }
}

// Two screens side by side, at 200 % and 100 % (tests/two_screens.json): the
// window opens on the first and is moved to the second and back. Each time
// the bitmap takes the drawing area's size in the device pixels of the
// screen the window is on, the frame is drawn again at once, pixel for
// pixel, and the view and the particles stay as they were.
TEST(ScreenChange, ThePictureFollowsTheScreensPixelRatio)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2) << "run with QT_QPA_PLATFORM=offscreen:configfile=tests/two_screens.json";
    TApplication application("/usr/bin/zarvena");
    std::vector<QString> reports;
    application.ReportSink = [&](const QString&, const QString& text) { reports.push_back(text); };
    TMainForm form;
    form.move(screens[0]->geometry().topLeft() + QPoint(20, 20));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    World& world = form.GetWorld();
    Place(world, {At(20, 20, 100)});
    form.zoominButtonClick(); // a view that is not the default
    const ViewEdges view = world.View();
    struct Stop {
        int screen;
        const Density& density;
    };
    for (const Stop& stop : {Stop{1, Densities[0]}, Stop{0, Densities[3]}, Stop{1, Densities[0]}}) {
        SCOPED_TRACE(stop.density.ratio);
        form.move(screens[stop.screen]->geometry().topLeft() + QPoint(20, 20));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.screen() == screens[stop.screen]; }));
        EXPECT_EQ(QSize(world.bitmap->Width(), world.bitmap->Height()), stop.density.bitmap);
        EXPECT_EQ(form.WorldBox->Picture().size(), stop.density.bitmap);
        const QImage shown = form.WorldBox->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), stop.density.bitmap);
        // Drawn at once, from the zoomed view: the marker 4 x 4 at the centre.
        EXPECT_EQ(Extent(shown, Red), QRect(stop.density.marker - QPoint(2, 2), QSize(4, 4)));
        const QRect circle = Extent(shown, Green);
        // The zoomed view is 32 units wide and high; a circle 10 across.
        EXPECT_EQ(circle.left(), stop.density.marker.x() - int(stop.density.bitmap.width() / 32.0 * 5));
        EXPECT_EQ(circle.top(), stop.density.marker.y() - int(stop.density.bitmap.height() / 32.0 * 5));
        EXPECT_EQ(shown.pixel(circle.left() + 1, stop.density.marker.y()), Black) << "an outline one pixel thin";
        EXPECT_EQ(world.View(), view);
        EXPECT_EQ(world.count, 1);
    }
    EXPECT_TRUE(reports.empty());
}

// Before anything was drawn, a move to a screen of another scale draws
// nothing: the area still shows the window's background.
TEST(ScreenChange, NothingIsDrawnWhereNothingWasDrawn)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2) << "run with QT_QPA_PLATFORM=offscreen:configfile=tests/two_screens.json";
    TApplication application("/usr/bin/zarvena");
    TMainForm form;
    form.move(screens[0]->geometry().topLeft() + QPoint(20, 20));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.move(screens[1]->geometry().topLeft() + QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.screen() == screens[1]; }));
    EXPECT_EQ(form.WorldBox->Picture().size(), Densities[0].bitmap);
    EXPECT_EQ(form.GetWorld().bitmap->Width(), Densities[0].bitmap.width());
    QImage transparent(form.WorldBox->Picture().size(), form.WorldBox->Picture().format());
    transparent.fill(Qt::transparent);
    EXPECT_TRUE(form.WorldBox->Picture() == transparent) << "transparent everywhere";
}

// A new ratio refits the picture at once, keeping what was drawn: the
// window does not wait for a resize, which may never come.
TEST(PaintBox, ANewPixelRatioRefitsThePictureAtOnce)
{
    TPaintBox box;
    box.resize(100, 50);
    box.SetPixelRatio(1.5);
    EXPECT_EQ(box.Picture().size(), QSize(150, 75)) << "ratio 1.5";
    box.Canvas().Brush.Color = clRed;
    box.Canvas().FillRect(TRect{0, 0, 10, 10});
    box.Canvas().Flush();
    box.SetPixelRatio(2);
    ASSERT_EQ(box.Picture().size(), QSize(200, 100)) << "ratio 2 after 1.5";
    EXPECT_EQ(Extent(box.Picture().convertToFormat(QImage::Format_RGB32), Red), QRect(0, 0, 10, 10));
}

} // namespace
