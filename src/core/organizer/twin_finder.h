// Whether a file with exactly the same content already lies under a set of folders: sizes from
// one walk of the folders, contents hashed (BLAKE3) only for equal sizes, each file at most once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "core/hash/blake3_hash.h"

namespace quib::organizer {

struct TwinIndex {
  // Size in bytes -> the paths of that size, in the order they were added.
  std::unordered_map<std::uint64_t, std::vector<std::string>> sizes;
  // Path -> the digest of its whole content, filled on first use.
  std::unordered_map<std::string, hash::Digest> digests;
};

// Every regular file below the roots (links, desktop.ini and the excluded folders left out),
// under the size its listing reports. Unlistable folders are left out.
TwinIndex build_twin_index(const std::vector<std::string>& roots,
                           const std::vector<std::string>& excluded);
// Adds the path under `size` unless the list holds an equal path (component-wise, with case).
void remember_path(TwinIndex& index, std::string_view path, std::uint64_t size);
// Removes every path equal to `path` (ASCII case folded) from the list of `size`.
void forget_path(TwinIndex& index, std::string_view path, std::uint64_t size);
// A file of the index with the same content as the file at `path` (not itself, not a hard link
// to it, not one that vanished), or nothing; a failure to hash either file is returned.
OsResult<std::optional<std::string>> find_twin(TwinIndex& index, std::string_view path,
                                               std::uint64_t size);
// The file's digest from the cache, or read and kept; a failure keeps nothing.
OsResult<hash::Digest> file_content_hash(TwinIndex& index, std::string_view path);

// Byte-wise equality with ASCII letters folded to lower case.
bool same_path_ascii(std::string_view a, std::string_view b);

}  // namespace quib::organizer
