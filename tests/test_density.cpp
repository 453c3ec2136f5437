#include "support/FormFixture.h"
#include "support/Pixels.h"
#include "support/DrawingArea.h"
#include "support/Placed.h"
#include "platform/widgets/PaintBox.h"

#include <cmath>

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
