// The twin finder of the organize plan and the album upkeep. Thousands of files can share one
// size (the RAW files of one camera, the videos of one phone), so a query never goes through
// the whole list of its size: the first time a size is asked about, each of its files is hashed
// over its first 64 KiB, once; the files whose first bytes hash like the query's are hashed
// whole, once; and the query looks only at the files of its whole hash, as the duplicate search
// narrows its groups.
#include "core/organizer/twin_finder.h"

#include <algorithm>

#include "base/text.h"
#include "base/win_path.h"
#include "core/hash/blake3_hash.h"
#include "core/organizer/file_walk.h"
#include "platform/platform.h"

namespace quib::organizer {
namespace {

bool is_excluded(std::string_view folder, const std::vector<std::string>& excluded) {
  return std::any_of(excluded.begin(), excluded.end(),
                     [&](const std::string& e) { return same_path_ascii(folder, e); });
}

// The path's prefix and names with their case: equal keys are paths equal name by name.
std::string names_key(std::string_view path) {
  const winpath::PathParts parts = winpath::split(path);
  std::string key = parts.prefix;
  if (parts.has_root) key += '\\';
  for (const std::string& name : parts.components) {
    key += name;
    key += '\\';
  }
  return key;
}

// The hash of the file's first 64 KiB (all of it when it is shorter), from the cache or read.
OsResult<std::string> start_hash(TwinIndex& index, const std::string& path) {
  if (auto cached = index.starts.find(path); cached != index.starts.end()) return cached->second;
  std::string hex = TRY(hash::blake3_file_digest(path, hash::DigestSpan::FirstBlock));
  index.starts.emplace(path, hex);
  return hex;
}

// How many paths of a list are `path`, by ASCII case-folded text.
std::size_t spellings_of(const std::unordered_map<std::string, std::size_t>& folded,
                         std::string_view path) {
  auto found = folded.find(text::ascii_lowercase(path));
  return found == folded.end() ? 0 : found->second;
}

// Sorts the files of the size that arrived since the last query by their first bytes; one that
// cannot be read takes no part.
void sort_by_start(TwinIndex& index, TwinSize& group, std::uint64_t size) {
  if (!group.sorting) {
    group.sorting = true;
    group.unsorted = group.paths;
  }
  for (const std::string& path : group.unsorted) {
    auto start = start_hash(index, path);
    if (!start) continue;
    TwinStart& same = group.by_start[*start];
    same.folded[text::ascii_lowercase(path)] += 1;
    same.count += 1;
    if (size <= hash::kDigestBlock) {
      same.by_whole[std::string()].push_back(path);
    } else {
      same.unhashed.push_back(path);
    }
  }
  group.unsorted.clear();
}

// Sorts the files of one start that arrived since the last query by their whole content; one
// that cannot be read takes no part.
void sort_by_whole(TwinIndex& index, TwinStart& same) {
  for (const std::string& path : same.unhashed) {
    if (auto digest = file_content_hash(index, path)) {
      same.by_whole[hash::to_hex(*digest)].push_back(path);
    }
  }
  same.unhashed.clear();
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
  TwinSize& group = index.sizes[size];
  if (!group.keys.insert(names_key(path)).second) return;
  group.paths.emplace_back(path);
  group.folded[text::ascii_lowercase(path)] += 1;
  if (group.sorting) group.unsorted.emplace_back(path);
}

void forget_path(TwinIndex& index, std::string_view path, std::uint64_t size) {
  auto found = index.sizes.find(size);
  if (found == index.sizes.end()) return;
  TwinSize& group = found->second;
  // Most paths forgotten were never in the list (an arrival found a repeat): told at once.
  const std::string folded = text::ascii_lowercase(path);
  if (!group.folded.erase(folded)) return;
  auto same = [&](const std::string& p) { return same_path_ascii(p, path); };
  std::vector<std::string> removed;
  std::copy_if(group.paths.begin(), group.paths.end(), std::back_inserter(removed), same);
  std::erase_if(group.paths, same);
  std::erase_if(group.unsorted, same);
  for (const std::string& spelling : removed) {
    group.keys.erase(names_key(spelling));
    auto start = index.starts.find(spelling);
    if (start == index.starts.end()) continue;
    auto sorted = group.by_start.find(start->second);
    if (sorted == group.by_start.end()) continue;
    TwinStart& start_group = sorted->second;
    if (auto spellings = start_group.folded.find(folded); spellings != start_group.folded.end()) {
      start_group.count -= spellings->second;
      start_group.folded.erase(spellings);
    }
    std::erase_if(start_group.unhashed, same);
    for (auto& [whole, paths] : start_group.by_whole) std::erase_if(paths, same);
  }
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
  const auto none = std::optional<std::string>();
  auto found = index.sizes.find(size);
  if (found == index.sizes.end()) return none;
  TwinSize& group = found->second;
  // Nothing is read when the only file of this size is the queried one.
  if (group.paths.size() <= spellings_of(group.folded, path)) return none;
  const std::string own_start = TRY(start_hash(index, std::string(path)));
  sort_by_start(index, group, size);
  auto sorted = group.by_start.find(own_start);
  if (sorted == group.by_start.end()) return none;
  TwinStart& same_start = sorted->second;
  if (same_start.count <= spellings_of(same_start.folded, path)) return none;
  // The first bytes' hash covered the whole of a short file.
  std::string own_whole;
  if (size > hash::kDigestBlock) {
    own_whole = hash::to_hex(TRY(file_content_hash(index, path)));
    sort_by_whole(index, same_start);
  }
  auto same_content = same_start.by_whole.find(own_whole);
  if (same_content == same_start.by_whole.end()) return none;

  auto& files = os().files();
  auto identity = files.information(path);
  for (const std::string& candidate : same_content->second) {
    if (same_path_ascii(candidate, path)) continue;
    // Gone, or grown or cut since the walk: not a file of this content.
    auto stat = files.stat(candidate, platform::Follow::Links);
    if (!stat || stat->size != size) continue;
    if (identity) {
      // A hard link to the very file (an album entry) is the same file, not a twin.
      auto other = files.information(candidate);
      if (other && other->volume_serial == identity->volume_serial &&
          other->file_index == identity->file_index) {
        continue;
      }
    }
    return std::optional<std::string>(candidate);
  }
  return none;
}

}  // namespace quib::organizer
