// RFC 3339 time text.
#include "base/time_text.h"

#include <gtest/gtest.h>

namespace quib {
namespace {

using namespace std::chrono;
using TimePoint = system_clock::time_point;

// Checks the RFC 3339 writers and the parser against fixed instants, then against each other. This
// helper builds a UTC instant from calendar fields, and the tests take their inputs or expected
// values from it. There are three writers: whole seconds with Z, a fraction with +00:00, and
// wall-clock time at a given offset. The parser gives back the instant, or nothing for text it
// refuses.
TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s,
             nanoseconds fraction = nanoseconds{0}) {
  // The fraction makes the sum count in nanoseconds; the cast brings it to the clock's own tick,
  // which depends on the standard library.
  return time_point_cast<system_clock::duration>(
      sys_days{year_month_day{year{y}, month{mo}, day{d}}} + hours{h} + minutes{mi} + seconds{s} +
      fraction);
}

TEST(TimeTextTest, FormatUtc) {
  EXPECT_EQ(format_rfc3339_utc(at(2024, 5, 1, 9, 30, 0)), "2024-05-01T09:30:00Z");
  EXPECT_EQ(format_rfc3339_utc(at(2024, 2, 29, 23, 59, 59, 999ms)), "2024-02-29T23:59:59Z");
  EXPECT_EQ(format_rfc3339_utc(TimePoint{}), "1970-01-01T00:00:00Z");
  // Truncated toward the past, also before 1970.
  EXPECT_EQ(format_rfc3339_utc(TimePoint{} - 1ns), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339_utc(at(1700, 3, 1, 0, 0, 0)), "1700-03-01T00:00:00Z");
}

TEST(TimeTextTest, FormatOffsetFraction) {
  struct Case {
    nanoseconds fraction;
    const char* text;
  };
  // The fraction takes 0, 3, 6 or 9 digits, the fewest that hold it exactly: 250ms gives .250 and
  // 1us gives .000001.
  const Case cases[] = {
      {0ns, "2024-05-01T09:30:00+00:00"},
      {250ms, "2024-05-01T09:30:00.250+00:00"},
      {1ms, "2024-05-01T09:30:00.001+00:00"},
      {123456us, "2024-05-01T09:30:00.123456+00:00"},
      {1us, "2024-05-01T09:30:00.000001+00:00"},
      {1ns, "2024-05-01T09:30:00.000000001+00:00"},
      {999999999ns, "2024-05-01T09:30:00.999999999+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_offset_fraction(at(2024, 5, 1, 9, 30, 0, c.fraction)), c.text);
  }
  // Before 1970 the second is rounded down and the fraction stays positive, so half a second
  // before the epoch is 59.500 and not a negative fraction.
  EXPECT_EQ(format_rfc3339_offset_fraction(TimePoint{} - 500ms), "1969-12-31T23:59:59.500+00:00");
}

TEST(TimeTextTest, FormatAtOffsetWritesTheWallClockTimeWithItsOffset) {
  struct Case {
    nanoseconds fraction;
    seconds offset;
    const char* text;
  };
  // The offset is added to 09:30 UTC: 52200s is 14:30, which lands on midnight of the next day.
  // Cutting to minutes goes toward zero, so -1050s becomes -17 minutes and 09:13, not -18.
  const Case cases[] = {
      {0ns, 3600s, "2024-05-01T10:30:00+01:00"},
      {0ns, 7200s, "2024-05-01T11:30:00+02:00"},
      {0ns, 0s, "2024-05-01T09:30:00+00:00"},
      {0ns, -18000s, "2024-05-01T04:30:00-05:00"},
      {0ns, 19800s, "2024-05-01T15:00:00+05:30"},
      {0ns, -36000s, "2024-04-30T23:30:00-10:00"},  // the local date is the day before
      {0ns, 52200s, "2024-05-02T00:00:00+14:30"},  // and here the day after
      {250ms, 3600s, "2024-05-01T10:30:00.250+01:00"},
      {123456us, -3600s, "2024-05-01T08:30:00.123456-01:00"},
      {1ns, 3600s, "2024-05-01T10:30:00.000000001+01:00"},
      // An offset with seconds is cut to whole minutes and the time follows it.
      {0ns, -(17min + 30s), "2024-05-01T09:13:00-00:17"},
      {0ns, 59s, "2024-05-01T09:30:00+00:00"},
  };
  for (const auto& c : cases) {
    const TimePoint instant = at(2024, 5, 1, 9, 30, 0, c.fraction);
    const std::string text = format_rfc3339_at_offset(instant, c.offset);
    EXPECT_EQ(text, c.text) << c.offset.count();
    // Every text reads back as the instant it was written from.
    EXPECT_EQ(parse_rfc3339(text), instant) << text;
  }
  // Here the added hour carries the time across the epoch, from 23:59:59.500 to 00:59:59.500 on
  // the next day.
  EXPECT_EQ(format_rfc3339_at_offset(TimePoint{} - 500ms, 3600s), "1970-01-01T00:59:59.500+01:00");
}

TEST(TimeTextTest, ParseAccepts) {
  struct Case {
    const char* text;
    TimePoint value;
  };
  // The offset is subtracted to reach UTC, so 04:00 at -05:30 is 09:30, and 00:30 at +01:00 falls
  // on the day before. Digits past the ninth are dropped without rounding. Second 60 is read as
  // 59, which makes a leap second equal to the second before it. A lower-case t or z, or a space
  // in place of T, is also accepted.
  const Case cases[] = {
      {"2024-05-01T09:30:00Z", at(2024, 5, 1, 9, 30, 0)},
      {"2024-05-01t09:30:00z", at(2024, 5, 1, 9, 30, 0)},
      {"2024-05-01 09:30:00Z", at(2024, 5, 1, 9, 30, 0)},
      {"2024-05-01T11:30:00+02:00", at(2024, 5, 1, 9, 30, 0)},
      {"2024-05-01T04:00:00-05:30", at(2024, 5, 1, 9, 30, 0)},
      {"2024-05-01T00:30:00+01:00", at(2024, 4, 30, 23, 30, 0)},
      {"2024-05-01T09:30:00-00:00", at(2024, 5, 1, 9, 30, 0)},
      {"2024-05-01T09:30:00.5Z", at(2024, 5, 1, 9, 30, 0, 500ms)},
      {"2024-05-01T09:30:00.123456789Z", at(2024, 5, 1, 9, 30, 0, 123456789ns)},
      {"2024-05-01T09:30:00.1234567891234Z", at(2024, 5, 1, 9, 30, 0, 123456789ns)},
      {"2024-05-01T09:30:00.250+00:00", at(2024, 5, 1, 9, 30, 0, 250ms)},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
      {"2000-02-29T00:00:00Z", at(2000, 2, 29, 0, 0, 0)},
      {"2016-12-31T23:59:60Z", at(2016, 12, 31, 23, 59, 59)},  // leap second
      {"1969-12-31T23:59:59Z", TimePoint{} - 1s},
      {"1700-02-28T23:59:59+00:00", at(1700, 2, 28, 23, 59, 59)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.value) << c.text;
}

TEST(TimeTextTest, ParseRefuses) {
  // The whole text must match, so spaces around it or a second Z are refused. Fields have fixed
  // widths and take ASCII digits only: "+9" is no hour and full-width digits are no year. Days are
  // checked against the month and the leap year, and second 61 is refused although 60 is read.
  for (const char* text : {
           "",
           "2024-05-01",
           "2024-05-01T09:30Z",
           "2024-05-01T09:30:00",       // no offset
           "2024-05-01T09:30:00+0200",  // offset without colon
           "2024-05-01T09:30:00+02",
           "2024-05-01T09:30:00+24:00",
           "2024-05-01T09:30:00+02:60",
           "2024-05-01T09:30:00.Z",  // fraction without digits
           "2024-05-01T09:30:00ZZ",
           "2024-05-01T09:30:00Z ",
           " 2024-05-01T09:30:00Z",
           "2024-05-01_09:30:00Z",
           "2024-5-01T09:30:00Z",
           "24-05-01T09:30:00Z",
           "2024-13-01T00:00:00Z",
           "2024-00-01T00:00:00Z",
           "2024-04-31T00:00:00Z",
           "2024-01-00T00:00:00Z",
           "2023-02-29T00:00:00Z",  // not a leap year
           "1900-02-29T00:00:00Z",  // century, not a leap year
           "2024-05-01T24:00:00Z",
           "2024-05-01T09:60:00Z",
           "2024-05-01T09:30:61Z",
           "2024-05-01T+9:30:00Z",
           "２０２４-05-01T09:30:00Z",
           "0001-01-01T00:00:00Z",  // beyond what the clock holds
           "9999-12-31T23:59:59Z",
       }) {
    EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
  }
}

TEST(TimeTextTest, RoundTrips) {
  for (TimePoint value : {at(2024, 5, 1, 9, 30, 0), at(1999, 12, 31, 23, 59, 59),
                          at(2038, 1, 19, 3, 14, 8, 1ms), at(2024, 5, 1, 9, 30, 0, 7ns)}) {
    EXPECT_EQ(parse_rfc3339(format_rfc3339_offset_fraction(value)), value);
    // The Z form drops the fraction, so only the instant rounded down to the second can come back:
    // 03:14:08.001 returns as 03:14:08.
    EXPECT_EQ(parse_rfc3339(format_rfc3339_utc(value)), floor<seconds>(value));
  }
}

}  // namespace
}  // namespace quib
