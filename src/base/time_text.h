// RFC 3339 time text: the stored form "YYYY-MM-DDTHH:MM:SSZ", a full RFC 3339 reader, and the
// "+00:00" form with a fraction of seconds.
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

// Reads an RFC 3339 date-time: "YYYY-MM-DD", then 'T', 't' or a space, "HH:MM:SS", an optional
// fraction of any length (digits past nanoseconds are dropped), and "Z", "z" or ±HH:MM. Checks
// every field's range, the day against the month and leap years; a leap second (60) reads as
// 59. Nothing for any other text, and for instants the clock cannot hold (before 1678 or after
// 2261 with its nanosecond count).
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace quib
