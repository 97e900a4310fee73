// Warming the Windows thumbnail cache with the library's photos and videos, newest first,
// within a time budget, so that Explorer shows them without waiting. Nothing is stored by the
// program and nothing is reported: every failure only skips what it concerns.
#pragma once

#include <chrono>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace quib::duplicates {

// The size of the thumbnails made, in pixels.
inline constexpr std::uint32_t kThumbnailSize = 256;

// Walks the folders in order (media_walk.h), then, newest last write first (equal times in walk
// order), asks the cache for each file's thumbnail and makes the ones it lacks. The budget
// counts from the call, walk included, and is checked before each file; a started extraction is
// not cut. Without a cache object it returns at once. The calling thread must be in a COM
// apartment. `stop` is checked with the budget.
void file_thumbnail(std::span<const std::string> folders, std::chrono::milliseconds budget,
                    std::stop_token stop = {});

// The body of the thread the warm-up runs on (std::jthread; the caller joins it): joins a
// single-threaded COM apartment, runs file_thumbnail and leaves the apartment when it joined.
void thumbnail_com_thread(std::stop_token stop, std::vector<std::string> folders,
                          std::chrono::milliseconds budget);

}  // namespace quib::duplicates
