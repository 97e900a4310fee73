// What is left on the PC of the user's previous self-made storage system (its folder under the
// library root, its scheduled tasks, its shortcuts and its entries in the user's Path), found
// without changing anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/database.h"
#include "platform/registry.h"

namespace quib::retire {

// The previous system's folder, under the library root or at the top of its drive; its shortcuts and Path entries
// are those that mention this name anywhere, compared without case.
inline constexpr std::string_view kOldSystemFolderName = "Sistema gestión almacenamiento";
// Written once the previous system was retired; only its presence counts.
inline constexpr std::string_view kRetiredKey = "referencia_retirada";

struct RetirePreview {
  std::optional<std::string> folder;  // the folder's full path; none without a folder
  std::uint64_t folder_bytes = 0;     // every file below it, links counted by their own length
  std::vector<std::string> tasks;     // the old tasks that exist, in their fixed order
  std::vector<std::string> shortcuts;      // the .lnk files pointing into the previous system
  std::vector<std::string> path_entries;   // its entries of the user's Path, exactly as written
  bool retired = false;                    // referencia_retirada exists
  bool operator==(const RetirePreview&) const = default;
};

// Whether the text mentions the previous system's folder name (full Unicode lower-casing, plain
// substring test: a subfolder of it and a folder merely named with it both count).
bool is_old_system_path(std::string_view text);

// The user's Path as the registry stores it (HKCU\Environment, value "Path"): its text
// unexpanded and its type (REG_SZ or REG_EXPAND_SZ).
struct UserPath {
  platform::RegType type = platform::RegType::ExpandSz;
  std::string text;
};
// Nothing when the value cannot be read or is not a string value.
std::optional<UserPath> read_user_path();
// Sets the value, with the given type, in the existing key (no key is created).
OsResult<void> write_user_path(const UserPath& path);

// The pieces of a Path text between its ";" that are not empty or only white space, in order
// and exactly as written (surrounding spaces included). A ";" between two double quotes belongs
// to its piece when the quotes pair up; with an odd number of them the text is cut at every ";".
std::vector<std::string> path_pieces(std::string_view path);
// The pieces that is_old_system_path holds for.
std::vector<std::string> old_system_path_entries(std::string_view path);

// Where the previous system's folder may be, in the order the survey looks: below the library
// root, then at the top of the root's drive (where it was installed, and where its note says to
// put it back), when that is another place.
std::vector<std::string> old_system_folder_places(std::string_view root);

// The survey below `root`. Never fails: what cannot be read counts as nothing found (no folder,
// no size, a task absent, no shortcuts, no Path entries, not retired).
// - folder: the first of old_system_folder_places that leads to a folder (a junction to one
//   counts);
//   its size walks the real folders below it and never follows a link found there;
// - tasks: every old task that query_task_enabled does not answer missing;
// - shortcuts: list_shortcuts, kept when the target, arguments or icon mention the folder name;
// - Path entries: from read_user_path (a missing value is an empty Path).
RetirePreview find_previous_system(db::Database& db, std::string_view root);

}  // namespace quib::retire
