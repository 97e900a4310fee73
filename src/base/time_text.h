// RFC 3339 time text: the stored form "YYYY-MM-DDTHH:MM:SSZ", a full RFC 3339 reader, and the
// forms with a numeric offset and a fraction of seconds.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quib {

// "2024-05-01T09:30:00Z": UTC, whole seconds truncated toward the past.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point at);

// "2024-05-01T09:30:00.250+00:00": UTC with an offset of +00:00 and 0, 3, 6 or 9 fraction
// digits, the fewest that hold the value exactly.
std::string format_rfc3339_offset_fraction(std::chrono::system_clock::time_point at);

// "2025-03-30T04:00:00.500+02:00": local text: the instant `at` written as the wall-clock time
// at `offset` from UTC, with that offset (±HH:MM, "+00:00" for zero) and 0, 3, 6 or 9 fraction
// digits, the fewest that hold the value exactly. An offset with seconds (old local mean times)
// is cut to whole minutes toward zero, and the wall-clock time follows the cut offset, so the
// text always reads back as `at`.
std::string format_rfc3339_at_offset(std::chrono::system_clock::time_point at,
                                     std::chrono::seconds offset);

// Reads an RFC 3339 date-time: "YYYY-MM-DD", then 'T', 't' or a space, "HH:MM:SS", an optional
// fraction of any length (digits past nanoseconds are dropped), and "Z", "z" or ±HH:MM. Checks
// every field's range, the day against the month and leap years; a leap second (60) reads as
// 59. Nothing for any other text, and for instants the clock cannot hold (before 1678 or after
// 2261 with its nanosecond count).
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace quib
