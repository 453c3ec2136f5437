#include "platform/gui/Exceptions.h"
#include "platform/gui/Graphics.h"
#include "support/Pixels.h"
#include "support/DrawingArea.h"

#include <QSet>
#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace {

QImage Blank(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(White);
    return image;
}

TEST(Canvas, FillRectFillsLeftAndTopEdgesButNotRightAndBottom)
{
    QImage image = Blank(20, 20);
    TCanvas canvas(&image);
    canvas.Brush.Color = clRed;
    canvas.FillRect(TRect{3, 4, 7, 9});
    canvas.Flush();
    EXPECT_EQ(Extent(image, Red), QRect(QPoint(3, 4), QPoint(6, 8)));
}

TEST(Canvas, FillRectClipsAnyRectangleToTheSurface)
{
    QImage image = Blank(8, 8);
    TCanvas canvas(&image);
    canvas.Brush.Color = clRed;
    canvas.FillRect(TRect{INT_MIN, INT_MIN, INT_MAX, 2});
    canvas.FillRect(TRect{5, 5, 2, 2}); // inverted: nothing
    canvas.Flush();
    EXPECT_EQ(image.pixel(7, 1), Red);
    EXPECT_EQ(image.pixel(0, 0), Red);
    EXPECT_EQ(image.pixel(0, 2), White);
    EXPECT_EQ(image.pixel(3, 3), White);
}

// A box given by its four edges, as Arc takes them.
struct Box {
    long long left, top, right, bottom;
};

QImage Outline(const Box& box, QImage::Format format = QImage::Format_RGB32, QPoint start = {}, QPoint end = {})
{
    QImage image = Blank(AreaWidth, AreaHeight, format);
    TCanvas canvas(&image);
    canvas.Pen.Color = clGreen;
    canvas.Arc(int(box.left), int(box.top), int(box.right), int(box.bottom), start.x(), start.y(), end.x(), end.y());
    canvas.Flush();
    return image.convertToFormat(QImage::Format_RGB32);
}

// The outline of the ellipse inscribed in a box whose right and bottom edges
// are left out, worked out from its formula in long double: the curve through
// the centres of the box's outermost pixels, x = cx ± rx·√(1 − ((y − cy)/ry)²)
// on every row of the picture and its transpose on every column, rounded to
// the nearest pixel. A crossing within a hair of halfway between two pixels
// may be drawn on either.
class ReferenceOutline {
public:
    ReferenceOutline(const Box& box, QRect picture)
    {
        using Real = long double;
        if (box.right <= box.left || box.bottom <= box.top)
            return;
        const Real cx = (box.left + box.right - 1) / Real(2), rx = (box.right - box.left - 1) / Real(2);
        const Real cy = (box.top + box.bottom - 1) / Real(2), ry = (box.bottom - box.top - 1) / Real(2);
        const auto offset = [](Real along, Real centre, Real radius, Real otherRadius) {
            const Real t = radius > 0 ? (along - centre) / radius : 0;
            return otherRadius * std::sqrt(std::max(Real(0), 1 - t * t));
        };
        for (int y = picture.top(); y <= picture.bottom(); ++y)
            if (y >= box.top && y < box.bottom)
                for (int sign : {-1, 1})
                    Add(cx + sign * offset(y, cy, ry, rx), [&](long long x) { return QPoint(int(x), y); }, picture);
        for (int x = picture.left(); x <= picture.right(); ++x)
            if (x >= box.left && x < box.right)
                for (int sign : {-1, 1})
                    Add(cy + sign * offset(x, cx, rx, ry), [&](long long y) { return QPoint(x, int(y)); }, picture);
    }

    // Every sure pixel drawn, and nothing drawn that is neither sure nor a tie.
    ::testing::AssertionResult Matches(const QImage& image) const
    {
        int missing = 0, stray = 0;
        QPoint example;
        for (const QPoint p : sure)
            if (image.pixel(p) != Green) {
                ++missing;
                example = p;
            }
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QPoint p(x, y);
                if (image.pixel(p) == Green && !sure.contains(p) && !either.contains(p)) {
                    ++stray;
                    example = p;
                }
            }
        if (missing == 0 && stray == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << missing << " pixels missing and " << stray << " stray, e.g. "
                                             << example.x() << "," << example.y();
    }

    QSet<QPoint> sure, either;

private:
    template <class ToPoint>
    void Add(long double value, ToPoint toPoint, QRect picture)
    {
        const long double below = std::floor(value);
        const auto put = [&](QSet<QPoint>& set, long double pixel) {
            const QPoint p = toPoint((long long)pixel);
            if (picture.contains(p))
                set.insert(p);
        };
        if (std::fabs(value - below - 0.5L) < 1e-6L) {
            put(either, below);
            put(either, below + 1);
        } else {
            put(sure, std::floor(value + 0.5L));
        }
    }
};

// Whether the outline encloses the centre of its box: a fill from there, four
// ways, stops at the outline and does not leak out of the box.
bool Closed(const QImage& image, const Box& box)
{
    QImage fill = image;
    std::vector<QPoint> todo{QPoint(int((box.left + box.right) / 2), int((box.top + box.bottom) / 2))};
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        if (p.x() < box.left || p.x() >= box.right || p.y() < box.top || p.y() >= box.bottom)
            return false;
        if (fill.pixel(p) != White)
            continue;
        fill.setPixel(p, Red);
        for (QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)})
            todo.push_back(p + step);
    }
    return true;
}

// The outline keeps to its box less the right and bottom edges, touches all
// four sides of what remains, and is closed and one pixel thin.
TEST(Canvas, AnOutlineFillsItsBoxLessTheRightAndBottomEdges)
{
    struct Case {
        Box box;
        QRect extent;
    };
    const Case cases[] = {
        {{171, 135, 285, 225}, QRect(QPoint(171, 135), QPoint(284, 224))}, // a particle's circle, 114 x 90
        {{171, 150, 285, 210}, QRect(QPoint(171, 150), QPoint(284, 209))}, // as wide, less tall
        {{200, 150, 260, 210}, QRect(QPoint(200, 150), QPoint(259, 209))}, // as tall, less wide
        {{157, 124, 299, 236}, QRect(QPoint(157, 124), QPoint(298, 235))},
        {{285, 225, 171, 135}, QRect(QPoint(171, 135), QPoint(284, 224))}, // corners given the other way round
        {{50, 60, 53, 67}, QRect(QPoint(50, 60), QPoint(52, 66))},
        {{100, 100, 102, 102}, QRect(QPoint(100, 100), QPoint(101, 101))},
        {{10, 20, 11, 60}, QRect(QPoint(10, 20), QPoint(10, 59))}, // one column: a line
        {{10, 20, 60, 21}, QRect(QPoint(10, 20), QPoint(59, 20))},
        {{100, 100, 100, 150}, QRect()}, // no width: nothing
        {{20, 30, 1044, 40}, QRect(QPoint(20, 30), QPoint(456, 39))},
    };
    // One canvas for all, as a frame draws one circle after another.
    QImage image = Blank(AreaWidth, AreaHeight);
    TCanvas canvas(&image);
    canvas.Pen.Color = clGreen;
    for (const Case& c : cases) {
        image.fill(White);
        canvas.Arc(int(c.box.left), int(c.box.top), int(c.box.right), int(c.box.bottom), 0, 0, 0, 0);
        canvas.Flush();
        const QString box = QStringLiteral("%1,%2,%3,%4").arg(c.box.left).arg(c.box.top).arg(c.box.right).arg(c.box.bottom);
        const Box inOrder{std::min(c.box.left, c.box.right), std::min(c.box.top, c.box.bottom),
                          std::max(c.box.left, c.box.right), std::max(c.box.top, c.box.bottom)};
        EXPECT_EQ(Extent(image, Green), c.extent) << box.toStdString();
        if (c.extent.width() > 2 && c.extent.height() > 2 && c.extent.right() < 456) {
            EXPECT_TRUE(Closed(image, inOrder)) << box.toStdString();
        }
        EXPECT_TRUE(ReferenceOutline(inOrder, image.rect()).Matches(image)) << box.toStdString();
    }
}

// Outlines cut by the picture's edges, from a few pixels to millions of
// pixels across: the visible part is drawn in full, without gaps, whether
// it crosses the picture steeply, flatly or at a slant.
TEST(Canvas, TheVisiblePartOfAnyOutlineIsDrawn)
{
    // Up to 1024 pixels an outline is stamped from a copy traced once; beyond,
    // it is traced afresh over the picture alone.
    std::vector<Box> boxes = {{-30, 40, 84, 130}, {400, 300, 514, 390}, {-600, -400, 424, 600},
                              {-900, -300, 124, 724}, {-900, -300, 125, 723}};
    // Huge one way only: a needle 10 pixels wide and 2^30 tall, its sides
    // and its pointed end, and the same lying down.
    const long long tall = 1LL << 30;
    boxes.push_back({200, 180 - tall / 2, 210, 180 + tall / 2});
    boxes.push_back({200, 100, 210, 100 + tall});
    boxes.push_back({228 - tall / 2, 100, 228 + tall / 2, 110});
    boxes.push_back({300 - tall, 100, 300, 110});
    for (const long long r : {70'000LL, 200'000LL, 1'000'000LL}) {
        const long long slant = std::llround(double(r) / std::sqrt(2.0));
        boxes.push_back({200, 180 - r, 200 + 2 * r, 180 + r});             // its left side, down the picture
        boxes.push_back({228 - r, 101 - 2 * r, 228 + r, 101});             // its bottom, across the picture
        boxes.push_back({228 + slant - r, 180 + slant - r, 228 + slant + r, 180 + slant + r}); // at 45 degrees
        boxes.push_back({200 - r, 180 - r / 4, 200, 180 + r / 4});         // an ellipse's right end
    }
    for (const Box& box : boxes) {
        const QImage image = Outline(box);
        const ReferenceOutline reference(box, image.rect());
        const std::string name = std::to_string(box.left) + "," + std::to_string(box.top) + "," +
                                 std::to_string(box.right) + "," + std::to_string(box.bottom);
        EXPECT_GE(reference.sure.size(), 80) << name << ": the outline crosses the picture";
        EXPECT_TRUE(reference.Matches(image)) << name;
    }
}

// Outlines that run off every edge of a surface laid inside a larger buffer:
// the pixels around it stay as they were.
TEST(Canvas, NothingIsDrawnOutsideTheSurface)
{
    constexpr int width = 60, height = 40, margin = 3, stride = width + 2 * margin;
    std::vector<QRgb> buffer(std::size_t(stride) * (height + 2 * margin), White);
    QImage image(reinterpret_cast<uchar*>(&buffer[std::size_t(stride) * margin + margin]), width, height,
                 stride * int(sizeof(QRgb)), QImage::Format_RGB32);
    TCanvas canvas(&image);
    canvas.Pen.Color = clGreen;
    const Box boxes[] = {{-10, -10, 70, 50},        {-30, 5, 90, 35},      {5, -30, 55, 70},
                         {-2000, -1500, 2060, 1540}, {INT_MIN, 0, 30, 20}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}};
    for (const Box& box : boxes)
        canvas.Arc(int(box.left), int(box.top), int(box.right), int(box.bottom), 0, 0, 0, 0);
    canvas.Flush();
    int inside = 0;
    for (int y = 0; y < height + 2 * margin; ++y)
        for (int x = 0; x < stride; ++x) {
            const bool onSurface = x >= margin && x < margin + width && y >= margin && y < margin + height;
            const QRgb pixel = buffer[std::size_t(y) * stride + x];
            if (onSurface)
                inside += pixel == Green;
            else
                ASSERT_EQ(pixel, White) << "buffer pixel " << x << "," << y;
        }
    EXPECT_GE(inside, 100) << "the outlines cross the surface";
}

TEST(Canvas, TheSideOfAHugeCircleIsAStraightColumn)
{
    // Radius 10^6: over the picture's 361 rows the side bends by 0.02 px.
    const QImage image = Outline({200, 180 - 1'000'000, 200 + 2'000'000, 180 + 1'000'000});
    EXPECT_EQ(Extent(image, Green), QRect(200, 0, 1, AreaHeight));
    for (int y = 0; y < AreaHeight; ++y)
        ASSERT_EQ(image.pixel(200, y), Green) << y;
}

TEST(Canvas, EverySurfaceGetsTheSameOutline)
{
    const Box boxes[] = {{10, 20, 110, 80}, {-30, 40, 84, 130}, {200, -800'000, 1'800'200, 800'000}};
    for (const Box& box : boxes)
        for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_ARGB32_Premultiplied})
            EXPECT_EQ(Outline(box, format), Outline(box)) << box.left << "," << box.top << " format " << format;
    const Box arc{50, 50, 150, 150};
    EXPECT_EQ(Outline(arc, QImage::Format_RGB888, {200, 100}, {100, 0}), Outline(arc, QImage::Format_RGB32, {200, 100}, {100, 0}));
}

// The outline pixels of `whole` that `keeps` keeps, on a blank surface.
QImage KeptPixels(const QImage& whole, bool (*keeps)(QPoint))
{
    QImage kept = Blank(AreaWidth, AreaHeight);
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x)
            if (whole.pixel(x, y) == Green && keeps(QPoint(x, y)))
                kept.setPixel(x, y, Green);
    return kept;
}

// Counter-clockwise on screen from the start ray to the end ray, about the
// centre (100, 100) of the box: the whole outline less what lies outside.
TEST(Canvas, AnArcBetweenTwoRaysDrawsOnlyThatPart)
{
    struct Case {
        QPoint start, end;
        bool (*keeps)(QPoint);
    };
    const Case cases[] = {
        {{200, 100}, {100, 0}, [](QPoint p) { return p.x() >= 100 && p.y() < 100; }}, // upper right quarter
        {{100, 0}, {200, 100}, [](QPoint p) { return p.x() < 100 || p.y() >= 100; }},  // the other three
        {{0, 100}, {200, 100}, [](QPoint p) { return p.y() >= 100; }},                  // lower half
        {{200, 100}, {300, 100}, [](QPoint) { return true; }},                          // one ray: whole
    };
    const Box box{50, 50, 150, 150};
    const QImage whole = Outline(box);
    for (const Case& c : cases) {
        EXPECT_EQ(Outline(box, QImage::Format_RGB32, c.start, c.end), KeptPixels(whole, c.keeps))
            << c.start.x() << "," << c.start.y();
    }
}

// The rays bound the arc inclusively: a pixel whose centre lies exactly on
// either ray is drawn. About the centre (100, 100) the ray toward the corner
// (200, 0) runs at 45 degrees through the centres of the pixels with
// x + y = 199.
TEST(Canvas, PixelsCentredOnARayBelongToTheArc)
{
    const auto onRay = [](QPoint p) { return p.x() + p.y() == 199 && p.x() >= 100; };
    struct Case {
        const char* name;
        QPoint start, end;
        bool (*keeps)(QPoint);
    };
    const Case cases[] = {
        {"right to upper right", {200, 100}, {200, 0}, [](QPoint p) { return p.y() < 100 && p.x() + p.y() >= 199; }},
        {"upper right to up", {200, 0}, {100, 0}, [](QPoint p) { return p.x() >= 100 && p.x() + p.y() <= 199; }},
    };
    for (const Box& box : {Box{65, 65, 135, 135}, Box{38, 38, 162, 162}}) {
        const QImage whole = Outline(box);
        int centred = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x)
                centred += whole.pixel(x, y) == Green && onRay(QPoint(x, y));
        ASSERT_GT(centred, 0) << "box " << box.left << ".." << box.right << " has no pixel centred on the ray";
        for (const Case& c : cases) {
            EXPECT_EQ(Outline(box, QImage::Format_RGB32, c.start, c.end), KeptPixels(whole, c.keeps))
                << c.name << ", box " << box.left << ".." << box.right;
        }
    }
}

TEST(Canvas, CopyRectCopiesPixelsAndSignalsTheChange)
{
    QImage source = Blank(4, 4), target = Blank(4, 4, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    TCanvas from(&source), to(&target);
    from.Brush.Color = clRed;
    from.FillRect(TRect{1, 1, 3, 3});
    int changes = 0;
    to.OnChange = [&] { ++changes; };
    to.CopyRect(to.ClipRect(), from, from.ClipRect());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(target.pixel(1, 1), Red);
    EXPECT_EQ(target.pixel(0, 0), White) << "copied opaque, not blended";
}

TEST(Bitmap, TakesItsSizeAndRefusesImpossibleOnes)
{
    TBitmap bitmap;
    EXPECT_EQ(bitmap.Width(), 0);
    bitmap.SetWidth(AreaWidth);
    bitmap.SetHeight(AreaHeight);
    EXPECT_EQ(bitmap.Image().size(), QSize(AreaWidth, AreaHeight));
    EXPECT_EQ(bitmap.Canvas.ClipRect().Right, AreaWidth);
    EXPECT_EQ(bitmap.Canvas.ClipRect().Bottom, AreaHeight);
    for (const auto& [width, height, message] : {std::tuple{AreaWidth, -5, "Invalid bitmap size 457 x -5"},
                                                  std::tuple{-1, AreaHeight, "Invalid bitmap size -1 x 361"}}) {
        try {
            if (width < 0)
                bitmap.SetWidth(width);
            else
                bitmap.SetHeight(height);
            ADD_FAILURE() << "no error for " << width << " x " << height;
        } catch (const EOutOfResources& e) {
            EXPECT_EQ(e.Message, message);
        }
        EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(AreaWidth, AreaHeight))
            << "a refused size leaves the bitmap as it was";
        EXPECT_EQ(bitmap.Image().size(), QSize(AreaWidth, AreaHeight));
    }
}

} // namespace
