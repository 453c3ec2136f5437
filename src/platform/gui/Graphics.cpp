#include "platform/gui/Graphics.h"

#include "platform/gui/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdint>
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

namespace {

// An ellipse outline is traced through the centres of its box's edge pixels:
// in a box n pixels across, semi-axis a = (n - 1) / 2 about the box's centre.
// On line k (0 <= k < n) of one axis the outline crosses the other axis, m
// pixels long, at b (1 ± sqrt(1 - t^2)) with t = (k - a) / a and
// b = (m - 1) / 2. This returns the far crossing, rounded to a pixel; the near
// one mirrors it, at m - 1 - far. 1 - t^2 is formed as k (n - 1 - k) / a^2
// so that nothing cancels at the ends of the axis, where the outline is
// flattest seen from the other axis; doubles keep boxes of 2^32 pixels
// exact to well under a pixel.
std::int64_t FarCrossing(std::int64_t k, std::int64_t n, std::int64_t m)
{
    const double a = double(n - 1) * 0.5;
    const double b = double(m - 1) * 0.5;
    const double root = n > 1 ? std::sqrt(double(k) * double(n - 1 - k)) / a : 1.0;
    return std::int64_t(std::floor(b + b * root + 0.5));
}

// Calls plot(column, row), as offsets from the top-left corner of a
// width x height box, for the outline's pixels in columns [firstColumn,
// endColumn) and rows [firstRow, endRow) of the box. Each of those rows gives
// the outline's two crossings of it and each column its two crossings of
// that column, so the outline has no gap where it is steep or flat. A pixel
// may be plotted twice.
template <class Plot>
void TraceOutline(std::int64_t width, std::int64_t height, std::int64_t firstColumn, std::int64_t endColumn,
                  std::int64_t firstRow, std::int64_t endRow, Plot plot)
{
    for (std::int64_t row = firstRow; row < endRow; ++row) {
        const std::int64_t far = FarCrossing(row, height, width);
        for (const std::int64_t column : {width - 1 - far, far})
            if (column >= firstColumn && column < endColumn)
                plot(column, row);
    }
    for (std::int64_t column = firstColumn; column < endColumn; ++column) {
        const std::int64_t far = FarCrossing(column, width, height);
        for (const std::int64_t row : {height - 1 - far, far})
            if (row >= firstRow && row < endRow)
                plot(column, row);
    }
}

// Boxes up to this size are traced once and then stamped, clipped pixel by
// pixel; larger ones are traced afresh over the rows and columns of the
// surface only, so that their cost does not grow with their size.
constexpr std::int64_t MaxStampedOutline = 1024;

// The part of an ellipse between two rays from its centre, counter-clockwise
// from the start ray to the end ray (angles as on screen, y growing down).
// Rays in the same direction take in the whole ellipse.
class Sector {
public:
    Sector(double cx, double cy, int startX, int startY, int endX, int endY)
        : cx(cx), cy(cy), start(Angle(startX, startY)), span(Turn(Angle(endX, endY) - start))
    {
        if (span == 0)
            span = FullTurn;
    }

    // Whether the centre of pixel (x, y) lies in the sector.
    bool Contains(std::int64_t x, std::int64_t y) const
    {
        return Turn(Angle(double(x) + 0.5, double(y) + 0.5) - start) <= span;
    }

private:
    static constexpr double FullTurn = 2 * std::numbers::pi;

    double Angle(double x, double y) const { return std::atan2(cy - y, x - cx); }
    // An angle brought into [0, 2 pi).
    static double Turn(double angle)
    {
        const double turned = std::fmod(angle, FullTurn);
        return turned < 0 ? turned + FullTurn : turned;
    }

    double cx, cy;
    double start, span;
};

} // namespace

const std::vector<QPoint>& TCanvas::WholeOutline(int width, int height)
{
    if (outline.width == width && outline.height == height)
        return outline.pixels;
    outline.pixels.clear();
    TraceOutline(width, height, 0, width, 0, height, [this](std::int64_t column, std::int64_t row) {
        outline.pixels.emplace_back(int(column), int(row));
    });
    // Row by row, each pixel once: stamping then walks the surface in order.
    const auto rowMajor = [](QPoint p, QPoint q) { return p.y() != q.y() ? p.y() < q.y() : p.x() < q.x(); };
    std::sort(outline.pixels.begin(), outline.pixels.end(), rowMajor);
    outline.pixels.erase(std::unique(outline.pixels.begin(), outline.pixels.end()), outline.pixels.end());
    outline.width = width;
    outline.height = height;
    return outline.pixels;
}

void TCanvas::Arc(int X1, int Y1, int X2, int Y2, int X3, int Y3, int X4, int Y4)
{
    const std::int64_t left = std::min(X1, X2), right = std::max(X1, X2);
    const std::int64_t top = std::min(Y1, Y2), bottom = std::max(Y1, Y2);
    const TRect clip = ClipRect();
    // The outline lies in columns left .. right - 1 and rows top .. bottom - 1;
    // what of them the surface holds:
    const std::int64_t firstColumn = std::max<std::int64_t>(left, clip.Left);
    const std::int64_t endColumn = std::min<std::int64_t>(right, clip.Right);
    const std::int64_t firstRow = std::max<std::int64_t>(top, clip.Top);
    const std::int64_t endRow = std::min<std::int64_t>(bottom, clip.Bottom);
    if (firstColumn >= endColumn || firstRow >= endRow)
        return;

    // Equal start and end points give the whole ellipse; only a part needs
    // the angles of its two rays.
    std::optional<Sector> sector;
    if (X3 != X4 || Y3 != Y4)
        sector.emplace((left + right) * 0.5, (top + bottom) * 0.5, X3, Y3, X4, Y4);
    const bool direct = DirectPixels();
    const QColor colour = ToQColor(Pen.Color);
    const QRgb rgb = colour.rgba();
    uchar* bits = nullptr;
    qsizetype stride = 0;
    if (direct) {
        Flush();
        bits = surface->bits();
        stride = surface->bytesPerLine();
    } else {
        Painter().setPen(QPen(colour, 0));
    }
    const auto plot = [&](std::int64_t column, std::int64_t row) {
        const std::int64_t x = left + column, y = top + row;
        if (x < firstColumn || x >= endColumn || y < firstRow || y >= endRow)
            return;
        if (sector && !sector->Contains(x, y))
            return;
        if (direct)
            reinterpret_cast<QRgb*>(bits + y * stride)[x] = rgb;
        else
            painter->drawPoint(int(x), int(y));
    };

    const std::int64_t width = right - left, height = bottom - top;
    if (width <= MaxStampedOutline && height <= MaxStampedOutline) {
        for (const QPoint offset : WholeOutline(int(width), int(height)))
            plot(offset.x(), offset.y());
        return;
    }
    TraceOutline(width, height, firstColumn - left, endColumn - left, firstRow - top, endRow - top, plot);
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
