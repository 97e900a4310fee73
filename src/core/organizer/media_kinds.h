// Whether a file is a photo, a video or something else (by its extension, else its first bytes),
// whether a PNG is a phone screenshot, and whether a video's name marks a screen recording.
// Nothing here changes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace quib::organizer {

enum class MediaKind { photo, video, other };

// The kind by the extension of the path's final name alone (lower-cased); touches no disk.
MediaKind media_kind_from_extension(std::string_view path);
// The kind by the file's first bytes (one read of at most 32 bytes); any failure gives other. An
// ISO media file that its brand makes a video is other when its movie box, read whole, has no
// video track (an audio file under a general brand); reading the box headers costs a few small
// reads more.
MediaKind sniff_media_signature(std::string_view path);
// The kind by a buffer of the first 0 to 32 bytes of a file.
MediaKind media_kind_from_signature(std::span<const std::byte> head);
// The kind as callers combine the two: by extension, and only when that says other, by
// signature.
MediaKind media_kind_of(std::string_view path);

// Whether the pair (short side, long side) is one of the known phone and tablet screen sizes.
bool is_phone_screenshot_size(std::uint32_t short_side, std::uint32_t long_side);
// Whether a .png file is a phone screenshot: the word "Screenshot" within its first 256 KiB, or
// a PNG header size that is a screen size. Other extensions give false without opening the
// file; an open or read failure is returned.
OsResult<bool> is_phone_screenshot(std::string_view path);
// Whether a video's name begins (lower-cased) with a screen recorder's prefix ("RPReplay",
// "Screen Recording", "Grabación de pantalla", …).
bool is_screen_recording_name(std::string_view path);

}  // namespace quib::organizer
