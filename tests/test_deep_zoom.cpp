#include "FormFixture.h"
#include "Pixels.h"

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

using DeepZoomTest = FormTest;

// A particle whose circle (size 10) reaches the centre of the default view,
// (20, 20), which "+" keeps in place: pressed on and on, its outline crosses
// the picture as a nearly straight line through the centre, until its pixel
// box no longer fits 32 bits and the circle is skipped.
TEST_F(DeepZoomTest, ACircleThroughTheCentreStaysALineAcrossThePictureAtEveryZoom)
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
    for (const Case& c : cases) {
        world().Reset();
        world().count = 1;
        world().particles[0] = Particle(c.position, Vector(), 100, ParticleSize);
        for (int press = 1; press <= c.lastDrawn + 1; ++press) {
            Click(form->zoominButton);
            if (press < 30)
                continue;
            const QImage screen = Screen();
            if (press > c.lastDrawn) {
                EXPECT_EQ(Extent(screen, Green), QRect()) << "press " << press;
            } else {
                ASSERT_TRUE(LineAcross(screen, c.line, c.first, c.last))
                    << "press " << press << ", circle at " << c.position.x << "," << c.position.y;
            }
        }
    }
}

} // namespace
