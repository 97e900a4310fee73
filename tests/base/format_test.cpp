// The size text.
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quib {
namespace {

TEST(FormatSizeTest, Table) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1,0 KB"},
      {1126, "1,1 KB"},  // 1.099…
      {1280, "1,2 KB"},  // 1.25: a tie goes to the even digit
      {1331, "1,3 KB"},  // 1.2998…
      {1536, "1,5 KB"},
      {3328, "3,2 KB"},     // 3.25: tie, down to even
      {3840, "3,8 KB"},     // 3.75: tie, up to even
      {102348, "99,9 KB"},  // 99.949…
      {102400, "100 KB"},
      {1048575, "1024 KB"},  // never raised to the next unit
      {1048576, "1,0 MB"},
      {104806400, "100,0 MB"},  // 99.95 rounds to 100.0 and keeps its decimal
      {104857600, "100 MB"},
      {105381888, "100 MB"},  // 100.5: no decimals from 100 up, a tie to even
      {106430464, "102 MB"},  // 101.5: tie, up to even
      {16106127360, "15,0 GB"},
      {1099511627776, "1,0 TB"},
      {1125899906842624, "1024 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "16777216 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace quib
