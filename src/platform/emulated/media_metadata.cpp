// The photo's EXIF is read by Debian's exiv2 in a process of its own (exif_reader.h); the movie
// header is a few box headers (base/iso_media.h) read here with pread.
#include "platform/emulated/media_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "base/iso_media.h"
#include "platform/clock.h"
#include "platform/emulated/exif_reader.h"

namespace quib::platform::emulated {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

// The extensions of Windows' photo handlers (the system's own, the HEIF and raw image ones) and
// of its MPEG-4 and QuickTime handler.
constexpr std::array<std::string_view, 27> kPhotoExtensions = {
    "jpg", "jpeg", "jpe", "jfif", "tif", "tiff", "png", "heic", "heif",
    "hif", "dng",  "cr2", "cr3",  "crw", "nef",  "nrw", "arw",  "sr2",
    "srf", "orf",  "rw2", "raw",  "raf", "pef",  "srw", "rwl",  "mrw"};
constexpr std::array<std::string_view, 7> kMovieExtensions = {"mp4", "m4v",  "mov", "qt",
                                                              "3gp", "3gpp", "3g2"};

std::string lower_extension(const std::filesystem::path& host) {
  std::string extension = host.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return extension;
}

// Seconds since 1970 as a file time, nothing outside what a FILETIME holds.
std::optional<WindowsTicks> ticks_of_unix(std::int64_t seconds) {
  constexpr std::int64_t kLatest =
      std::numeric_limits<std::int64_t>::max() / kTicksPerSecond - kWindowsToUnixSeconds;
  if (seconds < -kWindowsToUnixSeconds || seconds > kLatest) return std::nullopt;
  return static_cast<WindowsTicks>((seconds + kWindowsToUnixSeconds) * kTicksPerSecond);
}

// Whether the host item is a regular file: a pipe or a device never reaches a reader, where
// opening it could wait for ever.
bool is_plain_file(const std::filesystem::path& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  const char* begin = text.data() + at;
  auto [end, ec] = std::from_chars(begin, begin + count, value);
  if (ec != std::errc() || end != begin + count) return std::nullopt;
  return value;
}

}  // namespace

MediaHandler media_handler_of(const std::filesystem::path& host) {
  const std::string extension = lower_extension(host);
  auto listed = [&](const auto& list) {
    return std::find(list.begin(), list.end(), extension) != list.end();
  };
  if (listed(kPhotoExtensions)) return MediaHandler::Photo;
  if (listed(kMovieExtensions)) return MediaHandler::Movie;
  return MediaHandler::None;
}

std::optional<std::chrono::local_seconds> exif_wall_time(std::string_view text) {
  // "YYYY:MM:DD HH:MM:SS": what may follow (sub-seconds, padding) is not part of it.
  if (text.size() < 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return std::chrono::local_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

std::optional<WindowsTicks> ticks_of_local(Clock& clock, std::chrono::local_seconds wall) {
  using namespace std::chrono;
  const auto instants = clock.utc_instants_of_local(wall);
  if (!instants.empty()) {
    return ticks_of_unix(floor<seconds>(instants.front()).time_since_epoch().count());
  }
  // A day earlier the clock still shows the offset it jumps from.
  const auto as_utc = sys_seconds(wall.time_since_epoch());
  const seconds before = clock.utc_offset(as_utc - days(1));
  return ticks_of_unix((as_utc - before).time_since_epoch().count());
}

std::optional<WindowsTicks> photo_date_taken(ExifReader& reader, Clock& clock,
                                             const std::filesystem::path& host) {
  if (!is_plain_file(host)) return std::nullopt;
  auto texts = reader.read(host);
  if (!texts) return std::nullopt;
  for (const std::string& text : {texts->original, texts->digitized}) {
    if (auto wall = exif_wall_time(text)) return ticks_of_local(clock, *wall);
  }
  return std::nullopt;
}

std::optional<WindowsTicks> movie_date_encoded(const std::filesystem::path& host) {
  // O_NONBLOCK: opening a pipe does not wait for a writer (and is then refused below).
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<iso_media::MovieFacts> movie;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const iso_media::ReadAt read = [fd](std::uint64_t offset,
                                        std::span<std::byte> out) -> std::optional<std::size_t> {
      std::size_t filled = 0;
      while (filled < out.size()) {
        const ssize_t got = ::pread(fd, out.data() + filled, out.size() - filled,
                                    static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
      }
      return filled;
    };
    movie = iso_media::read_movie(read, static_cast<std::uint64_t>(st.st_size));
  }
  ::close(fd);
  if (!movie || !movie->creation_time) return std::nullopt;
  const std::uint64_t since_1904 = *movie->creation_time;
  if (since_1904 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return ticks_of_unix(static_cast<std::int64_t>(since_1904) - iso_media::kSeconds1904To1970);
}

}  // namespace quib::platform::emulated
