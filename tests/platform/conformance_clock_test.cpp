// The clock of the platform, through quib::os() only: a fixed clock that sleeping advances, and
// local time from the PC's time zone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/time_text.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib {
namespace {

using namespace std::chrono_literals;
using platform::emulated::PcConfig;

std::chrono::system_clock::time_point at(const char* text) { return *parse_rfc3339(text); }

TEST(ClockConformance, AFixedClockStandsStillUntilSleepAdvancesIt) {
  test::TestPc pc;
  auto& clock = os().clock();
  pc.pc().set_fixed_clock(at("2024-05-01T09:30:00Z"));
  EXPECT_EQ(clock.now(), at("2024-05-01T09:30:00Z"));
  EXPECT_EQ(clock.now(), at("2024-05-01T09:30:00Z"));
  auto before = clock.monotonic();
  clock.sleep(900s);
  clock.sleep(1500ms);
  EXPECT_EQ(clock.now(), at("2024-05-01T09:45:01.5Z"));
  EXPECT_GE(clock.monotonic(), before);
}

TEST(ClockConformance, UtcOffsetFollowsTheTimeZoneOfThePc) {
  test::TestPc pc([](PcConfig& config) { config.time_zone = "Europe/Madrid"; });
  auto& clock = os().clock();
  EXPECT_EQ(clock.time_zone(), "Europe/Madrid");
  struct Case {
    const char* zone;
    const char* at;
    std::chrono::seconds offset;
  };
  const Case cases[] = {
      {"Europe/Madrid", "2024-01-15T12:00:00Z", 3600s},
      {"Europe/Madrid", "2024-07-15T12:00:00Z", 7200s},
      {"Europe/Madrid", "2024-03-31T00:59:59Z", 3600s},  // the last second of winter time
      {"Europe/Madrid", "2024-03-31T01:00:00Z", 7200s},
      {"Europe/Madrid", "2024-10-27T01:00:00Z", 3600s},
      {"Atlantic/Canary", "2024-01-15T12:00:00Z", 0s},
      {"America/New_York", "2024-01-15T12:00:00Z", -18000s},
      {"Asia/Kolkata", "2024-07-15T12:00:00Z", 19800s},
      {"Marte/Olimpo", "2024-07-15T12:00:00Z", 0s},
  };
  for (const Case& c : cases) {
    pc.edit([&](PcConfig& config) { config.time_zone = c.zone; });
    EXPECT_EQ(clock.time_zone(), c.zone);
    EXPECT_EQ(clock.utc_offset(at(c.at)), c.offset) << c.zone << " " << c.at;
  }
}

}  // namespace
}  // namespace quib
