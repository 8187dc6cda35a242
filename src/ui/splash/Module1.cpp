#include "Module1.h"

#include <QApplication>

#include "frmSplash.h"

namespace Module1 {

bool SplashRunning = false;

frmSplash* Main(const SplashDeps& deps) {
    // The splash is a tool window; such windows do not keep the program alive by default, so
    // frmSplash opts back in. Here the program-wide rule is stated once.
    QApplication::setQuitOnLastWindowClosed(true);

    SplashRunning = true;
    auto* splash = new frmSplash(deps.clock, deps.shell, deps.showMainWindow);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    splash->activateWindow();
    return splash;
}

}  // namespace Module1
