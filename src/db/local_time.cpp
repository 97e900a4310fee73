// Local time from the platform clock, and the two local time texts of the database care.
#include "db/local_time.h"

#include <fmt/format.h>

#include "platform/platform.h"

namespace quib::db {
namespace {

struct Fields {
  int year;
  unsigned month, day;
  long hours, minutes, seconds;
};

// Flooring to the day, rather than truncating, keeps the remainder within 0 to 86,399 s even
// before 1970: one second before the epoch gives 31/12/1969 23:59:59.
Fields fields(std::chrono::local_seconds at) {
  auto day = std::chrono::floor<std::chrono::days>(at);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss<std::chrono::seconds> time{at - day};
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<long>(time.hours().count()),
          static_cast<long>(time.minutes().count()),
          static_cast<long>(time.seconds().count())};
}

}  // namespace

// The offset is asked for `at` itself, not for the present moment. With an offset of one hour,
// 03:30:00.9 UTC gives 04:30:00.
std::chrono::local_seconds local_time(std::chrono::system_clock::time_point at) {
  auto utc = std::chrono::floor<std::chrono::seconds>(at);
  auto offset = os().clock().utc_offset(at);
  return std::chrono::local_seconds{utc.time_since_epoch() + offset};
}

std::chrono::local_seconds local_now() { return local_time(os().clock().now()); }

// Fixed widths, largest unit first, make four-digit-year stamps sort as text in time order. The
// offset is not written, so an hour repeated when clocks go back repeats its stamps.
std::string format_local_stamp(std::chrono::local_seconds at) {
  Fields f = fields(at);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", f.year, f.month, f.day, f.hours, f.minutes,
                     f.seconds);
}

// Seconds are dropped, not rounded: 04:30:59 gives 04:30.
std::string format_local_date_minutes(std::chrono::local_seconds at) {
  Fields f = fields(at);
  return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}", f.day, f.month, f.year, f.hours, f.minutes);
}

}  // namespace quib::db
