// The survey asks each source in turn and counts every question it cannot answer as nothing
// found, so that a half-broken PC still gets a report. The Path is read from the registry as
// stored: what the retirement writes back must keep its %…% references and its value type.
#include "core/retire/previous_system.h"

#include <algorithm>

#include "base/text.h"
#include "base/win_path.h"
#include "core/maintenance/task_state.h"
#include "core/maintenance/tasks.h"
#include "core/programs/uninstall_check.h"
#include "core/settings/settings_store.h"
#include "platform/platform.h"

namespace quib::retire {
namespace {

constexpr std::string_view kEnvironmentKey = "Environment";
constexpr std::string_view kPathValue = "Path";

// The total length of the files below `folder`. Real folders go on the stack; every other entry
// (files, junctions, symbolic links, other reparse points that are no folder) adds its own
// length, so no link below the folder is ever followed and no loop is possible. A folder that
// cannot be listed is skipped.
std::uint64_t folder_size(const std::string& folder) {
  std::uint64_t total = 0;
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    auto entries = os().files().list(current);
    if (!entries) continue;
    for (const platform::DirEntry& entry : *entries) {
      if (entry.stat.is_directory() && !entry.stat.is_name_surrogate()) {
        pending.push_back(winpath::join(current, entry.name));
      } else {
        total += entry.stat.size;
      }
    }
  }
  return total;
}

bool mentions_old_system(const programs::Shortcut& shortcut) {
  return is_old_system_path(shortcut.target) || is_old_system_path(shortcut.arguments) ||
         is_old_system_path(shortcut.icon);
}

}  // namespace

bool is_old_system_path(std::string_view text) {
  static const std::string name = text::to_lower(kOldSystemFolderName);
  return text::to_lower(text).find(name) != std::string::npos;
}

std::optional<UserPath> read_user_path() {
  auto value = os().registry().value(platform::Hive::CurrentUser, kEnvironmentKey, kPathValue);
  if (!value) return std::nullopt;
  if (value->type != platform::RegType::Sz && value->type != platform::RegType::ExpandSz) {
    return std::nullopt;
  }
  return UserPath{value->type, std::move(value->text)};
}

OsResult<void> write_user_path(const UserPath& path) {
  platform::RegValue value;
  value.type = path.type;
  value.text = path.text;
  return os().registry().set_value_in_existing_key(platform::Hive::CurrentUser, kEnvironmentKey,
                                                   kPathValue, value);
}

std::vector<std::string> path_pieces(std::string_view path) {
  // As Windows reads Path: a ";" between double quotes belongs to the entry, so a quoted folder
  // whose name holds one stays whole and the entries after it keep their own boundaries. A
  // quote without its pair opens nothing: read as opening, it would join every entry after it
  // into one piece, and a retirement that drops the piece naming the old folder would drop them
  // all.
  const bool quotes_pair = std::count(path.begin(), path.end(), '"') % 2 == 0;
  std::vector<std::string> out;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (quotes_pair && i < path.size() && path[i] == '"') quoted = !quoted;
    if (i < path.size() && (path[i] != ';' || quoted)) continue;
    const std::string_view piece = path.substr(start, i - start);
    if (!text::trim_unicode_whitespace(piece).empty()) out.emplace_back(piece);
    start = i + 1;
  }
  return out;
}

std::vector<std::string> old_system_path_entries(std::string_view path) {
  std::vector<std::string> out;
  for (std::string& piece : path_pieces(path)) {
    if (is_old_system_path(piece)) out.push_back(std::move(piece));
  }
  return out;
}

std::vector<std::string> old_system_folder_places(std::string_view root) {
  std::vector<std::string> places{winpath::join(root, kOldSystemFolderName)};
  if (auto letter = winpath::drive_letter(root)) {
    std::string top = winpath::join(std::string{*letter, ':', '\\'}, kOldSystemFolderName);
    if (!winpath::same_path(top, places.front())) places.push_back(std::move(top));
  }
  return places;
}

RetirePreview find_previous_system(db::Database& db, std::string_view root) {
  RetirePreview preview;
  for (const std::string& folder : old_system_folder_places(root)) {
    auto found = os().files().stat(folder, platform::Follow::Links);
    if (!found || !found->is_directory()) continue;
    preview.folder = folder;
    preview.folder_bytes = folder_size(folder);
    break;
  }
  for (std::string_view task : maintenance::kPreviousSystemTasks) {
    if (maintenance::query_task_enabled(task) != maintenance::FeatureState::missing) {
      preview.tasks.emplace_back(task);
    }
  }
  for (const programs::Shortcut& shortcut : programs::list_shortcuts()) {
    if (mentions_old_system(shortcut)) preview.shortcuts.push_back(shortcut.path);
  }
  if (auto path = read_user_path()) preview.path_entries = old_system_path_entries(path->text);
  auto retired = settings::has_setting(db, kRetiredKey);
  preview.retired = retired && *retired;
  return preview;
}

}  // namespace quib::retire
