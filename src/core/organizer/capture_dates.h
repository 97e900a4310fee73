// The day a photo or video was taken: from the capture time of its metadata (the shell property
// store), else a date written in its name, else its file times; and the time its file should
// carry. A date before 1990 or after tomorrow is not believed. Nothing here fails: every problem
// is an absent date.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/files.h"

namespace quib::organizer {

// A calendar date in the PC's time zone.
using LocalDate = std::chrono::year_month_day;

// A UTC instant in whole seconds with the local UTC offset that applies at that instant.
struct CaptureInstant {
  std::int64_t utc_seconds = 0;
  std::int32_t offset_seconds = 0;

  // The local wall-clock time as seconds since 1970-01-01 00:00 local.
  std::int64_t local_seconds() const { return utc_seconds + offset_seconds; }
  LocalDate local_date() const;
  bool operator==(const CaptureInstant&) const = default;
};

// Where a date came from.
enum class DateSource { metadata, name, file, none };

// "metadata", "name", "file" or "none".
std::string_view date_source_name(DateSource source);

// The instant with the PC's offset at it.
CaptureInstant capture_instant_at(std::int64_t utc_seconds);
// The local date of a UTC instant.
LocalDate local_date_of(std::int64_t utc_seconds);
LocalDate local_date_of(platform::FileTime at);

// A believable date: 1990-01-01 or later and no later than the local date of now plus one day.
bool is_plausible_media_date(LocalDate date);

// The capture instant from the property store: DateTaken, else DateEncoded, each taken only when
// it is set, not zero, within the calendar and its local date believable. Joins the
// multithreaded COM apartment once per thread on first use.
std::optional<CaptureInstant> capture_date_from_metadata(std::string_view path);
// The local date of capture_date_from_metadata, with no other source.
std::optional<LocalDate> capture_day_from_metadata(std::string_view path);

// A date in a file name: the Unix seconds after "RPReplay_Final" (an iPhone screen recording,
// believed as it is), else the first believable year, month and day written with optional
// separators (space, "-", ".", "_").
std::optional<LocalDate> date_from_file_name(std::string_view name);
// The earlier believable local date of the file's creation and last-write times (links
// followed).
std::optional<LocalDate> date_from_file_times(std::string_view path);

struct MediaDate {
  std::optional<LocalDate> date;
  DateSource source = DateSource::none;
};
// Metadata, else name, else file times, else none.
MediaDate media_capture_date(std::string_view path);

// The last-write time a photo's or video's file should carry: the metadata's capture instant;
// else, for a date in the name that the last write does not fall on, 12:00 local on that day
// (the earlier of two, none in a gap); else the creation time when it is earlier than the last
// write and believable; else nothing.
std::optional<platform::FileTime> photo_time_to_restore(std::string_view path);

}  // namespace quib::organizer
