// The store tests' PostgreSQL server, started once before the first test and removed after the
// last.
#include <gtest/gtest.h>

#include "PostgresServer.h"

namespace {

class PostgresEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { qx71::store::test::Server().start(); }
    void TearDown() override { qx71::store::test::Server().stop(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

}  // namespace
