// The walk behind the same-photo search and the thumbnail warm-up. It keeps an explicit stack
// of open listings instead of recursing, so a deep tree costs memory, never the thread's stack.
#include "core/duplicates/media_walk.h"

#include <utility>

#include "base/win_path.h"
#include "platform/platform.h"

namespace quib::duplicates {
namespace {

struct OpenListing {
  std::string folder;
  std::vector<platform::DirEntry> entries;
  std::size_t next = 0;
};

// The entries that could be read (all of them, or those before a failed read); nothing for a
// folder that cannot be listed.
std::vector<platform::DirEntry> readable_entries(const std::string& folder) {
  auto listing = os().files().list_entries(folder);
  if (!listing) return {};
  return std::move(listing->entries);
}

}  // namespace

std::vector<MediaFile> walk_media_files(std::span<const std::string> folders) {
  std::vector<MediaFile> files;
  for (const std::string& top : folders) {
    std::vector<OpenListing> stack;
    stack.push_back({top, readable_entries(top), 0});
    while (!stack.empty()) {
      OpenListing& current = stack.back();
      if (current.next == current.entries.size()) {
        stack.pop_back();
        continue;
      }
      const platform::DirEntry& entry = current.entries[current.next++];
      // Links are neither followed nor taken.
      if (entry.stat.is_name_surrogate()) continue;
      std::string path = winpath::join(current.folder, entry.name);
      if (entry.stat.is_directory()) {
        std::vector<platform::DirEntry> below = readable_entries(path);
        // `current` is not used after this push, which may move the stack.
        stack.push_back({std::move(path), std::move(below), 0});
        continue;
      }
      // A file kept only in the cloud is never offered: reading its date or pixels would
      // download it.
      if (entry.stat.is_cloud_placeholder()) continue;
      const organizer::MediaKind kind = organizer::media_kind_from_extension(path);
      if (kind == organizer::MediaKind::other) continue;
      files.push_back({std::move(path), kind, entry.stat.size, entry.stat.modified});
    }
  }
  return files;
}

}  // namespace quib::duplicates
