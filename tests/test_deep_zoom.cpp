#include "Model.h"
#include "View.h"
#include "platform/gui/Graphics.h"
#include "support/Pixels.h"
#include "support/DrawingArea.h"
#include "support/Placed.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

// Whether every row (or, for a line along the rows, every column) of the
// picture holds a green pixel within the band, and nothing green lies outside it.
bool LineAcross(const QImage& screen, Qt::Orientation line, int first, int last)
{
    const bool vertical = line == Qt::Vertical;
    const int length = vertical ? screen.height() : screen.width();
    const int breadth = vertical ? screen.width() : screen.height();
    for (int along = 0; along < length; ++along) {
        bool held = false;
        for (int across = 0; across < breadth; ++across) {
            const bool green = screen.pixel(vertical ? QPoint(across, along) : QPoint(along, across)) == Green;
            if (green && (across < first || across > last))
                return false;
            held = held || green;
        }
        if (!held)
            return false;
    }
    return true;
}

// A particle whose circle (size 10) reaches the centre of the default view,
// (20, 20), which "+" keeps in place: zoomed in on and on, its outline
// crosses the picture as a nearly straight line through the centre, until its
// pixel box no longer fits 32 bits and the circle is skipped.
TEST(DeepZoom, ACircleThroughTheCentreStaysALineAcrossThePictureAtEveryZoom)
{
    struct Case {
        Vector position;
        Qt::Orientation line;
        int first, last; // the band, in columns or rows, that holds the line
        int lastDrawn;   // the last press whose box fits 32 bits
    };
    // Left of the centre, the box's left edge, px - rx (about 228 - 2 rx),
    // leaves 32 bits at the 76th press; above it, the top edge runs about
    // 180 - 2 ry, and the right edge 228 + rx leaves them at the 77th.
    const Case cases[] = {{Vector(15, 20), Qt::Vertical, 226, 229, 75},
                          {Vector(20, 15), Qt::Horizontal, 178, 181, 76}};
    World world(AreaWidth, AreaHeight);
    TBitmap screen;
    screen.SetWidth(AreaWidth);
    screen.SetHeight(AreaHeight);
    for (const Case& c : cases) {
        world.Reset();
        Place(world, {At(c.position.x, c.position.y, 100)});
        for (int press = 1; press <= c.lastDrawn + 1; ++press) {
            const std::optional<ViewEdges> view =
                MovedView({world.viewLeft, world.viewRight, world.viewTop, world.viewBottom}, ZoomIn);
            ASSERT_TRUE(view) << "press " << press;
            world.viewLeft = view->left;
            world.viewRight = view->right;
            world.viewTop = view->top;
            world.viewBottom = view->bottom;
            if (press < 30)
                continue;
            world.Draw(screen.Canvas);
            if (press > c.lastDrawn) {
                EXPECT_EQ(Extent(screen.Image(), Green), QRect()) << "press " << press;
            } else {
                ASSERT_TRUE(LineAcross(screen.Image(), c.line, c.first, c.last))
                    << "press " << press << ", circle at " << c.position.x << "," << c.position.y;
            }
        }
    }
}

} // namespace
