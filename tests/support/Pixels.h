#pragma once

#include <QImage>
#include <QRect>
#include <ostream>

// Colours as QImage::pixel returns them for the platform's colour values.
inline constexpr QRgb Black = 0xFF000000, White = 0xFFFFFFFF, Red = 0xFFFF0000, Blue = 0xFF0000FF,
                      Green = 0xFF008000;

// The bounding box of every pixel of the given colour; empty if there is none.
inline QRect Extent(const QImage& image, QRgb colour)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour)
                box |= QRect(x, y, 1, 1);
    return box;
}

// How GoogleTest prints a rectangle in a failure message.
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "QRect(" << r.x() << ", " << r.y() << " " << r.width() << "x" << r.height() << ")";
}
