#include "platform/gui/Exceptions.h"
#include "platform/gui/Graphics.h"
#include "Pixels.h"

#include <gtest/gtest.h>
#include <climits>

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

// Whole ellipses on 32-bit surfaces are stamped from one rasterisation; the
// result must be exactly what Qt draws in place, clipped at every edge.
TEST(Canvas, StampedEllipsesMatchQtsOwnOutline)
{
    const QRect boxes[] = {{171, 135, 114, 90}, {-30, 40, 114, 90}, {400, 300, 114, 90}, {10, -50, 142, 112},
                           {100, 100, 0, 0},    {50, 60, 1, 7},     {-500, -400, 1024, 1000}};
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        for (const QRect& box : boxes) {
            QImage ours = Blank(457, 361, format), qts = Blank(457, 361, format);
            TCanvas canvas(&ours);
            canvas.Pen.Color = clGreen;
            canvas.Arc(box.left(), box.top(), box.left() + box.width(), box.top() + box.height(), 0, 0, 0, 0);
            canvas.Flush();
            {
                QPainter painter(&qts);
                painter.setPen(QPen(QColor(Green), 0));
                painter.drawEllipse(box);
            }
            EXPECT_EQ(ours, qts) << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        }
    }
}

TEST(Canvas, EllipsesOnOtherSurfacesAreDrawnByThePainter)
{
    QImage image = Blank(300, 300, QImage::Format_RGB888);
    TCanvas canvas(&image);
    canvas.Pen.Color = clGreen;
    canvas.Arc(10, 20, 110, 80, 0, 0, 0, 0);
    canvas.Flush();
    EXPECT_EQ(image.pixel(10, 50), Green);
    EXPECT_EQ(image.pixel(110, 50), Green);
    EXPECT_EQ(image.pixel(60, 20), Green);
    EXPECT_EQ(image.pixel(60, 80), Green);
    EXPECT_EQ(image.pixel(60, 50), White);
}

TEST(Canvas, AnArcBetweenTwoRaysDrawsOnlyThatPart)
{
    QImage image = Blank(200, 200);
    TCanvas canvas(&image);
    canvas.Pen.Color = clGreen;
    // Counter-clockwise from three o'clock to twelve o'clock: the upper right quarter.
    canvas.Arc(50, 50, 150, 150, 200, 100, 100, 0);
    canvas.Flush();
    const QRect drawn = Extent(image, Green);
    EXPECT_GE(drawn.left(), 99);
    EXPECT_LE(drawn.bottom(), 101);
    EXPECT_EQ(drawn.right(), 150);
    EXPECT_EQ(drawn.top(), 50);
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
    bitmap.SetWidth(457);
    bitmap.SetHeight(361);
    EXPECT_EQ(bitmap.Image().size(), QSize(457, 361));
    EXPECT_EQ(bitmap.Canvas.ClipRect().Right, 457);
    EXPECT_EQ(bitmap.Canvas.ClipRect().Bottom, 361);
    EXPECT_THROW(bitmap.SetHeight(-5), EOutOfResources);
    EXPECT_EQ(bitmap.Height(), 361) << "a refused size leaves the bitmap as it was";
}

} // namespace
