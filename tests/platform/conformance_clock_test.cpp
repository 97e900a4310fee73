// The clock of the platform, through quib::os() only: a fixed clock that sleeping advances, and
// local time from the PC's time zone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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
    EXPECT_EQ(clock.utc_offset(at(c.at)), c.offset) << c.zone << " " << c.at;
  }
}

TEST(ClockConformance, UtcInstantsOfALocalTimeAreNoneInAGapAndTwoInAFold) {
  test::TestPc pc;
  auto& clock = os().clock();
  using std::chrono::local_days;
  using std::chrono::year_month_day;
  using Y = std::chrono::year;
  using M = std::chrono::month;
  using D = std::chrono::day;
  struct Case {
    const char* zone;
    int y;
    unsigned mo, d;
    std::chrono::seconds time_of_day;
    std::vector<const char*> instants;
  };
  const Case cases[] = {
      {"Europe/Madrid", 2025, 1, 15, 12h, {"2025-01-15T11:00:00Z"}},
      {"Europe/Madrid", 2025, 7, 15, 12h, {"2025-07-15T10:00:00Z"}},
      {"Europe/Madrid", 2025, 3, 30, 1h + 59min + 59s, {"2025-03-30T00:59:59Z"}},
      {"Europe/Madrid", 2025, 3, 30, 2h, {}},
      {"Europe/Madrid", 2025, 3, 30, 2h + 30min, {}},
      {"Europe/Madrid", 2025, 3, 30, 2h + 59min + 59s, {}},
      {"Europe/Madrid", 2025, 3, 30, 3h, {"2025-03-30T01:00:00Z"}},
      {"Europe/Madrid", 2025, 10, 26, 1h + 59min + 59s, {"2025-10-25T23:59:59Z"}},
      {"Europe/Madrid", 2025, 10, 26, 2h, {"2025-10-26T00:00:00Z", "2025-10-26T01:00:00Z"}},
      {"Europe/Madrid", 2025, 10, 26, 2h + 30min, {"2025-10-26T00:30:00Z", "2025-10-26T01:30:00Z"}},
      {"Europe/Madrid", 2025, 10, 26, 3h, {"2025-10-26T02:00:00Z"}},
      {"America/New_York", 2025, 3, 9, 2h + 30min, {}},
      {"America/New_York", 2025, 11, 2, 1h + 30min, {"2025-11-02T05:30:00Z", "2025-11-02T06:30:00Z"}},
      // Half an hour of daylight saving time: the repeated half hour.
      {"Australia/Lord_Howe", 2025, 4, 6, 1h + 45min, {"2025-04-05T14:45:00Z", "2025-04-05T15:15:00Z"}},
      {"Asia/Kolkata", 2025, 3, 30, 2h + 30min, {"2025-03-29T21:00:00Z"}},
      {"Marte/Olimpo", 2025, 3, 30, 2h + 30min, {"2025-03-30T02:30:00Z"}},
  };
  for (const Case& c : cases) {
    pc.edit([&](PcConfig& config) { config.time_zone = c.zone; });
    const auto wall = local_days{year_month_day{Y{c.y}, M{c.mo}, D{c.d}}} + c.time_of_day;
    std::vector<std::chrono::system_clock::time_point> expected;
    for (const char* text : c.instants) expected.push_back(at(text));
    EXPECT_EQ(clock.utc_instants_of_local(wall), expected)
        << c.zone << " " << c.y << "-" << c.mo << "-" << c.d << " +" << c.time_of_day.count();
  }
}

}  // namespace
}  // namespace quib
