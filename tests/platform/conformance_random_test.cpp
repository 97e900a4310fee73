// The platform's random source, through quib::os() only, on the test machine of each backend.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "platform/platform.h"
#include "support/test_machine.h"

namespace quib {
namespace {

TEST(RandomConformance, RandomBytesFillTheWholeBuffer) {
  test::TestMachine machine;
  std::array<std::byte, 4096> a{};
  std::array<std::byte, 4096> b{};
  ASSERT_TRUE(os().random().fill(a));
  ASSERT_TRUE(os().random().fill(b));
  EXPECT_NE(a, b);
  std::size_t zeros = 0;
  for (std::byte x : a) zeros += x == std::byte{0} ? 1 : 0;
  EXPECT_LT(zeros, 64u);  // about 16 expected
}

}  // namespace
}  // namespace quib
