#pragma once
// One application object for the whole benchmark run, created by whichever benchmark needs it
// first. It is never destroyed: the objects of each benchmark are gone by then, and tearing Qt
// down at exit buys nothing. A QApplication, so that the window's widgets can use it too.
#include <QApplication>

inline QApplication& BenchApp() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "qx71_bench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}
