#include <QApplication>

#include "QtAppEnvironment.h"

// Windows and widgets need the full application object.
static ::testing::Environment* const kQtApp =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QApplication>);
