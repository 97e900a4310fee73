// The thumbnail warm-up. A cache lookup comes before each extraction, so a file already cached
// costs one lookup; newest files come first, so a spent budget leaves the oldest pictures for a
// later pass.
#include "core/duplicates/thumbnails.h"

#include <algorithm>

#include "core/duplicates/media_walk.h"
#include "platform/platform.h"

namespace quib::duplicates {

void file_thumbnail(std::span<const std::string> folders, std::chrono::milliseconds budget,
                    std::stop_token stop) {
  platform::Clock& clock = os().clock();
  const auto started = clock.monotonic();
  auto cache = os().thumbnails().create_thumbnail_cache();
  if (!cache) return;
  std::vector<MediaFile> files = walk_media_files(folders);
  std::ranges::stable_sort(files, std::ranges::greater{}, &MediaFile::modified);
  for (const MediaFile& file : files) {
    if (clock.monotonic() - started > budget || stop.stop_requested()) return;
    auto item = os().thumbnails().shell_item(file.path);
    if (!item) continue;
    if ((*cache)->get_thumbnail(**item, kThumbnailSize, platform::ThumbnailFlags::InCacheOnly)) {
      continue;
    }
    // A thumbnail that cannot be made now is tried again at the next pass.
    (void)(*cache)->get_thumbnail(**item, kThumbnailSize, platform::ThumbnailFlags::Extract);
  }
}

void thumbnail_com_thread(std::stop_token stop, std::vector<std::string> folders,
                          std::chrono::milliseconds budget) {
  platform::Shell& shell = os().shell();
  const bool joined = shell.enter_com_apartment(platform::ComApartment::SingleThreaded);
  file_thumbnail(folders, budget, stop);
  if (joined) shell.leave_com_apartment();
}

}  // namespace quib::duplicates
