/*
 * Converts packed colour values to Qt colours.
 */
#include "platform/gui/Colors.h"

#include <QGuiApplication>
#include <QPalette>

QColor ToQColor(TColor color)
{
    if (color == clBtnFace) {
        // Without a running QGuiApplication there is no theme palette to ask, so a fixed light
        // grey serves.
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
            ? QGuiApplication::palette().color(QPalette::Window)
            : QColor(0xF0, 0xF0, 0xF0);
    }
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}
