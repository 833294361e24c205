#include <gtest/gtest.h>

#include "tests/support/sandbox_env.h"

TEST(Sandbox, RunsInOwnNamespace) { EXPECT_TRUE(q72test::in_own_network_namespace()); }
