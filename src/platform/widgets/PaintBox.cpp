#include "platform/widgets/PaintBox.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent)
{
    canvas.OnChange = [this] {
        drawn = true;
        update();
    };
}

bool TPaintBox::event(QEvent* event)
{
    // Sent to every widget of a window that has moved to another screen.
    if (event->type() == QEvent::ScreenChangeInternal && devicePixelRatioF() != pixelRatio && OnPixelRatioChange)
        OnPixelRatioChange(devicePixelRatioF());
    return QWidget::event(event);
}

void TPaintBox::SetPixelRatio(qreal ratio)
{
    pixelRatio = ratio;
    FitPicture();
}

QSize TPaintBox::PictureSize(qreal ratio) const { return (QSizeF(size()) * ratio).toSize(); }

void TPaintBox::paintEvent(QPaintEvent* event)
{
    // Only the exposed part is drawn: the widget rectangle r shows the
    // picture's rectangle r scaled by the ratio.
    const QRectF exposed = event->rect();
    const QRectF source(exposed.topLeft() * pixelRatio, exposed.size() * pixelRatio);
    QPainter painter(this);
    painter.drawImage(exposed, picture, source);
}

void TPaintBox::resizeEvent(QResizeEvent*) { FitPicture(); }

void TPaintBox::FitPicture()
{
    const QSize fitted = PictureSize();
    if (picture.size() == fitted)
        return;
    canvas.Flush();
    QImage resized(fitted, QImage::Format_ARGB32_Premultiplied);
    resized.fill(Qt::transparent);
    if (!picture.isNull()) {
        QPainter painter(&resized);
        painter.drawImage(0, 0, picture);
    }
    // The canvas was given this member's address, so the new image must move into it.
    picture = std::move(resized);
}
