// The window tests need one QApplication that lives exactly as long as the tests run: created
// before the first test and destroyed before the process's static objects are, which a
// function-local static would not guarantee. This main takes precedence over gtest_main's.
#include <gtest/gtest.h>
#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
