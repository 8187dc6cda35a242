#pragma once
// The window icon, drawn here at its one size of 24 x 24 pixels: a thermometer on a blue tile.
#include <QIcon>

QIcon MakeAppIcon();
