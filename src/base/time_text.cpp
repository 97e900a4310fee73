// RFC 3339 formatting and parsing over the C++20 civil calendar.
#include "base/time_text.h"

#include <fmt/format.h>

#include <cstdint>

namespace quib {
namespace {

using namespace std::chrono;

// Rounding down to the day keeps the time of day within 0 to 86399 s even before 1970: one second
// before the epoch gives 1969-12-31T23:59:59. The text carries no zone, so each caller appends its
// own.
std::string format_seconds(sys_seconds at) {
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{at - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

// Reads exactly `count` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // Tested before any character is read; a failed read leaves `pos` where it was.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string format_rfc3339_utc(system_clock::time_point at) {
  // Rounds down rather than toward zero: half a second before 1970 must read 23:59:59, not
  // 00:00:00.
  return format_seconds(floor<seconds>(at)) + "Z";
}

std::string format_rfc3339_offset_fraction(system_clock::time_point at) {
  return format_rfc3339_at_offset(at, seconds{0});
}

std::string format_rfc3339_at_offset(system_clock::time_point at, seconds offset) {
  const auto whole_minutes = duration_cast<minutes>(offset);  // toward zero
  // Shifting the instant itself lets the UTC calendar code in format_seconds print wall-clock
  // time.
  const auto ns = floor<nanoseconds>(at) + whole_minutes;
  // Rounding down keeps the fraction non-negative: 0.25 s before 1970 splits into second -1 and
  // 750000000 ns.
  const sys_seconds whole = floor<seconds>(ns);
  const auto fraction = static_cast<std::uint64_t>((ns - whole).count());  // 0 to 999999999
  std::string out = format_seconds(whole);
  // The coarsest unit is tried first, since a multiple of 1'000'000 is also one of 1'000.
  // 250000000 gives ".250"; 250500000 fails here and gives ".250500" below.
  if (fraction != 0 && fraction % 1'000'000 == 0) {
    out += fmt::format(".{:03}", fraction / 1'000'000);
  } else if (fraction != 0 && fraction % 1'000 == 0) {
    out += fmt::format(".{:06}", fraction / 1'000);
  } else if (fraction != 0) {
    out += fmt::format(".{:09}", fraction);
  }
  // The sign comes off before the division, or both parts would print negative: -210 minutes gives
  // 210, then "-03:30". An offset of -30 s has already been cut to 0 and prints "+00:00".
  const auto magnitude = whole_minutes.count() < 0 ? -whole_minutes.count() : whole_minutes.count();
  return out + fmt::format("{}{:02}:{:02}", whole_minutes.count() < 0 ? '-' : '+', magnitude / 60,
                           magnitude % 60);
}

// Reads left to right with one shared `pos`; the first mismatch ends the parse. Ranges are checked
// after the whole text has been read.
std::optional<system_clock::time_point> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  const auto y = digits(text, pos, 4);
  if (!y || !expect(text, pos, '-')) return std::nullopt;
  const auto mo = digits(text, pos, 2);
  if (!mo || !expect(text, pos, '-')) return std::nullopt;
  const auto d = digits(text, pos, 2);
  if (!d || pos >= text.size()) return std::nullopt;
  const char separator = text[pos++];
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  const auto h = digits(text, pos, 2);
  if (!h || !expect(text, pos, ':')) return std::nullopt;
  const auto mi = digits(text, pos, 2);
  if (!mi || !expect(text, pos, ':')) return std::nullopt;
  const auto s = digits(text, pos, 2);
  if (!s) return std::nullopt;

  std::int64_t fraction_ns = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    // The weight of the first digit, a tenth of a second: ".25" adds 200000000 and 50000000. After
    // nine digits it reaches 0, so further digits are consumed but add nothing.
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction_ns += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
      ++count;
    }
    if (count == 0) return std::nullopt;
  }

  int offset_minutes = 0;
  if (pos >= text.size()) return std::nullopt;
  const char zone = text[pos++];
  if (zone == '+' || zone == '-') {
    const auto oh = digits(text, pos, 2);
    if (!oh || !expect(text, pos, ':')) return std::nullopt;
    const auto om = digits(text, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-03:30" is -210, not -180 + 30.
    offset_minutes = (*oh * 60 + *om) * (zone == '-' ? -1 : 1);
  } else if (zone != 'Z' && zone != 'z') {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                            day{static_cast<unsigned>(*d)}};
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  // Second 60 would otherwise roll over into the next minute. The fraction is kept, so 23:59:60.5
  // becomes 23:59:59.5.
  const int second = *s == 60 ? 59 : *s;

  // The offset is subtracted to get back to UTC: 04:00 at +02:00 is 02:00Z. Whole seconds hold any
  // four-digit year, so the range can be tested before the narrower clock type is used.
  const sys_seconds utc =
      sys_days{date} + hours{*h} + minutes{*mi} + seconds{second} - minutes{offset_minutes};
  // The clock counts in nanoseconds (about 1678 to 2262): refuse what it cannot hold rather
  // than wrap around.
  constexpr auto kFirst = ceil<seconds>(system_clock::time_point::min());
  // One second is held back because up to 999999999 ns is still added after the check. The lower
  // bound needs no such margin, as the fraction only moves the time forward.
  constexpr auto kLast = floor<seconds>(system_clock::time_point::max()) - seconds{1};
  if (utc < kFirst || utc > kLast) return std::nullopt;
  return time_point_cast<system_clock::duration>(utc) +
         duration_cast<system_clock::duration>(nanoseconds{fraction_ns});
}

}  // namespace quib
