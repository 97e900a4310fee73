// Media kinds by extension and by signature, phone screenshots and screen recordings.
#include "core/organizer/media_kinds.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/iso_media.h"
#include "base/text.h"
#include "base/win_path.h"
#include "platform/platform.h"

namespace quib::organizer {
namespace {

// Sorts files into photo, video or other, and recognises phone screenshots and screen recordings.
// media_kind_of goes by the extension and opens the file only when that tells nothing;
// sniff_media_signature then judges the first bytes and, for an ISO file taken for a video, looks
// for a video track. The screenshot test reads a PNG's start for a text mark or a known screen
// size, while the recording test uses the name alone. The functions share only constant tables.
constexpr std::array<std::string_view, 27> kPhotoExtensions = {
    "jpg",  "jpe",  "jpeg", "jfif", "jxl", "png", "apng", "gif", "bmp", "tif", "tiff", "webp", "heic", "heif",
    "heics", "avif", "dng", "raw",  "cr2", "cr3", "nef",  "arw", "orf", "rw2", "raf", "srw", "pef"};
// Entries are lower case and without the dot, as the lookup compares exactly. The array size is
// written out: raise it with each new entry, or the list will not compile.
constexpr std::array<std::string_view, 17> kVideoExtensions = {
    "qt",  "mov", "mp4",  "m4v", "3gp",  "3g2", "avi", "mkv", "wmv",
    "mpg", "mpeg", "mts", "m2ts", "ogv", "flv", "webm", "hevc"};

// Enough for the signature tests, the longest of which asks for 14 bytes.
constexpr std::size_t kSignatureBytes = 32;
// A text mark lying beyond this many bytes is not found.
constexpr std::size_t kScreenshotReadLimit = 262'144;

// Screen sizes of phones and tablets, short side then long side.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 22> kScreenSizes = {{
    {640, 1136},  {750, 1334},  {828, 1792},  {1080, 1920}, {1080, 2340}, {1125, 2436},
    {1170, 2532}, {1179, 2556}, {1206, 2622}, {1242, 2208}, {1242, 2688}, {1260, 2736},
    {1284, 2778}, {1290, 2796}, {1320, 2868}, {1488, 2266}, {1536, 2048}, {1620, 2160},
    {1640, 2360}, {1668, 2224}, {1668, 2388}, {2048, 2732},
}};

// Lower case, because is_screen_recording_name lowers the stem before comparing. The Spanish
// phrase is listed with and without its accent.
constexpr std::array<std::string_view, 5> kRecordingPrefixes = {
    "rpreplay", "screenrecording", "screen recording", "grabación de pantalla",
    "grabacion de pantalla"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The length check keeps the comparison inside the bytes read, so callers may pass a head of any
// length.
bool starts(std::span<const std::byte> bytes, std::string_view expected, std::size_t offset = 0) {
  if (bytes.size() < offset + expected.size()) return false;
  return std::memcmp(bytes.data() + offset, expected.data(), expected.size()) == 0;
}

// The caller must make sure that four bytes exist from the offset on; nothing is checked here. The
// bytes 00 00 04 92 give 4 * 256 + 146 = 1170.
std::uint32_t big_endian_32(std::span<const std::byte> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | std::to_integer<std::uint32_t>(bytes[offset + i]);
  }
  return value;
}

// The order matters: exact brands are tested before the prefix that covers them, so "avif" is a
// photo while other brands starting with "avi" are videos. As a brand "hevc" means an image
// sequence and gives photo, although the extension of that name gives video.
MediaKind kind_of_iso_brand(std::string_view brand) {
  if (brand == "avif" || brand == "avis") return MediaKind::photo;
  if (brand.starts_with("avi")) return MediaKind::video;
  if (brand == "mif1" || brand == "msf1") return MediaKind::photo;
  if (brand == "hevc" || brand == "hevx") return MediaKind::photo;
  if (brand.starts_with("hev")) return MediaKind::video;
  if (brand == "heic" || brand == "heim" || brand == "heis" || brand == "heix") {
    return MediaKind::photo;
  }
  if (brand.starts_with("hei")) return MediaKind::video;
  // Music, audio books and protected music of the iTunes family: sound, not pictures.
  if (brand == "M4A " || brand == "M4B " || brand == "M4P ") return MediaKind::other;
  // An unknown brand is taken for a video; sniff_media_signature may still turn it into other when
  // the movie has no video track.
  return MediaKind::video;
}

// Whether the file is an ISO media file (the "ftyp" box at its start).
bool is_iso_media(std::span<const std::byte> head) {
  using namespace std::string_view_literals;
  // The box's four-byte size comes before its type, hence offset 4. Twelve bytes make sure that
  // the brand after it is there too.
  return head.size() >= 12 && starts(head, "ftyp"sv, 4);
}

// Whether the movie box, read whole, has no video track: an audio file under a general brand
// ("isom", "mp42") is no video. A movie that cannot be read whole keeps the kind its brand gave.
bool is_movie_without_video(platform::FileHandle& file) {
  auto size = file.size();
  if (!size) return false;
  const iso_media::ReadAt read = [&file](std::uint64_t offset,
                                         std::span<std::byte> out) -> std::optional<std::size_t> {
    // Each request seeks to its own offset, so the position left by the signature read does not
    // matter.
    if (!file.seek(static_cast<std::int64_t>(offset), platform::SeekFrom::Begin)) {
      return std::nullopt;
    }
    std::size_t filled = 0;
    // A read may return fewer bytes than asked, so it is repeated until the buffer is full or the
    // file ends. A short count means the end, nothing at all means an error.
    while (filled < out.size()) {
      auto got = file.read(out.subspan(filled));
      if (!got) return std::nullopt;
      if (*got == 0) break;
      filled += *got;
    }
    return filled;
  };
  auto movie = iso_media::read_movie(read, *size);
  return movie && !movie->has_video_track;
}

}  // namespace

MediaKind media_kind_from_extension(std::string_view path) {
  auto extension = winpath::extension(path);
  // A name without an extension gives other, which is what sends media_kind_of on to the
  // signature.
  if (!extension || extension->empty()) return MediaKind::other;
  const std::string lower = text::to_lower(text::replace_invalid_utf8(*extension));
  if (listed(kPhotoExtensions, lower)) return MediaKind::photo;
  if (listed(kVideoExtensions, lower)) return MediaKind::video;
  return MediaKind::other;
}

MediaKind media_kind_from_signature(std::span<const std::byte> head) {
  using namespace std::string_view_literals;
  const std::size_t n = head.size();
  if (n < 2) return MediaKind::other;
  if (starts(head, "\xFF\xD8\xFF"sv)) return MediaKind::photo;
  if (starts(head, "\x89PNG\r\n\x1A\n"sv)) return MediaKind::photo;
  if (starts(head, "GIF87a"sv) || starts(head, "GIF89a"sv)) return MediaKind::photo;
  // A bitmap's file header alone is 14 bytes.
  if (n >= 14 && starts(head, "BM"sv)) return MediaKind::photo;
  if (starts(head, "II\x2A\x00"sv) || starts(head, "MM\x00\x2A"sv)) return MediaKind::photo;
  if (starts(head, "\xFF\x0A"sv)) return MediaKind::photo;
  // The sv suffix keeps the zero bytes: read as a plain C string, this literal would be empty and
  // match any file.
  if (starts(head, "\x00\x00\x00\x0CJXL "sv)) return MediaKind::photo;
  // RIFF is a shared container whose form type stands at offset 8. Sound files use it as well, so
  // forms other than these two are no media here.
  if (n >= 12 && starts(head, "RIFF"sv)) {
    if (starts(head, "AVI "sv, 8)) return MediaKind::video;
    if (starts(head, "WEBP"sv, 8)) return MediaKind::photo;
    return MediaKind::other;
  }
  if (n >= 12 && starts(head, "ftyp"sv, 4)) {
    return kind_of_iso_brand(
        std::string_view(reinterpret_cast<const char*>(head.data()) + 8, 4));
  }
  if (starts(head, "\x1A\x45\xDF\xA3"sv) || starts(head, "\x00\x00\x01\xBA"sv)) {
    return MediaKind::video;
  }
  return MediaKind::other;
}

MediaKind sniff_media_signature(std::string_view path) {
  auto file = os().files().open(path, {});
  if (!file) return MediaKind::other;
  std::array<std::byte, kSignatureBytes> head{};
  // One read request, as a signature check makes: a short read is judged as it stands.
  auto read = (*file)->read(head);
  if (!read) return MediaKind::other;
  // Only the bytes really read are passed on, so the zeros filling the rest of the array cannot
  // take part in a match.
  const std::span<const std::byte> bytes(head.data(), *read);
  const MediaKind kind = media_kind_from_signature(bytes);
  // The movie is parsed last, and only for ISO videos; other containers keep the kind their
  // signature gave.
  if (kind == MediaKind::video && is_iso_media(bytes) && is_movie_without_video(**file)) {
    return MediaKind::other;
  }
  return kind;
}

MediaKind media_kind_of(std::string_view path) {
  const MediaKind by_name = media_kind_from_extension(path);
  // A known extension wins without the file being opened, so an audio-only file named ".mp4" stays
  // a video.
  return by_name != MediaKind::other ? by_name : sniff_media_signature(path);
}

bool is_phone_screenshot_size(std::uint32_t short_side, std::uint32_t long_side) {
  // The pair must come with the short side first, as in the table; swapped sides match nothing.
  return std::find(kScreenSizes.begin(), kScreenSizes.end(),
                   std::pair{short_side, long_side}) != kScreenSizes.end();
}

OsResult<bool> is_phone_screenshot(std::string_view path) {
  auto extension = winpath::extension(path);
  if (!extension || text::to_lower(text::replace_invalid_utf8(*extension)) != "png") return false;
  // Unlike the signature check, a failed open or read is returned to the caller as an error, not
  // as a plain no.
  auto file = TRY(os().files().open(path, {}));
  std::vector<std::byte> data(kScreenshotReadLimit);
  std::size_t filled = 0;
  while (filled < data.size()) {
    std::size_t got = TRY(file->read(std::span<std::byte>(data).subspan(filled)));
    if (got == 0) break;
    filled += got;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), filled);
  // The word is searched as raw bytes, case-sensitive, anywhere in the part read, and settles the
  // answer before the size is looked at.
  if (bytes.find("Screenshot") != std::string_view::npos) return true;
  // The height takes up bytes 20 to 23, so a shorter file has no size to read.
  if (filled < 24) return false;
  // The width and height of a PNG header chunk; signature and chunk type are not examined.
  const std::span<const std::byte> head(data.data(), filled);
  const std::uint32_t width = big_endian_32(head, 16);
  const std::uint32_t height = big_endian_32(head, 20);
  // Sorting the sides makes the orientation irrelevant: 2532 by 1170 is looked up as 1170 by 2532
  // and matches.
  return is_phone_screenshot_size(std::min(width, height), std::max(width, height));
}

bool is_screen_recording_name(std::string_view path) {
  // The extension is checked first, so a text file called "screen recording.txt" is refused.
  // "RPReplay_Final1.MP4" passes, as its lowered stem starts with "rpreplay".
  if (media_kind_from_extension(path) != MediaKind::video) return false;
  auto stem = winpath::stem(path);
  if (!stem) return false;
  const std::string lower = text::to_lower(text::replace_invalid_utf8(*stem));
  return std::any_of(kRecordingPrefixes.begin(), kRecordingPrefixes.end(),
                     [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

}  // namespace quib::organizer
