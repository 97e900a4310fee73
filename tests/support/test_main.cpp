// The test binary's entry: runs a helper process when asked, else the tests. Either way its
// HTTPS requests reach no host but 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/emulated/emulated_platform.h"
#include "support/helper_process.h"

int main(int argc, char** argv) {
  quib::platform::emulated::allow_https_to_loopback_only();
  if (auto code = quib::test::run_helper_if_asked(argc, argv)) return *code;
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
