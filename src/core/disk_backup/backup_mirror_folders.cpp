// The steps of a run on the mirror's own folders: the guard that keeps every step inside the
// copy root, the moves aside into the dated folders and their pruning, and the making, respelling
// and removal of the mirror's folders.
#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>

#include "base/text.h"
#include "base/win_path.h"
#include "core/disk_backup/backup_engine_parts.h"
#include "core/trash/file_primitives.h"

namespace quib::disk_backup {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
// The longest name of a file or folder that Windows makes, in UTF-16 units.
constexpr std::size_t kMaxNameUnits = 255;

// Whether `relative` is the folder `unread` or lies below it, compared without case ("" stands
// for the listed folder itself, below which everything lies).
bool under_folder(std::string_view relative_lower, std::string_view unread_lower) {
  if (unread_lower.empty()) return true;
  return relative_lower == unread_lower ||
         (relative_lower.size() > unread_lower.size() && relative_lower.starts_with(unread_lower) &&
          relative_lower[unread_lower.size()] == '\\');
}

// "2026-03-07 0415" read exactly as a local date and time.
std::optional<std::chrono::local_seconds> parse_stamp(std::string_view name) {
  if (name.size() != 15 || name[4] != '-' || name[7] != '-' || name[10] != ' ') return std::nullopt;
  auto number = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      value = value * 10 + (name[i] - '0');
    }
    return value;
  };
  auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2),
       mi = number(13, 2);
  if (!y || !mo || !d || !h || !mi || *h > 23 || *mi > 59) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year{*y},
                                        std::chrono::month{static_cast<unsigned>(*mo)},
                                        std::chrono::day{static_cast<unsigned>(*d)}};
  if (!day.ok()) return std::nullopt;
  return std::chrono::local_days{day} + std::chrono::hours{*h} + std::chrono::minutes{*mi};
}

}  // namespace

bool under_any(std::string_view relative, const std::vector<std::string>& unread_lower) {
  if (unread_lower.empty()) return false;
  const std::string lower = text::to_lower(relative);
  return std::any_of(unread_lower.begin(), unread_lower.end(),
                     [&](const std::string& u) { return under_folder(lower, u); });
}

// Gives the mirror's folders of a plan the data's spelling where they differ only by case,
// parents first (the data tree lists a folder before what is below it), so that the next run
// finds the same names and does nothing.
void respell_mirror_folders(std::span<const std::string> copy_root, const std::string& copy_folder,
                            const TopFolderPlan& plan) {
  std::unordered_set<std::string> exact(plan.copy_folders.begin(), plan.copy_folders.end());
  std::unordered_map<std::string, std::string> by_lower;
  for (const std::string& data_folder : plan.data_folders) {
    if (exact.contains(data_folder)) continue;
    if (by_lower.empty()) {
      for (const std::string& f : plan.copy_folders) by_lower.emplace(text::to_lower(f), f);
    }
    auto found = by_lower.find(text::to_lower(data_folder));
    if (found == by_lower.end()) continue;
    // Its parent already carries the data's spelling; only the last name differs now.
    const auto parent = winpath::parent(data_folder);
    const auto old_name = winpath::file_name(found->second);
    if (!old_name) continue;
    const std::string from = winpath::join(
        copy_folder, parent && *parent != data_folder ? winpath::join(*parent, *old_name) : *old_name);
    const std::string to = winpath::join(copy_folder, data_folder);
    if (!ensure_inside_copy(copy_root, from) || !ensure_inside_copy(copy_root, to)) continue;
    (void)os().files().rename(from, to);
  }
}

namespace {

// `wanted` when nothing is there, else the first free "{stem} ({n}){ext}" beside it, the stem cut
// (never inside a character) so that the name stays within the 255 UTF-16 units of a Windows
// name: the longest names of the mirror are moved aside as often as any other. An extension too
// long to leave room for the number is cut with the rest.
std::string free_target(std::string_view folder, std::string_view wanted) {
  platform::FileSystem& files = os().files();
  if (!files.stat(wanted, platform::Follow::NoLinks)) return std::string(wanted);
  const std::string name = text::replace_invalid_utf8(winpath::file_name(wanted).value_or(""));
  std::string stem = name;
  std::string ext;
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (std::uint64_t n = 2;; ++n) {
    const std::string number = fmt::format(" ({})", n);
    std::string tail = number + ext;
    std::string head = stem;
    if (text::utf16_length(tail) >= kMaxNameUnits) {
      head = name;
      tail = number;
    }
    const std::size_t room = kMaxNameUnits - text::utf16_length(tail);
    while (text::utf16_length(head) > room) {
      head = text::take_chars(head, text::char_count(head) - 1);
    }
    const std::string candidate = winpath::join(folder, head + tail);
    if (!files.stat(candidate, platform::Follow::NoLinks)) return candidate;
  }
}

}  // namespace

// Creates a folder of the mirror with its parents once the guard accepts it; failures are left
// to the copies that need the folder to report. The guard's refusal is returned.
std::optional<std::string> create_mirror_folder(std::span<const std::string> copy_root,
                                                const std::string& path) {
  if (auto inside = ensure_inside_copy(copy_root, path); !inside) return inside.error();
  (void)trash::create_folder_with_parents(path);
  return std::nullopt;
}

// Removes the mirror's folders that the data side no longer has, deepest first, when they are
// empty; folders below a data-side folder that could not be read stay.
void remove_vanished_folders(std::span<const std::string> copy_root, const std::string& copy_folder,
                             const TopFolderPlan& plan) {
  std::unordered_set<std::string> data_folders;
  for (const std::string& folder : plan.data_folders) data_folders.insert(text::to_lower(folder));
  std::vector<std::string> gone;
  for (const std::string& folder : plan.copy_folders) {
    if (data_folders.contains(text::to_lower(folder))) continue;
    if (under_any(folder, plan.unread) || under_any(folder, plan.copy_unread)) continue;
    gone.push_back(folder);
  }
  std::stable_sort(gone.begin(), gone.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : gone) {
    const std::string path = winpath::join(copy_folder, folder);
    if (!ensure_inside_copy(copy_root, path)) continue;
    (void)os().files().remove_directory(path);
  }
}

// Deletes a file of the mirror, clearing its read-only attribute when that is what refused it
// (Windows never deletes a read-only file).
OsResult<void> delete_mirror_file(const std::string& path) {
  platform::FileSystem& files = os().files();
  auto deleted = files.delete_file(path);
  if (deleted) return deleted;
  auto stat = files.stat(path, platform::Follow::NoLinks);
  if (!stat || (stat->attributes & platform::attr::kReadOnly) == 0) return deleted;
  TRY(files.set_attributes(path, stat->attributes & ~platform::attr::kReadOnly));
  return files.delete_file(path);
}


namespace {

// Clears the read-only attribute of everything below `folder` (links are neither followed nor
// changed), so that the tree can be removed.
void clear_read_only_below(const std::string& folder) {
  platform::FileSystem& files = os().files();
  auto listing = files.list(folder);
  if (!listing) return;
  for (const platform::DirEntry& entry : *listing) {
    if (entry.stat.is_reparse_point()) continue;
    const std::string path = winpath::join(folder, entry.name);
    if ((entry.stat.attributes & platform::attr::kReadOnly) != 0) {
      (void)files.set_attributes(path, entry.stat.attributes & ~platform::attr::kReadOnly);
    }
    if (entry.stat.is_directory()) clear_read_only_below(path);
  }
}


}  // namespace

// Removes a tree of the mirror; one that holds read-only items is removed again once they are
// cleared, as Windows refuses to delete them.
OsResult<void> remove_mirror_tree(const std::string& path) {
  platform::FileSystem& files = os().files();
  auto removed = files.remove_tree_no_follow(path);
  if (removed) return removed;
  auto stat = files.stat(path, platform::Follow::NoLinks);
  if (!stat || stat->is_reparse_point()) return removed;
  if ((stat->attributes & platform::attr::kReadOnly) != 0) {
    (void)files.set_attributes(path, stat->attributes & ~platform::attr::kReadOnly);
  }
  if (stat->is_directory()) clear_read_only_below(path);
  return files.remove_tree_no_follow(path);
}

Result<void, std::string> ensure_inside_copy(std::span<const std::string> copy_root,
                                             std::string_view path) {
  auto refuse = [&] { return fail(text_of(kOutsideCopy, path)); };
  if (winpath::has_dot_dot(path)) return refuse();
  const auto components = winpath::lowercase_components(path);
  if (components.size() <= copy_root.size() ||
      !winpath::components_start_with(components, copy_root)) {
    return refuse();
  }
  // From the copy root down to the path itself, nothing may be a link: a junction planted in
  // the mirror would lead the write elsewhere.
  const winpath::PathParts parts = winpath::split(path);
  std::string level = parts.prefix + "\\";
  const std::size_t first = copy_root.size() - (parts.prefix.empty() ? 0 : 1);
  for (std::size_t i = 0; i < parts.components.size(); ++i) {
    level = winpath::join(level, parts.components[i]);
    if (i + 1 < first) continue;
    auto stat = os().files().stat(level, platform::Follow::NoLinks);
    if (!stat) break;  // nothing below a missing item can be a link yet
    if (stat->is_reparse_point()) return refuse();
  }
  return {};
}

Result<void, std::string> move_to_deleted(std::span<const std::string> copy_root,
                                          std::string_view source, std::string_view wanted) {
  TRY(ensure_inside_copy(copy_root, source));
  TRY(ensure_inside_copy(copy_root, wanted));
  auto folder = winpath::parent(wanted);
  if (!folder) return fail(text_of(kOutsideCopy, wanted));
  if (auto made = trash::create_folder_with_parents(*folder); !made) {
    return fail(os_text(made.error()));
  }
  const std::string target = free_target(*folder, wanted);
  if (target != wanted) TRY(ensure_inside_copy(copy_root, target));
  if (auto moved = os().files().rename(source, target); !moved) return fail(os_text(moved.error()));
  return {};
}

void prune_deleted_copies(std::span<const std::string> copy_root, std::string_view deleted_folder,
                          std::uint64_t keep_days, std::chrono::local_seconds start,
                          std::vector<std::string>& errors) {
  auto listing = os().files().list(deleted_folder);
  if (!listing) return;
  // A term beyond what the calendar can count back from the start prunes nothing.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t start_secs = start.time_since_epoch().count();
  if (keep_days > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / kSecondsPerDay)) {
    return;
  }
  const std::int64_t term = static_cast<std::int64_t>(keep_days) * kSecondsPerDay;
  if (start_secs < kMin + term) return;
  const std::chrono::local_seconds cutoff{std::chrono::seconds{start_secs - term}};
  for (const platform::DirEntry& entry : *listing) {
    auto stamp = parse_stamp(entry.name);
    if (!stamp || *stamp >= cutoff) continue;
    const std::string path = winpath::join(deleted_folder, entry.name);
    if (auto inside = ensure_inside_copy(copy_root, path); !inside) {
      errors.push_back(text_of(kCannotEmpty, path, inside.error()));
      continue;
    }
    if (auto removed = remove_mirror_tree(path); !removed) {
      errors.push_back(text_of(kCannotEmpty, path, os_text(removed.error())));
    }
  }
}

}  // namespace quib::disk_backup
