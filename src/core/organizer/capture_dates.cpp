// Capture dates of photos and videos: property store, file name, file times.
#include "core/organizer/capture_dates.h"

#include <string>

#include "base/text.h"
#include "base/win_path.h"
#include "platform/platform.h"
#include "platform/shell.h"

namespace quib::organizer {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// Works out the local day of a photo or video by trying its metadata, then its file name, then its
// file times, and stops at the first that gives a date. UTC seconds become local dates through
// capture_instant_at, which asks the clock for the offset at that instant. Dates pass through
// is_plausible_media_date, save the seconds in a recording's name. The same helpers serve
// photo_time_to_restore, which answers with an instant instead of a day. Nothing is kept between
// calls but a per-thread flag that COM was joined.
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// The calendar range dates are taken from: 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
constexpr std::int64_t kFirstCalendarSecond = -62'135'596'800;
constexpr std::int64_t kLastCalendarSecond = 253'402'300'799;

constexpr std::string_view kRecordingMark = "RPReplay_Final";

LocalDate date_of_local_seconds(std::int64_t local_seconds) {
  std::int64_t day = local_seconds / kSecondsPerDay;
  // Division rounds toward zero, so a time before 1970 needs one day less: -1 gives day 0 with
  // remainder -1, and becomes day -1, 1969-12-31.
  if (local_seconds % kSecondsPerDay < 0) --day;
  return LocalDate(sys_days(days(day)));
}

// COM is joined once per thread and never left: the shell's property stores need it, and a
// thread that already joined another apartment keeps it (the answer is ignored).
void join_com_once() {
  thread_local bool joined = false;
  if (joined) return;
  // Set before the call, so a refused join is not tried again on this thread.
  joined = true;
  (void)os().shell().enter_com_apartment(platform::ComApartment::MultiThreaded);
}

std::optional<CaptureInstant> believable_instant(std::optional<platform::WindowsTicks> ticks) {
  if (!ticks || *ticks == 0) return std::nullopt;
  const std::int64_t seconds =
      static_cast<std::int64_t>(*ticks / kTicksPerSecond) - platform::kWindowsToUnixSeconds;
  // Checked while still plain seconds: the steps after it convert to finer clock ticks and to a
  // calendar year, which have narrower ranges.
  if (seconds < kFirstCalendarSecond || seconds > kLastCalendarSecond) return std::nullopt;
  CaptureInstant instant = capture_instant_at(seconds);
  if (!is_plausible_media_date(instant.local_date())) return std::nullopt;
  return instant;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; }

// Exactly `count` digits at `at`, which moves past them.
std::optional<int> digits(std::string_view s, std::size_t& at, std::size_t count) {
  int value = 0;
  for (std::size_t k = 0; k < count; ++k) {
    // On failure `at` stays where it was, since it moves only after the whole group has been read.
    if (at + k >= s.size() || !is_digit(s[at + k])) return std::nullopt;
    value = value * 10 + (s[at + k] - '0');
  }
  at += count;
  return value;
}

// The year-month-day pattern at `start`. Every character it matches is ASCII, so scanning the
// UTF-8 bytes finds what scanning characters would: a byte of a longer character is never a
// digit or a separator.
std::optional<LocalDate> date_at(std::string_view s, std::size_t start) {
  std::size_t at = start;
  auto year = digits(s, at, 4);
  if (!year || *year < 1980 || *year > 2099) return std::nullopt;
  // At most one separator is skipped, and the two need not agree: "2024-03-15", "20240315" and
  // "2024_0315" all read as the same day, "2024--03-15" does not.
  if (at < s.size() && is_separator(s[at])) ++at;
  auto month = digits(s, at, 2);
  if (!month) return std::nullopt;
  if (at < s.size() && is_separator(s[at])) ++at;
  auto day = digits(s, at, 2);
  if (!day) return std::nullopt;
  // A longer run of digits is a number and not a date: "202403151" is refused, while
  // "20240315_101010" passes.
  if (at < s.size() && is_digit(s[at])) return std::nullopt;
  // A month or day of 00 gets past this line and is refused by ok() below, as 2023-02-30 is.
  if (*month > 12 || *day > 31) return std::nullopt;
  const LocalDate date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                       std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || !is_plausible_media_date(date)) return std::nullopt;
  return date;
}

std::optional<LocalDate> recording_date(std::string_view name) {
  const std::size_t mark = name.find(kRecordingMark);
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(mark + kRecordingMark.size());
  // Only the text up to a second mark counts; without one, find gives npos and the whole rest is
  // kept.
  rest = rest.substr(0, rest.find(kRecordingMark));
  std::size_t run = 0;
  while (run < rest.size() && rest[run] >= '0' && rest[run] <= '9') ++run;
  // Ten digits exactly, which also bounds the sum below. "RPReplay_Final1700000000.mp4" gives
  // 2023-11-14 22:13:20 UTC, then its local date.
  if (run != 10) return std::nullopt;
  std::int64_t seconds = 0;
  for (std::size_t i = 0; i < run; ++i) seconds = seconds * 10 + (rest[i] - '0');
  return local_date_of(seconds);
}

std::optional<LocalDate> believable_file_time(platform::FileTime at) {
  const auto seconds =
      std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
  if (seconds < kFirstCalendarSecond || seconds > kLastCalendarSecond) return std::nullopt;
  LocalDate date = local_date_of(seconds);
  if (!is_plausible_media_date(date)) return std::nullopt;
  return date;
}

}  // namespace

std::string_view date_source_name(DateSource source) {
  switch (source) {
    case DateSource::metadata: return "metadata";
    case DateSource::name: return "name";
    case DateSource::file: return "file";
    case DateSource::none: return "none";
  }
  return "none";
}

// The offset is the one at the instant, not today's: 22:30 UTC on 1 July at +2 hours is already 2
// July, and a winter offset of +1 would leave it on 1 July.
CaptureInstant capture_instant_at(std::int64_t utc_seconds) {
  const auto offset = os().clock().utc_offset(std::chrono::system_clock::time_point(
      std::chrono::seconds(utc_seconds)));
  return CaptureInstant{utc_seconds, static_cast<std::int32_t>(offset.count())};
}

LocalDate CaptureInstant::local_date() const { return date_of_local_seconds(local_seconds()); }

LocalDate local_date_of(std::int64_t utc_seconds) {
  return capture_instant_at(utc_seconds).local_date();
}

LocalDate local_date_of(platform::FileTime at) {
  return local_date_of(std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count());
}

bool is_plausible_media_date(LocalDate date) {
  if (!date.ok() || date.year() < std::chrono::year(1990)) return false;
  const auto now = std::chrono::floor<std::chrono::seconds>(os().clock().now());
  // The extra day leaves room for cameras set to a zone ahead of the PC's. The clock is read on
  // each call, so a date refused today can pass later.
  const LocalDate tomorrow = local_date_of(now.time_since_epoch().count() + kSecondsPerDay);
  return date <= tomorrow;
}

std::optional<CaptureInstant> capture_date_from_metadata(std::string_view path) {
  join_com_once();
  auto dates = os().shell().media_dates(path);
  if (!dates) return std::nullopt;
  // DateEncoded is also asked when DateTaken is set but not believable.
  if (auto taken = believable_instant(dates->date_taken)) return taken;
  return believable_instant(dates->date_encoded);
}

std::optional<LocalDate> capture_day_from_metadata(std::string_view path) {
  auto instant = capture_date_from_metadata(path);
  if (!instant) return std::nullopt;
  return instant->local_date();
}

std::optional<LocalDate> date_from_file_name(std::string_view name) {
  if (auto recorded = recording_date(name)) return recorded;
  const std::string s = text::replace_invalid_utf8(name);
  for (std::size_t start = 0; start < s.size(); ++start) {
    // A date may start only where a run of digits starts: "IMG_120240315" is tried as year 1202
    // and never as 2024 from inside the run.
    if (start > 0 && is_digit(s[start - 1])) continue;
    // A pattern that is not believable does not end the search: "1985-01-01 2024-03-15" gives the
    // second date.
    if (auto date = date_at(s, start)) return date;
  }
  return std::nullopt;
}

std::optional<LocalDate> date_from_file_times(std::string_view path) {
  auto stat = os().files().stat(path, platform::Follow::Links);
  if (!stat) return std::nullopt;
  const auto created = believable_file_time(stat->created);
  const auto modified = believable_file_time(stat->modified);
  // A copied file can have a creation time later than its last write, so the earlier day is the
  // closer one.
  if (created && modified) return std::min(*created, *modified);
  return created ? created : modified;
}

MediaDate media_capture_date(std::string_view path) {
  if (auto day = capture_day_from_metadata(path)) return {day, DateSource::metadata};
  const std::string name = winpath::file_name(path).value_or("");
  if (auto day = date_from_file_name(name)) return {day, DateSource::name};
  if (auto day = date_from_file_times(path)) return {day, DateSource::file};
  return {std::nullopt, DateSource::none};
}

std::optional<platform::FileTime> photo_time_to_restore(std::string_view path) {
  auto stat = os().files().stat(path, platform::Follow::Links);
  if (!stat) return std::nullopt;
  if (auto instant = capture_date_from_metadata(path)) {
    return platform::FileTime(std::chrono::seconds(instant->utc_seconds));
  }
  auto name = winpath::file_name(path);
  if (!name) return std::nullopt;
  // From here a date in the name settles the answer: the creation time below is not consulted,
  // even when this branch returns nothing.
  if (auto day = date_from_file_name(*name)) {
    // A last write already on that day carries a real time of day, which noon would overwrite.
    if (local_date_of(stat->modified) == *day) return std::nullopt;
    const auto noon = std::chrono::local_days(*day) + std::chrono::hours(12);
    auto instants = os().clock().utc_instants_of_local(
        std::chrono::time_point_cast<std::chrono::seconds>(noon));
    // The clock gives no instant when noon is skipped by an offset change, so there is no time to
    // restore.
    if (instants.empty()) return std::nullopt;
    return std::chrono::time_point_cast<platform::FileDuration>(instants.front());
  }
  if (stat->created < stat->modified && believable_file_time(stat->created)) {
    return stat->created;
  }
  return std::nullopt;
}

}  // namespace quib::organizer
