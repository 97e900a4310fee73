// The uninstall check: the program's absence is read from a fresh scan, then its leftovers and
// broken shortcuts are recorded.
#include "core/programs/uninstall_check.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/win_path.h"
#include "core/json/json_in.h"
#include "core/programs/inventory_refresh.h"
#include "core/programs/leftover_scan.h"
#include "core/programs/leftovers.h"
#include "core/programs/name_words.h"
#include "core/programs/program_filters.h"
#include "core/programs/program_runs.h"
#include "core/settings/settings_store.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

// Decides whether a program is gone by looking for its key in a fresh scan of the registry and the
// Store, and only then writes to the database. check_uninstall_result gathers the live inputs
// (entries, unread sources, shortcuts, the time) and hands them to record_broken_shortcuts, which
// repeats the key test and does the recording. There the order matters: the program's row is read,
// the inventory refreshed, the installed set built, and the leftover scan made from that set. The
// broken shortcuts come from the listing, each target looked up on disk.
constexpr std::string_view kStorePrefix = "store:";

// The listing: the Start menu's Programs folders and the desktops, one object per shortcut.
constexpr std::string_view kListingScript =
    "$ErrorActionPreference = 'SilentlyContinue'; "
    "[Console]::OutputEncoding = [Text.Encoding]::UTF8; "
    "$sh = New-Object -ComObject WScript.Shell; "
    "$out = @(); "
    "foreach ($d in @([Environment]::GetFolderPath('Programs'), "
    "[Environment]::GetFolderPath('CommonPrograms'), [Environment]::GetFolderPath('Desktop'), "
    "[Environment]::GetFolderPath('CommonDesktopDirectory'))) { "
    "if ($d) { Get-ChildItem -LiteralPath $d -Filter *.lnk -Recurse -File | ForEach-Object { "
    "$l = $sh.CreateShortcut($_.FullName); "
    "$out += [pscustomobject]@{ path = $_.FullName; target = [string]$l.TargetPath; "
    "arguments = [string]$l.Arguments; icon = [string]$l.IconLocation } } } }; "
    "ConvertTo-Json -InputObject $out -Depth 2 -Compress";

// Both "C:\Apps\Foo\" and "c:\apps\foo" give "c:\apps\foo", so paths can be compared as plain
// text.
std::string key_of(std::string_view path) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return text::to_lower(text::replace_invalid_utf8(path));
}

bool listed_ignoring_case(const std::vector<UninstallEntry>& entries, std::string_view key) {
  return std::any_of(entries.begin(), entries.end(), [&](const UninstallEntry& entry) {
    return text::equal_ignoring_ascii_case(entry.key, key);
  });
}

db::SqlResult<std::optional<std::pair<std::string, std::optional<std::string>>>>
query_program_name_path_row(db::Database& db, std::string_view key) {
  // A missing row is a success without a value; a database error leaves through TRY, so callers
  // can tell the two apart.
  auto stmt = TRY(db.prepare("SELECT nombre, ruta FROM programas WHERE clave = ?1"));
  TRY(stmt.bind(1, key));
  if (!TRY(stmt.step())) return std::nullopt;
  return std::pair{TRY(stmt.column_text(0)), TRY(stmt.column_optional_text(1))};
}

// The entries the inventory takes: a name, and the first entry of each key (case ignored).
std::vector<UninstallEntry> inventory_entries(const std::vector<UninstallEntry>& entries) {
  std::vector<UninstallEntry> out;
  std::set<std::string> keys;
  for (const UninstallEntry& entry : entries) {
    // Tested before the key is remembered, so a nameless entry does not shut out a later named one
    // with the same key.
    if (!entry.display_name || text::trim_unicode_whitespace(*entry.display_name).empty()) continue;
    if (!keys.insert(text::to_lower(entry.key)).second) continue;
    out.push_back(entry);
  }
  return out;
}

}  // namespace

std::vector<Shortcut> read_shortcut_listing(std::string_view output) {
  // Invalid bytes are replaced before parsing, so one badly encoded shortcut name does not cost
  // the whole listing. The view below points into this string, which must outlive the parse.
  std::string text = text::trim_unicode_whitespace(text::replace_invalid_utf8(output));
  std::string_view view = text;
  while (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  auto doc = json::JsonDoc::parse(view);
  if (!doc) return {};
  const json::JsonIn root(*doc);
  if (auto list = json::read_list<Shortcut>(root, read_shortcut)) return std::move(*list);
  if (auto one = read_shortcut(root)) return {std::move(*one)};
  return {};
}

std::vector<Shortcut> list_shortcuts() {
  auto run = run_powershell_script(kListingScript, kShortcutListingLimit);
  if (!run) return {};
  return read_shortcut_listing(run->out);
}

std::set<std::string> keep_long_words(const std::vector<std::string>& words) {
  std::set<std::string> out;
  // From "office", "2019" and "pro" only "office" stays: "2019" is long enough but all digits,
  // "pro" is too short. Short words and bare numbers would tie unrelated shortcuts to the program.
  for (const std::string& word : words) {
    const bool digits_only = std::all_of(word.begin(), word.end(),
                                         [](char c) { return c >= '0' && c <= '9'; });
    if (text::char_count(word) >= 4 && !digits_only) out.insert(word);
  }
  return out;
}

std::vector<std::string> shortcuts_of_program(const std::vector<Shortcut>& shortcuts,
                                              std::string_view name,
                                              const std::optional<std::string>& folder) {
  std::optional<std::string> prefix;
  // The closing backslash keeps sibling folders out: "c:\apps\foo\" is no prefix of
  // "c:\apps\foobar\x.exe".
  if (folder) prefix = key_of(*folder) + "\\";
  const std::set<std::string> words = keep_long_words(split_name_words(text::to_lower(name)));
  std::vector<std::string> out;
  for (const Shortcut& shortcut : shortcuts) {
    // Without a target there is nothing to look up on disk, so the shortcut cannot be called
    // broken.
    if (text::trim_unicode_whitespace(shortcut.target).empty()) continue;
    if (os().files().stat(shortcut.target, platform::Follow::Links)) continue;
    if (!shortcut_belongs_to_program(shortcut, prefix, words)) continue;
    out.push_back(shortcut.path);
  }
  return out;
}

Result<std::optional<UninstallCheck>> check_uninstall_result(db::Database& db,
                                                             std::string_view library_root,
                                                             std::string_view key) {
  RegistryScan registry = scan_uninstall_roots(CurrentUserKey::Included);
  // Only the entries are moved out here; unread_roots stays in place and is moved further down.
  std::vector<UninstallEntry> entries = std::move(registry.entries);
  StoreApps store = list_store_apps_in_thread();
  entries.insert(entries.end(), store.entries.begin(), store.entries.end());
  // A key that is found settles the answer, whichever sources failed, and spares the PowerShell
  // listing.
  if (listed_ignoring_case(entries, key)) return std::nullopt;
  UnreadSources unread{std::move(registry.unread_roots), store.listing == StoreListing::Failed};
  // A source that could not be read says nothing about whether its program went away.
  if (key.starts_with(kStorePrefix) ? unread.store : !unread.registry_roots.empty()) {
    // Only the source of this key's kind stops the check. With a failed Store listing, a "store:"
    // key ends here while a registry key goes on, and the failure travels in `unread` to the
    // inventory refresh.
    return std::nullopt;
  }
  // The listing may take up to kShortcutListingLimit, so it runs after the early exits.
  const std::vector<Shortcut> shortcuts = list_shortcuts();
  return record_broken_shortcuts(db, library_root, key, shortcuts, entries, unread,
                                 os().clock().now());
}

Result<std::optional<UninstallCheck>> record_broken_shortcuts(
    db::Database& db, std::string_view library_root, std::string_view key,
    const std::vector<Shortcut>& shortcuts, const std::vector<UninstallEntry>& entries,
    const UnreadSources& unread, std::chrono::system_clock::time_point now) {
  if (listed_ignoring_case(entries, key)) return std::nullopt;
  // Read before the refresh, which changes the inventory; the name and folder taken here are used
  // to the end of the function.
  auto row = TRY(query_program_name_path_row(db, key));
  if (!row) return std::nullopt;
  const auto& [name, folder] = *row;
  // Only the refresh gets the filtered entries. The installed set below is built from all of them,
  // nameless and repeated ones included.
  TRY(refresh_program_inventory(db, inventory_entries(entries), unread, now, std::nullopt));
  const InstalledSet set =
      TRY(build_installed_set(db, entries, library_root, UserDataRoots::Included));
  const std::vector<LeftoverCandidate> candidates = scan_leftovers(set);
  // The whole scan is stored, not just this program's part; the loop below picks out its folders
  // for the answer.
  TRY(store_leftovers(db, candidates, now));

  UninstallCheck check;
  check.program = name;
  std::optional<std::string> folder_key;
  if (folder) folder_key = key_of(*folder);
  for (const LeftoverCandidate& candidate : candidates) {
    if (!leftover_candidate_of_program(candidate, name, folder_key)) continue;
    check.found.push_back({candidate.path, candidate.bytes, FoundKind::Folder, candidate.needs_admin});
  }
  const std::vector<std::string> broken = shortcuts_of_program(shortcuts, name, folder);
  nlohmann::json pending = broken;
  // Written even when nothing is broken, then as "[]". The replace handler matters because dump
  // throws on invalid UTF-8 by default, and a path may hold some.
  TRY(settings::set_setting(db, kPendingShortcutsKey,
                            pending.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  for (const std::string& path : broken) {
    // A shortcut in a shared location is marked as needing administrator rights.
    check.found.push_back({path, 0, FoundKind::Shortcut, is_shared_shortcut_location(path)});
  }
  return check;
}

}  // namespace quib::programs
