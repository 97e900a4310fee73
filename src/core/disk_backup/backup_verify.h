// Checking the mirror against the data root byte by byte: every file a copy would take is read
// on both sides and compared by its BLAKE3 digest. Nothing is changed on either side.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/disk_backup/backup_engine.h"
#include "core/hash/blake3_hash.h"
#include "core/settings/backup_records.h"

namespace quib::disk_backup {

inline constexpr std::string_view kMissingInCopy = "Falta en la copia: {}";
inline constexpr std::string_view kDoesNotMatch = "No coincide: {}";

struct VerifyResult {
  std::uint64_t checked = 0;
  std::vector<std::string> problems;
  // The data files (full paths) whose copy is missing or differs: the next copy copies them again.
  std::vector<std::string> bad_files;
  bool operator==(const VerifyResult&) const = default;
};

// The digest of the whole file, or the failure to open or read it.
inline OsResult<hash::Digest> hash_copy_file(std::string_view path) { return hash::hash_file(path); }

// One file: nothing when it and its copy read alike; "Falta en la copia: {}" when the data file
// was read and its copy could not be; "No coincide: {}" otherwise (digests differ, or the data
// file could not be read). Both files are always read.
std::optional<std::string> backup_verify_file(std::string_view data_root, std::string_view folder,
                                              std::string_view copy_root,
                                              std::string_view relative);

// The mirror on the disk at `disk_root` against the data root, over the folders a copy takes
// (the excluded names of `options`, the user-folders flag). The files of one top-level folder
// are compared in parallel; problems come folder by folder. A folder or a root that cannot be
// wholly listed is a problem of its own, "No se pudo leer {}: {}". Never fails.
VerifyResult verify_backup(std::string_view data_root, std::string_view disk_root,
                           const CopyOptions& options, UserFoldersOnly only);

}  // namespace quib::disk_backup
