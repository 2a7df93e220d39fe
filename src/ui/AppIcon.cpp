#include "ui/AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace {

QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1d, 0x4e, 0x89));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(24, 8, 14, 36), 7, 7);
    p.drawEllipse(QPointF(31, 46), 11, 11);
    p.setBrush(QColor(0xe6, 0x39, 0x46));
    p.drawRect(QRectF(28, 18, 6, 26));
    p.drawEllipse(QPointF(31, 46), 7.5, 7.5);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(45, 14), QPointF(55, 14));
    p.drawLine(QPointF(45, 22), QPointF(52, 22));
    p.drawLine(QPointF(45, 30), QPointF(55, 30));
    return pixmap;
}

} // namespace

QIcon appIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(drawIcon(size));
    return icon;
}
