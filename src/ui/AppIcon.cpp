#include "AppIcon.h"

#include <QPainter>
#include <QPainterPath>

QImage DrawAppIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24 x 24 grid, scaled to the size asked for.
    p.scale(size / 24.0, size / 24.0);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 64, 160));
    p.drawRoundedRect(QRectF(0.5, 0.5, 23, 23), 4, 4);

    // Thermometer: a white tube with a bulb, filled red two thirds of the way up.
    QPainterPath glass;
    glass.addRoundedRect(QRectF(9.5, 3, 5, 13), 2.5, 2.5);
    glass.addEllipse(QPointF(12, 17.5), 4, 4);
    p.setBrush(Qt::white);
    p.drawPath(glass.simplified());
    p.setBrush(QColor(220, 30, 30));
    p.drawRect(QRectF(11, 8, 2, 9));
    p.drawEllipse(QPointF(12, 17.5), 2.6, 2.6);

    // Scale marks on the right of the tube.
    p.setPen(QPen(Qt::white, 1));
    for (int y = 5; y <= 13; y += 4)
        p.drawLine(QPointF(16, y + 0.5), QPointF(19, y + 0.5));
    p.end();
    return image;
}

QIcon MakeAppIcon() {
    return QIcon(QPixmap::fromImage(DrawAppIcon(24)));
}
