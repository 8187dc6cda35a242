#include <QGuiApplication>

#include "QtAppEnvironment.h"

// The desktop services used by the shell opener belong to the GUI application.
static ::testing::Environment* const kQtApp =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QGuiApplication>);
