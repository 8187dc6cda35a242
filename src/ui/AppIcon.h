#pragma once
// The window icon: a thermometer on a blue tile, drawn on a 24 x 24 grid. The window uses it at
// 24 x 24 pixels; tools/icongen renders it at the icon theme's sizes for the desktop entry.
#include <QIcon>
#include <QImage>

QImage DrawAppIcon(int size);
QIcon MakeAppIcon();
