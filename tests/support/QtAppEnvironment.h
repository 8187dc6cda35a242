#pragma once
// One Qt application object for a whole test binary, alive from before the first test to after
// the last, and destroyed before the process's static objects are (which a function-local static
// would not guarantee). A binary gets one by linking qx71_test_core_app, qx71_test_gui_app or
// qx71_test_widgets_app, each of which registers it for its kind of application.
#include <gtest/gtest.h>

#include <memory>

template <typename App>
class QtAppEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { app_ = std::make_unique<App>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[16] = "qx71-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<App> app_;
};
