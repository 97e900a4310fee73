// What the movie box of an ISO base media file (MP4, MOV, 3GP, M4A, …) says: its header's
// creation time and whether one of its tracks is video. Read box header by box header through a
// reader of byte ranges, so that a movie of any size costs a few small reads, and a damaged or
// hostile file costs no more than a bounded number of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace quib::iso_media {

// Reads up to out.size() bytes at `offset`: how many were read (fewer only at the end of the
// file), or nothing when the read failed.
using ReadAt =
    std::function<std::optional<std::size_t>(std::uint64_t offset, std::span<std::byte> out)>;

// Seconds from 1904-01-01 (the movie header's epoch) to 1970-01-01.
inline constexpr std::int64_t kSeconds1904To1970 = 2'082'844'800;

struct MovieFacts {
  // The movie header's creation time in seconds since 1904-01-01 UTC; none without a movie
  // header, or when it holds 0 (no time was written).
  std::optional<std::uint64_t> creation_time;
  // A track whose media handler is "vide".
  bool has_video_track = false;
};

// The facts of the file's top-level "moov" box, given the file's size. Nothing when the file has
// no such box, when a box does not fit in the one that holds it (a truncated or damaged file),
// when a read fails, or when a level holds more boxes than any real file does: what could not be
// read whole is never taken for a movie without video.
std::optional<MovieFacts> read_movie(const ReadAt& read, std::uint64_t size);

}  // namespace quib::iso_media
