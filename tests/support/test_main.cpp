// The test binary's entry: runs a helper process when asked, else the tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/helper_process.h"

int main(int argc, char** argv) {
  if (auto code = quib::test::run_helper_if_asked(argc, argv)) return *code;
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
