/*
 * Runs the linked tests, but first ends the process unless it is sandboxed.
 */
#include <gtest/gtest.h>

#include "tests/support/sandbox_env.h"

int main(int argc, char** argv) {
  q72test::require_sandbox();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
