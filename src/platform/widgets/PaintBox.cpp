#include "platform/widgets/PaintBox.h"

#include <QPainter>
#include <QResizeEvent>

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent)
{
    canvas.OnChange = [this] { update(); };
}

void TPaintBox::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.drawImage(event->rect(), picture, event->rect());
}

void TPaintBox::resizeEvent(QResizeEvent* event)
{
    canvas.Flush();
    QImage resized(event->size(), QImage::Format_ARGB32_Premultiplied);
    resized.fill(Qt::transparent);
    if (!picture.isNull()) {
        QPainter painter(&resized);
        painter.drawImage(0, 0, picture);
    }
    picture = std::move(resized);
}
