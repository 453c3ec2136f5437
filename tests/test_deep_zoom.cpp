#include "Model.h"
#include "View.h"
#include "platform/gui/Graphics.h"
#include "support/Pixels.h"
#include "support/DrawingArea.h"
#include "support/Placed.h"

#include <gtest/gtest.h>
#include <cmath>
#include <optional>
#include <string>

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

// How many presses of "+" narrow the default view's extent to `extent`: each
// takes a step off both of its sides. Not a whole number as a rule.
double PressesToNarrowTo(double extent)
{
    return std::log((DefaultViewRight - DefaultViewLeft) / extent) / -std::log1p(-2 * ViewStep);
}

// A particle whose circle reaches the centre of the default view, which "+"
// keeps in place: zoomed in on and on, its outline crosses the picture as a
// nearly straight line through the centre, until its pixel box no longer
// fits 32 bits and the circle is skipped.
TEST(DeepZoom, ACircleThroughTheCentreStaysALineAcrossThePictureAtEveryZoom)
{
    const double centre = (DefaultViewLeft + DefaultViewRight) / 2, radius = ParticleSize / 2;
    // The box's far edge lies about a diameter in pixels beyond the centre of
    // the picture, its near edge about at the centre: for a picture `pixels`
    // long, the far edge leaves 32 bits once the extent falls below this.
    const auto lastFit = [&](int pixels) {
        return ParticleSize * pixels / (pixels / 2.0 + 2147483648.0);
    };
    // The outline is checked once it bends by under a pixel across the
    // picture: its radius over a hundred pictures wide.
    const int firstChecked = int(std::ceil(PressesToNarrowTo(radius / 100)));
    struct Case {
        Vector position;
        Qt::Orientation line;
        int first, last; // the band, in columns or rows, that holds the line
        int lastDrawn;   // the last press whose box fits 32 bits
    };
    const Case cases[] = {
        {Vector(centre - radius, centre), Qt::Vertical, AreaWidth / 2 - 2, AreaWidth / 2 + 1,
         int(PressesToNarrowTo(lastFit(AreaWidth)))},
        {Vector(centre, centre - radius), Qt::Horizontal, AreaHeight / 2 - 2, AreaHeight / 2 + 1,
         int(PressesToNarrowTo(lastFit(AreaHeight)))},
    };
    World world(AreaWidth, AreaHeight);
    TBitmap screen;
    screen.SetWidth(AreaWidth);
    screen.SetHeight(AreaHeight);
    for (const Case& c : cases) {
        ASSERT_LT(firstChecked, c.lastDrawn);
        world.Reset();
        Place(world, {At(c.position.x, c.position.y, 100)});
        for (int press = 1; press <= c.lastDrawn + 1; ++press) {
            const std::optional<ViewEdges> view = MovedView(world.View(), ZoomIn);
            ASSERT_TRUE(view) << "press " << press;
            world.SetView(*view);
            if (press < firstChecked)
                continue;
            world.Draw(screen.Canvas);
            const std::string where = "press " + std::to_string(press) + ", circle at " +
                                      std::to_string(c.position.x) + "," + std::to_string(c.position.y);
            if (press > c.lastDrawn) {
                EXPECT_EQ(Extent(screen.Image(), Green), QRect()) << where << ": skipped";
            } else {
                ASSERT_TRUE(LineAcross(screen.Image(), c.line, c.first, c.last))
                    << where << ": a line in " << c.first << ".." << c.last;
            }
        }
    }
}

} // namespace
