#pragma once

#include "platform/gui/Graphics.h"

#include <QImage>
#include <QWidget>

// A drawing area. Its canvas draws into a picture that the widget keeps and
// shows on every repaint; until something has been drawn, the area is
// transparent and shows its parent's background.
class TPaintBox : public QWidget {
    Q_OBJECT
public:
    explicit TPaintBox(QWidget* parent = nullptr);

    TCanvas& Canvas() { return canvas; }
    // What the area shows now, background excluded (transparent where nothing was drawn).
    const QImage& Picture() const { return picture; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage picture;
    TCanvas canvas{&picture};
};
