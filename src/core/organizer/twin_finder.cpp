// The twin finder of the organize plan and the album upkeep.
#include "core/organizer/twin_finder.h"

#include <algorithm>

#include "base/text.h"
#include "base/win_path.h"
#include "core/organizer/file_walk.h"
#include "platform/platform.h"

namespace quib::organizer {
namespace {


bool is_excluded(std::string_view folder, const std::vector<std::string>& excluded) {
  return std::any_of(excluded.begin(), excluded.end(),
                     [&](const std::string& e) { return same_path_ascii(folder, e); });
}

bool same_components(std::string_view a, std::string_view b) {
  return winpath::split(a) == winpath::split(b);
}

}  // namespace

bool same_path_ascii(std::string_view a, std::string_view b) {
  return text::equal_ignoring_ascii_case(a, b);
}

TwinIndex build_twin_index(const std::vector<std::string>& roots,
                           const std::vector<std::string>& excluded) {
  TwinIndex index;
  auto enter = [&](const std::string& folder) { return !is_excluded(folder, excluded); };
  auto visit = [&](const std::string& path, const platform::DirEntry& entry) {
    if (!text::equal_ignoring_case(entry.name, "desktop.ini")) remember_path(index, path, entry.stat.size);
  };
  for (const std::string& root : roots) {
    if (!is_excluded(root, excluded)) walk_files(root, EntryOrder::Listing, enter, visit);
  }
  return index;
}

void remember_path(TwinIndex& index, std::string_view path, std::uint64_t size) {
  auto& list = index.sizes[size];
  for (const std::string& known : list) {
    if (same_components(known, path)) return;
  }
  list.emplace_back(path);
}

void forget_path(TwinIndex& index, std::string_view path, std::uint64_t size) {
  auto found = index.sizes.find(size);
  if (found == index.sizes.end()) return;
  std::erase_if(found->second, [&](const std::string& p) { return same_path_ascii(p, path); });
}

OsResult<hash::Digest> file_content_hash(TwinIndex& index, std::string_view path) {
  if (auto cached = index.digests.find(std::string(path)); cached != index.digests.end()) {
    return cached->second;
  }
  hash::Digest digest = TRY(hash::hash_file(path));
  index.digests.emplace(std::string(path), digest);
  return digest;
}

OsResult<std::optional<std::string>> find_twin(TwinIndex& index, std::string_view path,
                                               std::uint64_t size) {
  auto found = index.sizes.find(size);
  if (found == index.sizes.end()) return std::optional<std::string>();
  const std::vector<std::string> candidates = found->second;
  auto& files = os().files();
  auto identity = files.information(path);
  std::optional<hash::Digest> own;
  for (const std::string& candidate : candidates) {
    if (same_path_ascii(candidate, path)) continue;
    if (!files.stat(candidate, platform::Follow::Links)) continue;
    if (identity) {
      // A hard link to the very file (an album entry) is the same file, not a twin.
      auto other = files.information(candidate);
      if (other && other->volume_serial == identity->volume_serial &&
          other->file_index == identity->file_index) {
        continue;
      }
    }
    if (!own) own = TRY(file_content_hash(index, path));
    if (TRY(file_content_hash(index, candidate)) == *own) return std::optional<std::string>(candidate);
  }
  return std::optional<std::string>();
}

}  // namespace quib::organizer
