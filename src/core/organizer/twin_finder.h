// Whether a file with exactly the same content already lies under a set of folders: sizes from
// one walk of the folders, then, among files of one size, a BLAKE3 hash of the first 64 KiB, and
// a hash of the whole file only where those agree; each file read at most once for each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "core/hash/blake3_hash.h"

namespace quib::organizer {

// The files of one size whose first 64 KiB hash the same.
struct TwinStart {
  // Each path with ASCII letters lower-cased, and how many paths of the group have that form.
  std::unordered_map<std::string, std::size_t> folded;
  std::size_t count = 0;
  // The paths not yet read whole, and the others by the hash of their whole content (for files
  // of at most 64 KiB the first bytes are the whole content: all under the empty key), each list
  // in the order the paths were added.
  std::vector<std::string> unhashed;
  std::unordered_map<std::string, std::vector<std::string>> by_whole;
};

// The files of one size.
struct TwinSize {
  // In the order they were added.
  std::vector<std::string> paths;
  // Each path's names with their case, for the equality of remember_path.
  std::unordered_set<std::string> keys;
  // Each path with ASCII letters lower-cased, and how many paths of the list have that form.
  std::unordered_map<std::string, std::size_t> folded;
  // Once a twin of this size is first looked for: the paths not yet sorted by their first bytes,
  // and the sorted ones by the hash of their first bytes.
  bool sorting = false;
  std::vector<std::string> unsorted;
  std::unordered_map<std::string, TwinStart> by_start;
};

struct TwinIndex {
  std::unordered_map<std::uint64_t, TwinSize> sizes;
  // Path -> the hash (hex) of its first 64 KiB, and path -> the digest of its whole content,
  // filled on first use.
  std::unordered_map<std::string, std::string> starts;
  std::unordered_map<std::string, hash::Digest> digests;
};

// Every regular file below the roots (links, desktop.ini and the excluded folders left out),
// under the size its listing reports. Unlistable folders are left out. Opens no file.
TwinIndex build_twin_index(const std::vector<std::string>& roots,
                           const std::vector<std::string>& excluded);
// Adds the path under `size` unless the list holds an equal path (component-wise, with case).
void remember_path(TwinIndex& index, std::string_view path, std::uint64_t size);
// Removes every path equal to `path` (ASCII case folded) from the list of `size`.
void forget_path(TwinIndex& index, std::string_view path, std::uint64_t size);
// The first file of the index, in the order added, with the same content as the file at `path`
// (not itself, not a hard link to it, not one that vanished), or nothing. Nothing is read when
// no other file has this size. A failure to read the file at `path` is returned; a candidate
// that cannot be read takes no part.
OsResult<std::optional<std::string>> find_twin(TwinIndex& index, std::string_view path,
                                               std::uint64_t size);
// The file's digest from the cache, or read and kept; a failure keeps nothing.
OsResult<hash::Digest> file_content_hash(TwinIndex& index, std::string_view path);

// Byte-wise equality with ASCII letters folded to lower case.
bool same_path_ascii(std::string_view a, std::string_view b);

}  // namespace quib::organizer
