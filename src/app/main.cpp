// Start-up: the Qt platform layers and the language of the texts, then the splash, which opens the
// main window at its 15th tick. The program ends when its last window closes, or on SIGTERM, SIGINT
// or SIGHUP, which end it the same orderly way.
#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "CaretRest.h"
#include "Language.h"
#include "QuitOnSignals.h"
#include "frmMain.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/QtSerialLib.h"
#include "platform/qt/QtSettingsStore.h"
#include "platform/qt/QtShellOpener.h"
#include "qx71/Version.h"
#include "ui/splash/Module1.h"

int main(int argc, char* argv[]) {
    // Before Qt is started: the version needs no display, and no window shows.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::printf("qx71tool %s\n", std::string(qx71::kVersion).c_str());
            return 0;
        }
    }
    QApplication app(argc, argv);
    QuitOnSignals quitOnSignals;
    // The remembered port is kept under the program file's base name.
    const std::string appName = QFileInfo(QString::fromLocal8Bit(argv[0])).baseName().toStdString();

    QtClock clock;
    QtSettingsStore settings;
    // Before any window is built: --lang, else [Config] Language, else the desktop's language.
    Language::SetUp(QApplication::arguments(), settings, appName);
    QtSerialLib serialLib(settings, appName);
    QtShellOpener shell;
    CaretRest caretRest(clock);
    std::unique_ptr<frmMain> window;

    Module1::Main(SplashDeps{clock, shell, [&] {
                                 window = std::make_unique<frmMain>(
                                     clock, serialLib, settings, nullptr, appName,
                                     [&serialLib](int port) { return serialLib.devicePath(port); });
                                 window->show();
                                 window->raise();
                                 window->activateWindow();
                             }});
    const int rc = app.exec();
    window.reset();  // before the serial library and clock it uses
    return rc;
}
