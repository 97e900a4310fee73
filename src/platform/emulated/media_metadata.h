// What Windows' own property handlers read from a file for the two media dates of its property
// store: the handler is chosen by the file's extension, as Windows chooses it; photos (JPEG,
// TIFF, HEIC and HEIF, PNG, DNG and the common camera raw formats) give PKEY_Photo_DateTaken from
// their EXIF DateTimeOriginal, else DateTimeDigitized, read as local time of the PC's time zone;
// movies (MP4, MOV, 3GP) give PKEY_Media_DateEncoded from their movie header's creation time,
// which is UTC. A file that cannot be read gives no date.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "platform/shell.h"

namespace quib::platform::emulated {

class ExifReader;

// Which of the two dates the file's handler reads, if any.
enum class MediaHandler { None, Photo, Movie };
MediaHandler media_handler_of(const std::filesystem::path& host);

// The photo's date taken through the reader; nothing without a readable EXIF date.
std::optional<WindowsTicks> photo_date_taken(ExifReader& reader, Clock& clock,
                                             const std::filesystem::path& host);
// The movie header's creation time; nothing for a file without a movie box read whole, or a
// header without a time.
std::optional<WindowsTicks> movie_date_encoded(const std::filesystem::path& host);

// "YYYY:MM:DD HH:MM:SS" as EXIF writes a date: that wall time, or nothing for a blank, partial or
// impossible one.
std::optional<std::chrono::local_seconds> exif_wall_time(std::string_view text);
// The file time of a wall time of the PC's time zone: the offset that applies at that instant;
// the earlier instant of a time that occurs twice, and for a time the clock jumps over, the
// offset in force before the jump.
std::optional<WindowsTicks> ticks_of_local(Clock& clock, std::chrono::local_seconds wall);

}  // namespace quib::platform::emulated
