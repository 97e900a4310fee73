// After an uninstaller ran in its own window: whether the program is gone, and if so its
// leftover folders and broken shortcuts, recorded for the clean-up; the shortcut listing through
// PowerShell and the rule that ties a broken shortcut to a program.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/programs/installed_set.h"
#include "core/programs/inventory_refresh.h"
#include "core/programs/store_apps.h"
#include "db/database.h"

namespace quib::programs {

enum class FoundKind { Folder, Shortcut };

struct FoundItem {
  std::string path;
  std::uint64_t bytes = 0;  // 0 for a shortcut
  FoundKind kind = FoundKind::Folder;
  bool needs_admin = false;
  bool operator==(const FoundItem&) const = default;
};

struct UninstallCheck {
  std::string program;  // programas.nombre
  std::vector<FoundItem> found;  // its leftover folders, then its broken shortcuts
  bool operator==(const UninstallCheck&) const = default;
};

// How long the shortcut listing may run: a PowerShell that hangs cannot keep the maintenance
// lock; it counts as a listing that failed.
inline constexpr std::chrono::seconds kShortcutListingLimit{120};

// The .lnk files of the Start menu's Programs folders and the desktops (the user's and the
// shared ones), as PowerShell's WScript.Shell reads them. A listing that fails, ends by its time
// limit or prints something unreadable gives no shortcuts. Never fails.
std::vector<Shortcut> list_shortcuts();

// The shortcut listing's output read: a JSON array of shortcuts, else one shortcut object, else
// none; read as UTF-8 with invalid bytes replaced, trimmed, leading U+FEFF skipped.
std::vector<Shortcut> read_shortcut_listing(std::string_view output);

// The words of at least 4 characters that are not all digits.
std::set<std::string> keep_long_words(const std::vector<std::string>& words);

// The paths of the shortcuts that belong to the program (a target inside its folder, or a
// long word of the program's name in the shortcut's name) and whose target, not blank, no
// longer exists; in listing order.
std::vector<std::string> shortcuts_of_program(const std::vector<Shortcut>& shortcuts,
                                              std::string_view name,
                                              const std::optional<std::string>& folder);

// The check of one program key: null while an entry of that key (ASCII case ignored) is
// registered, when the source of its kind could not be read (the Store listing for a Store key,
// an Uninstall root for any other: a failed read is no uninstall),
// or when the inventory has no such program; else record_broken_shortcuts.
Result<std::optional<UninstallCheck>> check_uninstall_result(db::Database& db,
                                                             std::string_view library_root,
                                                             std::string_view key);

// Refreshes the inventory with the entries (which marks the program uninstalled), stores a new
// leftover scan, keeps the program's broken shortcuts in accesos_pendientes and answers the
// program's folders (from the scan) and shortcuts. Null when the key is still among the entries
// or unknown to the inventory. Database errors end it; what was committed before stays.
Result<std::optional<UninstallCheck>> record_broken_shortcuts(
    db::Database& db, std::string_view library_root, std::string_view key,
    const std::vector<Shortcut>& shortcuts, const std::vector<UninstallEntry>& entries,
    const UnreadSources& unread, std::chrono::system_clock::time_point now);

}  // namespace quib::programs
