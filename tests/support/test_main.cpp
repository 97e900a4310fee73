// The test binary's entry: runs a helper process when asked, else the tests. Either way its
// HTTPS requests reach no host but 127.0.0.1 (the Windows build's HTTPS client reaches none yet).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "platform/emulated/emulated_platform.h"
#endif
#include "support/helper_process.h"

int main(int argc, char** argv) {
#if !defined(_WIN32)
  quib::platform::emulated::allow_https_to_loopback_only();
#endif
  if (auto code = quib::test::run_helper_if_asked(argc, argv)) return *code;
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
