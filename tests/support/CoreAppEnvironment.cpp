/*
 * Registers the QCoreApplication environment during static initialisation; GoogleTest takes
 * ownership of it.
 */
#include <QCoreApplication>

#include "QtAppEnvironment.h"

static ::testing::Environment* const kQtApp =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QCoreApplication>);
