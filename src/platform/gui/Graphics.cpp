#include "platform/gui/Graphics.h"

#include "platform/gui/Exceptions.h"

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
    if (!DirectPixels()) {
        Painter().fillRect(QRect(int(left), int(top), int(right - left), int(bottom - top)),
                           ToQColor(Brush.Color));
        return;
    }
    Flush();
    const QRgb colour = ToQColor(Brush.Color).rgba();
    for (std::int64_t y = top; y < bottom; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(surface->scanLine(int(y)));
        std::fill(row + left, row + right, colour);
    }
}

bool TCanvas::DirectPixels() const { return surface->depth() == 32; }

const std::vector<QPoint>& TCanvas::EllipseOutline(int width, int height)
{
    if (outline.width == width && outline.height == height)
        return outline.pixels;
    // Qt rasterises the outline once, one pixel in from the corner of a
    // scratch image, so that a stray pixel outside the box would show too.
    QImage scratch(width + 3, height + 3, QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    {
        QPainter painter(&scratch);
        painter.setPen(QPen(Qt::white, 0));
        painter.drawEllipse(QRect(1, 1, width, height));
    }
    outline.pixels.clear();
    for (int y = 0; y < scratch.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(scratch.constScanLine(y));
        for (int x = 0; x < scratch.width(); ++x)
            if (qAlpha(row[x]) != 0)
                outline.pixels.emplace_back(x - 1, y - 1);
    }
    outline.width = width;
    outline.height = height;
    return outline.pixels;
}

namespace {

// Qt's rasteriser works in fixed point: outlines whose bounding box reaches
// further than this from the surface are not drawn. Such an ellipse is
// hundreds of thousands of pixels across, so what would show of it is a
// nearly straight line at the very edge of its box.
constexpr std::int64_t MaxOutlineReach = 1 << 18;

// Outlines up to this size are rasterised once and then stamped; larger ones
// are drawn, and clipped, by Qt each time.
constexpr std::int64_t MaxStampedOutline = 1024;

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

    const bool whole = X3 == X4 && Y3 == Y4;
    if (whole && DirectPixels() && right - left <= MaxStampedOutline && bottom - top <= MaxStampedOutline) {
        // Every particle of a frame has the same circle: stamp Qt's outline.
        Flush();
        const QRgb colour = ToQColor(Pen.Color).rgba();
        for (const QPoint offset : EllipseOutline(int(right - left), int(bottom - top))) {
            const std::int64_t x = left + offset.x(), y = top + offset.y();
            if (x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom)
                reinterpret_cast<QRgb*>(surface->scanLine(int(y)))[x] = colour;
        }
        return;
    }

    QPainter& p = Painter();
    p.setPen(QPen(ToQColor(Pen.Color), 0));
    p.setBrush(Qt::NoBrush);
    // QRect(x, y, w, h) with w = right - left outlines columns left to right inclusive.
    const QRect box(int(left), int(top), int(right - left), int(bottom - top));
    if (whole) {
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
