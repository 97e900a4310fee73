// The clock of the platform, through quib::os() only: a fixed clock that sleeping advances, and
// local time from the machine's time zone. The test machine's zone is Europe/Madrid on both
// backends (the Wine rig sets it); other zones are cases of the emulated PC, which can change it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "platform/platform.h"
#include "support/test_machine.h"

namespace quib {
namespace {

using namespace std::chrono_literals;
// The parse result is dereferenced unchecked, so each literal passed here must be valid RFC 3339
// text.
std::chrono::system_clock::time_point at(const char* text) { return *parse_rfc3339(text); }

TEST(ClockConformance, AFixedClockStandsStillUntilSleepAdvancesIt) {
  test::TestMachine machine;
  auto& clock = os().clock();
  machine.set_fixed_clock(at("2024-05-01T09:30:00Z"));
  EXPECT_EQ(clock.now(), at("2024-05-01T09:30:00Z"));
  EXPECT_EQ(clock.now(), at("2024-05-01T09:30:00Z"));
  auto before = clock.monotonic();
  // The two sleeps add up to 901.5 s, which takes 09:30:00 to 09:45:01.5; the fraction shows that
  // milliseconds are not rounded away.
  clock.sleep(900s);
  clock.sleep(1500ms);
  EXPECT_EQ(clock.now(), at("2024-05-01T09:45:01.5Z"));
  // Only going backwards is ruled out: the monotonic clock may stand still while the fixed clock
  // is moved on.
  EXPECT_GE(clock.monotonic(), before);
}

struct OffsetCase {
  const char* zone;
  const char* at;
  // Local time minus UTC, so zones west of Greenwich are negative: New York in January is -18000
  // s, five hours behind.
  std::chrono::seconds offset;
};

// The Madrid rows sit on both sides of the changes, which fall at 01:00 UTC: one second earlier in
// March the offset is still 3600 s. A zone name that does not exist, as in the last row, is
// expected to give offset 0.
const OffsetCase kOffsetCases[] = {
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

struct InstantsCase {
  const char* zone;
  int y;
  unsigned mo, d;
  std::chrono::seconds time_of_day;
  // Every UTC instant at which the zone's clocks show this wall time, earliest first; empty when
  // they skip it.
  std::vector<const char*> instants;
};

// Each instant is the wall time minus an offset in force then. On 26 October 02:30 in Madrid
// happens at +2 h (00:30Z) and again at +1 h (01:30Z), while on 30 March nothing from 02:00 up to
// 03:00 exists.
const std::vector<InstantsCase>& instants_cases() {
  static const std::vector<InstantsCase> cases{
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
  return cases;
}

// The zone in the case only labels a failure; the caller must see to it that the machine is
// already in that zone.
void check_offset(const OffsetCase& c) {
  EXPECT_EQ(os().clock().utc_offset(at(c.at)), c.offset) << c.zone << " " << c.at;
}

void check_instants(const InstantsCase& c) {
  using std::chrono::local_days;
  using std::chrono::year_month_day;
  // The time of day is added as a clock reading, not as time elapsed since midnight: 3h on 30
  // March means 03:00, though only two hours have passed.
  const auto wall = local_days{year_month_day{std::chrono::year{c.y}, std::chrono::month{c.mo},
                                              std::chrono::day{c.d}}} +
                    c.time_of_day;
  std::vector<std::chrono::system_clock::time_point> expected;
  for (const char* text : c.instants) expected.push_back(at(text));
  // Comparing whole vectors checks the number of instants and their order too.
  EXPECT_EQ(os().clock().utc_instants_of_local(wall), expected)
      << c.zone << " " << c.y << "-" << c.mo << "-" << c.d << " +" << c.time_of_day.count();
}

// A string_view makes the == below compare characters; two const char* would compare addresses.
constexpr std::string_view kMachineZone = "Europe/Madrid";

TEST(ClockConformance, UtcOffsetFollowsTheTimeZoneOfTheMachine) {
  test::TestMachine machine;
  for (const auto& c : kOffsetCases) {
    if (c.zone == kMachineZone) check_offset(c);
  }
}

TEST(ClockConformance, UtcInstantsOfALocalTimeAreNoneInAGapAndTwoInAFold) {
  test::TestMachine machine;
  for (const auto& c : instants_cases()) {
    if (c.zone == kMachineZone) check_instants(c);
  }
}

#if !defined(_WIN32)
TEST(ClockConformance, EveryTimeZoneGivesItsOffsetsAndInstantsOnTheEmulatedPc) {
  test::TestMachine machine;
  for (const auto& c : kOffsetCases) {
    // The zone is set before each check because the edit of the previous case still holds on this
    // one machine.
    machine.pc().edit([&](platform::emulated::PcConfig& config) { config.time_zone = c.zone; });
    check_offset(c);
  }
  for (const auto& c : instants_cases()) {
    machine.pc().edit([&](platform::emulated::PcConfig& config) { config.time_zone = c.zone; });
    check_instants(c);
  }
}
#endif

}  // namespace
}  // namespace quib
