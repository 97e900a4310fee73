// The folders of a cleanup rule: placeholders turned into this user's and this computer's real
// folders, the folder text the overview shows, and the items of the user's Windows Recycle Bin
// with where they came from and when they were deleted.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace quib::rules {

// What expansion needs, read fresh for one operation (a preview, a run, an overview).
struct RuleFolderContext {
  std::string library_root;                    // the profile's library root
  std::string system_root;                     // "C:\"
  std::string local_app_data;                  // LOCALAPPDATA, empty when unset
  std::vector<std::string> fixed_drive_roots;  // "X:\" of every fixed drive, in letter order
  std::optional<std::string> user_sid;         // none when it cannot be read
};

inline constexpr std::string_view kRecycleBinPlaceholder = "{papelera_reciclaje}";

// Builds the context; fails only with the SQLite error of the library root (which may create
// the profile row, choosing the default root).
db::SqlResult<RuleFolderContext> rule_placeholder_context(db::Database& db);

// Whether the text is one of the whole-text placeholders ("{descargas}", "{temp_usuario}", …,
// "{papelera_reciclaje}"): a folder of this user's that the program itself names.
bool is_rule_placeholder(std::string_view folder);

// The folder a text names: one of the whole-text placeholders, "{sistema}\" followed by a path
// below the system root, or the text as it stands. A part that is itself an absolute path
// replaces what stands before it. "{papelera_reciclaje}" comes back as it is. Touches no disk.
std::string expand_rule_folder(const RuleFolderContext& context, std::string_view folder);

// "Papelera de reciclaje" for the Recycle Bin placeholder, else the expanded folder as text.
std::string rule_folder_label(const RuleFolderContext& context, std::string_view folder);

// The current user's SID text, none when it cannot be read.
std::optional<std::string> current_user_sid();

struct RecycleBinEntry {
  std::string data_path;  // the "$R…" item
  std::string info_path;  // its "$I…" companion
  std::optional<std::string> original_path;
  // Whole seconds, UTC; none when the companion holds 0 or a time outside 1970 to 2199.
  std::optional<std::chrono::system_clock::time_point> deleted_at;
  bool operator==(const RecycleBinEntry&) const = default;
};

// The Recycle Bin items of root\$Recycle.Bin\<sid> for each root in order. Never fails: what
// cannot be read is left out.
std::vector<RecycleBinEntry> list_recycle_bin(const std::vector<std::string>& roots,
                                              std::string_view user_sid);

// The items of one Recycle Bin folder: every "$I…" entry whose "$R…" partner exists, with what
// the companion says (nothing from one shorter than 24 bytes or unreadable).
std::vector<RecycleBinEntry> list_recycle_bin_folder(std::string_view folder);

}  // namespace quib::rules
