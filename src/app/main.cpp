// Start-up: the Qt platform layers, then the main window. The program ends when its last window
// closes.
#include <QApplication>
#include <QFileInfo>

#include "frmMain.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/QtSerialLib.h"
#include "platform/qt/QtSettingsStore.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The remembered port is kept under the program file's base name.
    const std::string appName = QFileInfo(QString::fromLocal8Bit(argv[0])).baseName().toStdString();

    QtClock clock;
    QtSettingsStore settings;
    QtSerialLib serialLib(settings, appName);
    frmMain window(clock, serialLib, settings, nullptr, appName,
                   [&serialLib](int port) { return serialLib.devicePath(port); });
    window.show();
    return app.exec();
}
