// Renders the application icon at the icon theme's sizes as PNG files:
//   icongen <folder>  writes <folder>/<N>x<N>/apps/qx71tool.png for each size.
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "AppIcon.h"

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: icongen <folder>\n");
        return 2;
    }
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir =
            QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(dir) || !DrawAppIcon(size).save(dir + QStringLiteral("/qx71tool.png"))) {
            std::fprintf(stderr, "icongen: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
