// The photos and videos below a list of folders, as the same-photo search and the thumbnail
// warm-up walk them: every depth, no link followed or taken. Touches nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/organizer/media_kinds.h"
#include "platform/files.h"

namespace quib::duplicates {

struct MediaFile {
  std::string path;
  organizer::MediaKind kind = organizer::MediaKind::other;  // photo or video
  std::uint64_t size = 0;                                    // as the listing gave it
  platform::FileTime modified{};                             // last write, as the listing gave it
};

// Walks each folder in the given order through its whole tree, depth first, a subfolder's
// files met where the subfolder is listed, and gives every file that is not a folder or a
// symbolic link or junction or a cloud placeholder and whose extension makes it a photo or a
// video (media_kind_from_extension). A folder that cannot be listed is skipped and a listing cut short
// keeps the entries read before the cut; nothing fails.
std::vector<MediaFile> walk_media_files(std::span<const std::string> folders);

}  // namespace quib::duplicates
