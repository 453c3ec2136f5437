#pragma once

#include "platform/gui/Colors.h"

#include <QImage>
#include <QPainter>
#include <functional>
#include <memory>
#include <vector>

// A rectangle of pixels; Right and Bottom lie just outside it.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

struct TBrush {
    TColor Color = clWhite;
};

// A solid pen one pixel wide; only its colour can be set.
struct TPen {
    TColor Color = clBlack;
};

// Drawing on an image that someone else owns. Nothing is antialiased. The
// painter is opened on the first drawing operation and closed when the picture
// is copied, so a canvas costs nothing while idle.
class TCanvas {
public:
    explicit TCanvas(QImage* surface) : surface(surface) {}
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;
    ~TCanvas();

    TBrush Brush;
    TPen Pen;
    // Called after CopyRect has changed the surface, e.g. to repaint a widget.
    std::function<void()> OnChange;

    // The whole surface.
    TRect ClipRect() const;
    // Fills the rectangle with the brush: left and top edges in, right and bottom out.
    void FillRect(const TRect& rect);
    // Outlines, with the pen, the arc of the ellipse inscribed in (X1, Y1, X2, Y2),
    // counter-clockwise from the ray toward (X3, Y3) to the ray toward (X4, Y4);
    // equal points give the whole ellipse. As for every rectangle of the canvas,
    // the right and bottom edges are left out: the outline spans columns X1 to
    // X2 - 1 and rows Y1 to Y2 - 1. Every size is drawn: of an outline
    // millions of pixels across, the part that crosses the surface.
    void Arc(int X1, int Y1, int X2, int Y2, int X3, int Y3, int X4, int Y4);
    // Copies a rectangle of another canvas's surface into a rectangle of this one.
    void CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect);

    // Ends any open painting, so that the surface holds every pixel drawn so far.
    void Flush();

private:
    QPainter& Painter();
    // Pixels of a 32-bit surface are written directly; other surfaces are
    // drawn through the painter.
    bool DirectPixels() const;
    // Every pixel of the outline of a width x height box, as offsets from its
    // top-left corner, row by row; kept for the last size asked, since every
    // circle of a frame has the same size.
    const std::vector<QPoint>& WholeOutline(int width, int height);

    QImage* surface;
    std::unique_ptr<QPainter> painter;
    struct {
        int width = -1;
        int height = -1;
        std::vector<QPoint> pixels;
    } outline;
};

// An off-screen picture with its canvas. A new bitmap is empty (0 x 0).
class TBitmap {
public:
    TBitmap() = default;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const { return width; }
    int Height() const { return height; }
    // Each resize reallocates the picture; throws EOutOfResources when the
    // size is negative or the memory cannot be had.
    void SetWidth(int value);
    void SetHeight(int value);

    const QImage& Image() const { return image; }

    TCanvas Canvas{&image};

private:
    void Resize(int newWidth, int newHeight);

    int width = 0;
    int height = 0;
    QImage image;
};
