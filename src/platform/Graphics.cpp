#include "platform/Graphics.h"

#include "platform/Exceptions.h"

#include <cmath>
#include <numbers>

TCanvas::~TCanvas() = default;

QPainter& TCanvas::Painter()
{
    if (!painter) {
        painter = std::make_unique<QPainter>(surface);
        painter->setRenderHint(QPainter::Antialiasing, false);
    }
    return *painter;
}

void TCanvas::Flush()
{
    if (painter) {
        painter->end();
        painter.reset();
    }
}

TRect TCanvas::ClipRect() const { return TRect{0, 0, surface->width(), surface->height()}; }

void TCanvas::FillRect(const TRect& rect)
{
    // Clip in 64 bits first, so that no edge can overflow an int.
    const TRect clip = ClipRect();
    const std::int64_t left = std::max<std::int64_t>(rect.Left, clip.Left);
    const std::int64_t top = std::max<std::int64_t>(rect.Top, clip.Top);
    const std::int64_t right = std::min<std::int64_t>(rect.Right, clip.Right);
    const std::int64_t bottom = std::min<std::int64_t>(rect.Bottom, clip.Bottom);
    if (left >= right || top >= bottom)
        return;
    Painter().fillRect(QRect(int(left), int(top), int(right - left), int(bottom - top)), ToQColor(Brush.Color));
}

namespace {

// Qt's rasteriser works in fixed point: outlines whose bounding box reaches
// further than this from the surface are not drawn. Such an ellipse is
// hundreds of thousands of pixels across, so what would show of it is a
// nearly straight line at the very edge of its box.
constexpr std::int64_t MaxOutlineReach = 1 << 18;

// Angle in Qt's units (1/16 degree, counter-clockwise from three o'clock on
// screen) of the ray from the centre toward a point.
int RayAngle(double cx, double cy, int x, int y)
{
    const double degrees = std::atan2(cy - y, x - cx) * 180.0 / std::numbers::pi;
    return int(std::lround(degrees * 16.0));
}

} // namespace

void TCanvas::Arc(int X1, int Y1, int X2, int Y2, int X3, int Y3, int X4, int Y4)
{
    const std::int64_t left = std::min(X1, X2), right = std::max(X1, X2);
    const std::int64_t top = std::min(Y1, Y2), bottom = std::max(Y1, Y2);
    const TRect clip = ClipRect();
    // The outline lies inside its bounding box: skip what cannot touch the surface.
    if (right < clip.Left || left >= clip.Right || bottom < clip.Top || top >= clip.Bottom)
        return;
    if (left < clip.Left - MaxOutlineReach || right > clip.Right + MaxOutlineReach ||
        top < clip.Top - MaxOutlineReach || bottom > clip.Bottom + MaxOutlineReach)
        return;

    QPainter& p = Painter();
    p.setPen(QPen(ToQColor(Pen.Color), 0));
    p.setBrush(Qt::NoBrush);
    // QRect(x, y, w, h) with w = right - left outlines columns left to right inclusive.
    const QRect box(int(left), int(top), int(right - left), int(bottom - top));
    if (X3 == X4 && Y3 == Y4) {
        p.drawEllipse(box);
        return;
    }
    const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
    const int start = RayAngle(cx, cy, X3, Y3);
    int span = RayAngle(cx, cy, X4, Y4) - start;
    if (span <= 0)
        span += 360 * 16;
    p.drawArc(box, start, span);
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect)
{
    source.Flush();
    QPainter& p = Painter();
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRect(dest.Left, dest.Top, dest.Width(), dest.Height()), *source.surface,
                QRect(sourceRect.Left, sourceRect.Top, sourceRect.Width(), sourceRect.Height()));
    Flush();
    if (OnChange)
        OnChange();
}

void TBitmap::SetWidth(int value) { Resize(value, height); }

void TBitmap::SetHeight(int value) { Resize(width, value); }

void TBitmap::Resize(int newWidth, int newHeight)
{
    if (newWidth < 0 || newHeight < 0)
        throw EOutOfResources(QStringLiteral("Invalid bitmap size %1 x %2").arg(newWidth).arg(newHeight));
    Canvas.Flush();
    QImage resized;
    if (newWidth > 0 && newHeight > 0) {
        resized = QImage(newWidth, newHeight, QImage::Format_RGB32);
        if (resized.isNull())
            throw EOutOfResources(QStringLiteral("Out of system resources"));
        resized.fill(Qt::white);
    }
    image = std::move(resized);
    width = newWidth;
    height = newHeight;
}
