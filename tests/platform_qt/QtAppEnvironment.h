#pragma once
// One Qt application object for a whole test binary, alive from before the first test to after
// the last.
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
