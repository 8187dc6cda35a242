#pragma once
// The program's start-up routine: shows the splash and returns; the event loop does the rest.
#include <functional>

class IClock;
class IShellOpener;
class frmSplash;

// What the splash needs from the rest of the program. The clock and the shell must outlive the
// splash; the callback is copied.
struct SplashDeps {
    IClock& clock;
    IShellOpener& shell;
    // Creates the main window, shows it and brings it in front. Called once, at the 15th tick.
    std::function<void()> showMainWindow;
};

namespace Module1 {

// True while the splash may count: set by Main, cleared by the 15th tick.
extern bool SplashRunning;

// Sets SplashRunning and shows the splash without waiting. The splash has no owner and deletes
// itself when it closes; the program ends when its last window has closed. The pointer is only
// for callers that want to watch it (hold it in a QPointer).
frmSplash* Main(const SplashDeps& deps);

}  // namespace Module1
