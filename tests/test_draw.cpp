#include "Model.h"
#include "platform/gui/Graphics.h"
#include "support/Pixels.h"
#include "support/DrawingArea.h"
#include "support/Placed.h"
#include "support/SameParticles.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// A world of the drawing area's size with the default view, drawn onto a
// target bitmap.
class DrawTest : public ::testing::Test {
protected:
    DrawTest() : world(AreaWidth, AreaHeight)
    {
        target.SetWidth(AreaWidth);
        target.SetHeight(AreaHeight);
    }

    void Add(double x, double y, double charge, double size = ParticleSize)
    {
        world.particles[world.count++] = At(x, y, charge, Vector(), size);
    }

    const QImage& Draw()
    {
        world.Draw(target.Canvas);
        EXPECT_EQ(target.Image(), world.bitmap->Image()) << "the frame is copied 1:1 onto the target";
        return world.bitmap->Image();
    }

    World world;
    TBitmap target;
};

TEST_F(DrawTest, AnEmptyWorldIsABlackField)
{
    const QImage& frame = Draw();
    EXPECT_EQ(Extent(frame, Black), QRect(0, 0, AreaWidth, AreaHeight));
}

TEST_F(DrawTest, APositiveParticleGetsARedMarkerInsideAGreenCircle)
{
    Add(20, 20, 100);
    const QImage& frame = Draw();
    // px = 228, py = 180, rx = 57, ry = 45: the box (171, 135, 285, 225) less
    // its right and bottom edges, 114 x 90 pixels, touched on all four sides.
    EXPECT_EQ(Extent(frame, Red), QRect(QPoint(226, 178), QPoint(229, 181)));
    EXPECT_EQ(Extent(frame, Green), QRect(QPoint(171, 135), QPoint(284, 224)));
    for (QPoint p : {QPoint(171, 180), QPoint(284, 180), QPoint(228, 135), QPoint(228, 224)})
        EXPECT_EQ(frame.pixel(p), Green) << p.x() << "," << p.y();
    EXPECT_EQ(frame.pixel(200, 180), Black) << "the circle is not filled";
    EXPECT_EQ(Extent(frame, Blue), QRect());
}

TEST_F(DrawTest, ZeroAndNegativeChargesAreBlue)
{
    Add(10, 10, 0);
    Add(30, 30, -100);
    const QImage& frame = Draw();
    EXPECT_EQ(frame.pixel(114, 90), Blue);  // trunc(11.425 * 10), trunc(9.025 * 10)
    EXPECT_EQ(frame.pixel(342, 270), Blue); // trunc(11.425 * 30), trunc(9.025 * 30)
    EXPECT_EQ(Extent(frame, Red), QRect());
}

TEST_F(DrawTest, PixelsAreTruncatedTowardZero)
{
    struct Case {
        double x;
        bool column1Marked; // column 0 is always marked
    };
    for (Case c : {Case{-0.05, true}, Case{0.05, true}, Case{-0.1, false}}) {
        world.count = 0;
        Add(c.x, 20, 100);
        const QImage& frame = Draw();
        EXPECT_EQ(frame.pixel(0, 180), Red) << c.x;
        EXPECT_EQ(frame.pixel(1, 180) == Red, c.column1Marked) << c.x;
        EXPECT_NE(frame.pixel(2, 180), Red) << c.x;
    }
}

TEST_F(DrawTest, AParticleAtTheViewCornerShowsAQuarterOfItsMarker)
{
    Add(0, 0, 100);
    const QImage& frame = Draw();
    EXPECT_EQ(Extent(frame, Red), QRect(0, 0, 2, 2));
}

TEST_F(DrawTest, LaterParticlesPaintOverEarlierOnes)
{
    // As a new pair is stored: the positive member first, on the same point.
    Add(20, 20, 100);
    Add(20, 20, -100);
    const QImage& frame = Draw();
    EXPECT_EQ(Extent(frame, Red), QRect()) << "the negative member, stored second, covers the positive one";
    EXPECT_EQ(Extent(frame, Blue).size(), QSize(4, 4));
}

TEST_F(DrawTest, AZoomedViewScalesTheCircleAboutTheSamePixel)
{
    world.viewLeft = world.viewTop = 4;
    world.viewRight = world.viewBottom = 36;
    Add(20, 20, 100);
    const QImage& frame = Draw();
    // Radii 71 x 56 instead of 57 x 45, centre still (228, 180).
    EXPECT_EQ(Extent(frame, Red), QRect(QPoint(226, 178), QPoint(229, 181)));
    EXPECT_EQ(Extent(frame, Green), QRect(QPoint(157, 124), QPoint(298, 235)));
}

TEST_F(DrawTest, ParticlesJustOutsideTheViewShowWhatFallsInside)
{
    Add(-2, 20, -100); // px = -22: the circle's box ends before column 35
    const QImage& frame = Draw();
    EXPECT_EQ(Extent(frame, Blue), QRect());
    EXPECT_EQ(Extent(frame, Green).right(), 34);
}

TEST_F(DrawTest, DrawChangesNoFieldOfTheWorld)
{
    RandomSeed(6);
    for (int i = 0; i < 50; ++i)
        world.AddPair(Vector(i, -i));
    world.viewLeft = -3.5;
    const World::ParticleStore before = world.particles;
    Draw();
    EXPECT_EQ(world.count, 100);
    EXPECT_TRUE(SameParticles(world.particles.data(), before.data(), MaxParticles));
    EXPECT_EQ(world.viewLeft, -3.5);
    EXPECT_EQ(world.viewRight, 40.0);
    EXPECT_EQ(world.viewTop, 0.0);
    EXPECT_EQ(world.viewBottom, 40.0);
}

TEST_F(DrawTest, UndrawableCoordinatesAreSkippedAndTheFrameIsStillComposed)
{
    const double inf = std::numeric_limits<double>::infinity();
    Add(inf, 20, 100);
    Add(20, std::numeric_limits<double>::quiet_NaN(), 100);
    Add(1e300, -1e300, 100);
    Add(3e8, 20, 100);   // px beyond 32 bits
    Add(20, 20, 100, 1e12); // radii beyond 32 bits
    Add(10, 10, -100);      // an ordinary particle is still drawn
    // Something stale in the target, to see the copy overwrite it.
    target.Canvas.Brush.Color = clWhite;
    target.Canvas.FillRect(target.Canvas.ClipRect());
    const QImage& frame = Draw();
    EXPECT_EQ(frame.pixel(114, 90), Blue);
    // Only the marker of the particle with the huge circle shows in red.
    EXPECT_EQ(Extent(frame, Red), QRect(QPoint(226, 178), QPoint(229, 181)));
}

TEST_F(DrawTest, HugeCirclesShowTheirVisibleArc)
{
    // Circles of rx = r pixels (size (2r + 1) / 11.425 gives rx = trunc(r + 0.5))
    // centred on px = trunc(r + 200.5): the left edge is column 200. With
    // ry = 0.79 rx the side bends by rx / 2 (180 / ry)^2 pixels over the 180
    // rows above and below the centre: 0.52 for r = 5e4, so that the top and
    // bottom rows round to column 201, 0.37 for r = 7e4. The box's right edge,
    // 2r + 200, fits 32 bits up to r = 1073741723; one pixel more and the
    // circle is skipped.
    struct Case {
        double r;
        QRect circle;
    };
    for (const Case c : {Case{5e4, QRect(200, 0, 2, AreaHeight)}, Case{7e4, QRect(200, 0, 1, AreaHeight)},
                         Case{1e6, QRect(200, 0, 1, AreaHeight)}, Case{1073741723, QRect(200, 0, 1, AreaHeight)},
                         Case{1073741724, QRect()}}) {
        world.count = 0;
        Add((c.r + 200.5) / 11.425, 20, 100, (2 * c.r + 1) / 11.425);
        const QImage& frame = Draw();
        EXPECT_EQ(Extent(frame, Green), c.circle) << c.r;
    }
}

TEST_F(DrawTest, AnEmptyViewExtentDrawsABlackFrame)
{
    Add(20, 20, 100);
    world.viewRight = world.viewLeft;
    const QImage& frame = Draw();
    EXPECT_EQ(Extent(frame, Black), QRect(0, 0, AreaWidth, AreaHeight));
}

} // namespace
