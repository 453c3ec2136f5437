#pragma once

#include "platform/gui/Graphics.h"

#include <QImage>
#include <QWidget>
#include <functional>

// A drawing area. Its canvas draws into a picture that the widget keeps and
// shows on every repaint; until something has been drawn, the area is
// transparent and shows its parent's background.
//
// The picture has the area's size in device pixels at a ratio set by the
// owner (the screen's device pixel ratio), and is shown one picture pixel to
// one device pixel at that ratio. When the area comes to a screen of another
// ratio, OnPixelRatioChange tells the owner, which sets the new ratio.
class TPaintBox : public QWidget {
    Q_OBJECT
public:
    explicit TPaintBox(QWidget* parent = nullptr);

    TCanvas& Canvas() { return canvas; }
    // What the area shows now, background excluded (transparent where nothing
    // was drawn), in picture pixels.
    const QImage& Picture() const { return picture; }

    // Sets the picture pixels per widget pixel (1 until set) and refits the picture.
    void SetPixelRatio(qreal ratio);
    qreal PixelRatio() const { return pixelRatio; }
    // The size of the area in picture pixels: its size scaled by the ratio
    // (the one set, or the one given), rounded.
    QSize PictureSize() const { return PictureSize(pixelRatio); }
    QSize PictureSize(qreal ratio) const;
    // Whether anything has been drawn (copied onto the canvas) yet.
    bool Drawn() const { return drawn; }

    // Called with the device pixel ratio of the screen the area has come
    // to, when it differs from the ratio set.
    std::function<void(qreal ratio)> OnPixelRatioChange;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Gives the picture the area's current size in picture pixels, keeping
    // what was drawn at its top-left corner.
    void FitPicture();

    qreal pixelRatio = 1;
    bool drawn = false;
    QImage picture;
    TCanvas canvas{&picture};
};
