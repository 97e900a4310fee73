// The mirror copy engine. Everything it deletes, moves, creates or writes on the disk passes
// ensure_inside_copy first, so no step can reach past the mirror, and the disk's serial is read
// again before each stretch of work on it, so a disk pulled out (or swapped for another that
// took its letter) stops the run instead of receiving half a copy.
#include "core/disk_backup/backup_engine.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "base/win_path.h"
#include "core/disk_backup/backup_engine_parts.h"
#include "core/trash/file_primitives.h"
#include "platform/platform.h"

namespace quib::disk_backup {
namespace {

using platform::FileStat;

constexpr std::uint32_t kCloudOnly =
    platform::attr::kOffline | platform::attr::kRecallOnOpen | platform::attr::kRecallOnDataAccess;

// Last-write time as whole seconds since 1970 (a time before 1970 counts as 0).
std::int64_t unix_seconds(platform::FileTime time) {
  const std::int64_t ticks = time.time_since_epoch().count();
  return ticks < 0 ? 0 : ticks / 10'000'000;
}

// Equal sizes and times closer than the tolerance, or one hour apart within it (a disk that
// keeps local time, or a summer-time change, moves every time by an hour).
bool unchanged(const CopyEntry& data, const CopyEntry& copy) {
  if (data.size != copy.size) return false;
  const std::int64_t d = std::abs(unix_seconds(data.modified) - unix_seconds(copy.modified));
  return d < kTimeToleranceSecs || std::abs(d - kHourBandSecs) < kTimeToleranceSecs;
}

// The drive list's serial text ("E5E5E5E5") as the number a handle's volume reports.
std::uint32_t serial_number(std::string_view text) {
  std::uint32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return value;
}

// The serial as the drive list writes it, read from the volume now.
bool disk_still_there(const core::DriveInfo& disk) {
  auto info = os().volumes().volume_information(disk.root);
  return info && fmt::format("{:08X}", info->serial) == disk.serial;
}

std::vector<std::string> lowered(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(text::to_lower(t));
  return out;
}

// The names the copy never takes, lower-cased: the four fixed ones and the excluded ones.
std::unordered_set<std::string> skip_set(std::span<const std::string> excluded) {
  std::unordered_set<std::string> set;
  for (std::string_view name : kNeverCopied) set.insert(text::to_lower(name));
  for (const std::string& name : excluded) set.insert(text::to_lower(name));
  return set;
}

std::string format_stamp(std::chrono::local_seconds at) {
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss time{at - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     time.hours().count(), time.minutes().count());
}

// The key a file is matched by: its folders without regard to case (a folder renamed by case
// only is the same folder), its own name exactly (a file renamed by case is copied anew).
std::string match_key(std::string_view relative) {
  const std::size_t slash = relative.rfind('\\');
  if (slash == std::string_view::npos) return std::string(relative);
  return text::to_lower(relative.substr(0, slash)) + std::string(relative.substr(slash));
}

// One tree to read for the plan, on a worker of its own: a run reads the data side and the
// mirror of every top-level folder at once, as most of an unchanged run is these listings.
struct TreeRead {
  std::string folder;
  CloudFiles cloud = CloudFiles::Keep;
  CopyTree tree;
  std::vector<std::string> errors;
};

void read_trees(CopyPool& pool, std::vector<TreeRead>& reads) {
  pool.run_all(reads.size(), [&](std::size_t i) {
    reads[i].tree = read_copy_tree(reads[i].folder, reads[i].cloud, reads[i].errors);
  });
}

// The plan of one top-level folder from its data tree (`name` under `data_root`) and its
// mirror's tree (empty when `copy_name` is "").
TopFolderPlan plan_folder(std::string_view data_root, const std::string& name,
                          const std::string& copy_name, CopyTree data, CopyTree copy,
                          const std::unordered_set<std::string>& recopy,
                          std::uint64_t& bytes_in_copy) {
  TopFolderPlan plan;
  plan.name = name;
  plan.copy_name = copy_name;
  const std::string data_folder = winpath::join(data_root, name);
  plan.unread = lowered(data.unread);
  plan.copy_unread = lowered(copy.unread);
  for (const std::string& kept : lowered(data.placeholders)) plan.unread.push_back(kept);
  // Matched by exact text first; by folders without case only when that misses.
  std::unordered_map<std::string, const CopyEntry*> by_key;
  std::unordered_set<std::string> matched;
  auto counterpart = [&](const std::string& relative) -> const CopyEntry* {
    if (auto found = copy.files.find(relative); found != copy.files.end()) return &found->second;
    if (copy.files.empty()) return nullptr;
    if (by_key.empty()) {
      for (const auto& [r, e] : copy.files) by_key.emplace(match_key(r), &e);
    }
    auto found = by_key.find(match_key(relative));
    return found == by_key.end() ? nullptr : found->second;
  };
  for (const auto& [relative, entry] : data.files) {
    bytes_in_copy += entry.size;
    // Its copy may well be there, in a mirror folder that could not be read.
    if (under_any(relative, plan.copy_unread)) continue;
    const CopyEntry* old = counterpart(relative);
    if (old != nullptr) matched.insert(old->relative);
    const bool again =
        !recopy.empty() && recopy.contains(text::to_lower(winpath::join(data_folder, relative)));
    if (old != nullptr && unchanged(entry, *old) && !again) continue;
    plan.to_copy.push_back(CopyJob{entry, old != nullptr, again});
  }
  for (const auto& [relative, entry] : copy.files) {
    if (matched.contains(relative)) continue;
    // A file whose data-side folder could not be read may well still be there: its copy stays.
    if (under_any(relative, plan.unread)) continue;
    // A temporary name the data does not have is what an interrupted run left.
    if (is_partial_name(split_relative(relative).second)) {
      plan.leftovers.push_back(relative);
      continue;
    }
    plan.to_move_aside.push_back(entry);
  }
  plan.copy_files = copy.files.size() - plan.leftovers.size();
  plan.data_folders = std::move(data.folders);
  plan.copy_folders = std::move(copy.folders);
  return plan;
}

// "12.3 GB": the two sizes of the space message in the largest unit in which, at one decimal,
// they read differently, so the message never says that as much is needed as is free.
std::pair<std::string, std::string> room_figures(std::uint64_t needed, std::uint64_t free) {
  constexpr std::pair<double, std::string_view> kUnits[] = {
      {1'000'000'000.0, "GB"}, {1'000'000.0, "MB"}, {1'000.0, "KB"}};
  for (const auto& [unit, name] : kUnits) {
    std::string a = fmt::format("{:.1f} {}", static_cast<double>(needed) / unit, name);
    std::string b = fmt::format("{:.1f} {}", static_cast<double>(free) / unit, name);
    if (a != b) return {std::move(a), std::move(b)};
  }
  return {fmt::format("{} bytes", needed), fmt::format("{} bytes", free)};
}

// The top-level folders of the data root: those to copy, and those that are cloud placeholders
// (never copied, yet not gone).
struct TopFolders {
  std::vector<std::string> names;
  std::vector<std::string> placeholders;
};

Result<TopFolders, std::string> read_top_folders(std::string_view data_root,
                                                 std::span<const std::string> excluded,
                                                 UserFoldersOnly only) {
  auto skip = skip_set(excluded);
  // A mirror copied back into the data root brings its "_Eliminados" with it: never data.
  skip.insert(text::to_lower(kDeletedFolderName));
  auto listing = os().files().list_entries(data_root);
  if (!listing) return fail(text_of(kCannotRead, data_root, os_text(listing.error())));
  // A root read part-way would make every folder after the stop look gone from the data root.
  if (listing->stopped) return fail(text_of(kCannotRead, data_root, os_text(*listing->stopped)));
  TopFolders top;
  for (const platform::DirEntry& entry : listing->entries) {
    const std::uint32_t a = entry.stat.attributes;
    if ((a & platform::attr::kDirectory) == 0) continue;
    if ((a & platform::attr::kHidden) != 0 && (a & platform::attr::kSystem) != 0) continue;
    if (skip.contains(text::to_lower(entry.name))) continue;
    if (only == UserFoldersOnly::Yes && !is_user_folder_name(entry.name)) continue;
    if ((a & platform::attr::kReparsePoint) != 0 && !entry.stat.is_downloaded_cloud_item()) {
      if (!entry.stat.is_name_surrogate() && entry.stat.is_cloud_placeholder()) {
        top.placeholders.push_back(entry.name);
      }
      continue;
    }
    top.names.push_back(entry.name);
  }
  std::sort(top.names.begin(), top.names.end());
  return top;
}

// Whether the copy root is Quib's own: its marker, or a file that only a copy writes there, or
// nothing at all in it. Anything else is a folder of the user's that happens to have the name.
Result<bool, std::string> is_own_copy_root(const std::string& copy_root) {
  auto entries = os().files().list(copy_root);
  if (!entries) return fail(text_of(kCannotRead, copy_root, os_text(entries.error())));
  if (entries->empty()) return true;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.stat.is_directory()) continue;
    if (text::equal_ignoring_ascii_case(entry.name, kMarkerName)) return true;
    for (std::string_view name : kWrittenAfterCopy) {
      if (winpath::same_path(entry.name, name)) return true;
    }
  }
  return false;
}

// Writes the hidden marker into a copy root known to be Quib's.
void write_marker(std::span<const std::string> copy_root_components, const std::string& copy_root) {
  const std::string path = winpath::join(copy_root, kMarkerName);
  if (!ensure_inside_copy(copy_root_components, path)) return;
  if (os().files().stat(path, platform::Follow::NoLinks)) return;
  if (platform::write_file(os().files(), path, kMarkerText, platform::Disposition::CreateNew)) {
    (void)os().files().set_attributes(path, platform::attr::kHidden | platform::attr::kArchive);
  }
}

}  // namespace

UserFoldersOnly user_folders_only(std::string_view data_root) {
  while (!data_root.empty() && data_root.back() == '\\') data_root.remove_suffix(1);
  return text::equal_ignoring_ascii_case(data_root, core::system_drive()) ? UserFoldersOnly::Yes
                                                                          : UserFoldersOnly::No;
}

CopyTree read_copy_tree(std::string_view folder, CloudFiles cloud,
                        std::vector<std::string>& errors) {
  CopyTree tree;
  std::vector<std::string> stack{std::string()};
  while (!stack.empty()) {
    const std::string prefix = std::move(stack.back());
    stack.pop_back();
    const std::string path = prefix.empty() ? std::string(folder) : winpath::join(folder, prefix);
    auto listing = os().files().list_entries(path);
    if (!listing) {
      errors.push_back(text_of(kCannotRead, path, os_text(listing.error())));
      tree.unread.push_back(prefix);
      continue;
    }
    if (listing->stopped) {
      errors.push_back(text_of(kCannotRead, path, os_text(*listing->stopped)));
      tree.unread.push_back(prefix);
    }
    for (platform::DirEntry& entry : listing->entries) {
      const FileStat& stat = entry.stat;
      if (cloud == CloudFiles::LeaveOut && !stat.is_name_surrogate() &&
          stat.is_cloud_placeholder()) {
        tree.placeholders.push_back(prefix.empty() ? entry.name : prefix + "\\" + entry.name);
        continue;
      }
      // Links and other reparse points are not followed; a downloaded cloud item is ordinary.
      if (stat.is_reparse_point() && !stat.is_downloaded_cloud_item()) continue;
      std::string relative = prefix.empty() ? entry.name : prefix + "\\" + entry.name;
      if (stat.is_directory()) {
        tree.folders.push_back(relative);
        stack.push_back(std::move(relative));
        continue;
      }
      if (cloud == CloudFiles::LeaveOut && (stat.attributes & kCloudOnly) != 0) continue;
      CopyEntry copy_entry{relative, stat.size, stat.modified};
      tree.files.emplace(std::move(relative), std::move(copy_entry));
    }
  }
  return tree;
}

Result<std::vector<std::string>, std::string> list_backup_entries(
    std::string_view data_root, std::span<const std::string> excluded, UserFoldersOnly only) {
  auto top = TRY(read_top_folders(data_root, excluded, only));
  return std::move(top.names);
}

bool is_user_folder_name(std::string_view name) {
  return std::any_of(kUserFolderNames.begin(), kUserFolderNames.end(),
                     [&](std::string_view user) { return text::equal_ignoring_ascii_case(name, user); });
}

Result<std::string, std::string> normalized_data_root(std::string_view data_root) {
  auto read = winpath::read_as_win32(data_root);
  if (!read) {
    if (read.error() == winpath::Win32PathError::NetworkPath) return std::string(data_root);
    return fail(text_of(kNotADriveFolder, data_root));
  }
  std::string out = fmt::format("{}:\\", read->drive);
  for (const std::string& name : read->names) out = winpath::join(out, name);
  return out;
}

Result<CopyOutcome, std::string> run_backup_snapshot(std::string_view given_root,
                                                     const core::DriveInfo& disk,
                                                     const CopyOptions& options,
                                                     std::chrono::local_seconds start,
                                                     UserFoldersOnly only,
                                                     std::span<const std::string> recopy,
                                                     const MovesAside& moves) {
  const auto started = os().clock().monotonic();
  platform::FileSystem& files = os().files();
  // A root written "\\?\E:\" or with ".." in it names the same folder as its plain form, and is
  // compared with the disk, and worked on, in that form.
  const std::string data_root = TRY(normalized_data_root(given_root));
  const std::string copy_root = winpath::join(disk.root, kCopyRootName);
  const auto root_components = winpath::lowercase_components(copy_root);
  const auto data_components = winpath::lowercase_components(data_root);
  if (data_components.empty() || winpath::components_start_with(data_components, root_components) ||
      winpath::components_start_with(root_components, data_components)) {
    return fail(text_of(kMirrorInsideData, disk.root));
  }
  const std::string gone = text_of(kDiskGone, disk.root);

  // The data root is read before anything on the disk is touched: a root that cannot be read
  // would make every mirrored folder look gone.
  const TopFolders top = TRY(read_top_folders(data_root, options.excluded, only));

  if (!disk_still_there(disk)) return fail(gone);
  if (auto made = trash::create_folder_with_parents(copy_root); !made) {
    return fail(text_of(kCannotCreate, copy_root, os_text(made.error())));
  }
  // A copy root that is a link would carry every write of the run elsewhere.
  if (auto stat = files.stat(copy_root, platform::Follow::NoLinks);
      !stat || stat->is_reparse_point()) {
    return fail(text_of(kOutsideCopy, copy_root));
  }
  // A folder of this name that the user made is theirs: nothing of it is moved or pruned.
  if (!TRY(is_own_copy_root(copy_root))) return fail(text_of(kForeignCopyRoot, disk.root));
  const std::string deleted_folder = winpath::join(copy_root, kDeletedFolderName);
  const std::string dated_folder = winpath::join(deleted_folder, format_stamp(start));

  CopyOutcome outcome;
  std::vector<std::string>& errors = outcome.errors;
  const auto skip = skip_set(options.excluded);
  std::unordered_set<std::string> recopy_lower;
  for (const std::string& path : recopy) recopy_lower.insert(text::to_lower(path));

  // The mirror's top-level folders: those the data root still has (by name without case), and
  // those it has no longer, which go aside whole. Placeholder folders of the data root keep
  // theirs.
  std::unordered_map<std::string, std::string> mirror_spelling;
  std::vector<std::string> vanished;
  auto pool = TRY(CopyPool::create(kCopyThreads));
  if (auto entries = files.list(copy_root)) {
    std::unordered_set<std::string> kept;
    for (const std::string& name : top.names) kept.insert(text::to_lower(name));
    for (const std::string& name : top.placeholders) kept.insert(text::to_lower(name));
    const std::string deleted_lower = text::to_lower(kDeletedFolderName);
    for (const platform::DirEntry& entry : *entries) {
      if (!trash::is_real_folder(entry.stat)) continue;
      std::string lower = text::to_lower(entry.name);
      if (lower == deleted_lower || skip.contains(lower)) continue;
      if (kept.contains(lower)) {
        mirror_spelling.emplace(std::move(lower), entry.name);
        continue;
      }
      vanished.push_back(entry.name);
    }
  }

  // Every tree at once: for each top-level folder its data side and its mirror (only when the
  // mirror has it), then the mirror's folders that the data root no longer has.
  std::vector<TreeRead> reads;
  std::vector<std::string> copy_names;
  for (const std::string& name : top.names) {
    auto spelt = mirror_spelling.find(text::to_lower(name));
    copy_names.push_back(spelt == mirror_spelling.end() ? std::string() : spelt->second);
    reads.push_back(TreeRead{winpath::join(data_root, name), CloudFiles::LeaveOut, {}, {}});
    if (!copy_names.back().empty()) {
      reads.push_back(TreeRead{winpath::join(copy_root, copy_names.back()), CloudFiles::Keep, {}, {}});
    }
  }
  for (const std::string& name : vanished) {
    reads.push_back(TreeRead{winpath::join(copy_root, name), CloudFiles::Keep, {}, {}});
  }
  read_trees(*pool, reads);
  std::size_t next_read = 0;

  // What would go aside, against what the mirror holds: the guard's figures.
  std::uint64_t mirror_files = 0;
  std::uint64_t gone_files = 0;
  std::vector<TopFolderPlan> plans;
  for (std::size_t i = 0; i < top.names.size(); ++i) {
    TreeRead& data = reads[next_read++];
    CopyTree copy;
    errors.insert(errors.end(), data.errors.begin(), data.errors.end());
    if (!copy_names[i].empty()) {
      TreeRead& mirrored = reads[next_read++];
      errors.insert(errors.end(), mirrored.errors.begin(), mirrored.errors.end());
      copy = std::move(mirrored.tree);
    }
    plans.push_back(plan_folder(data_root, top.names[i], copy_names[i], std::move(data.tree),
                                std::move(copy), recopy_lower, outcome.bytes_in_copy));
    mirror_files += plans.back().copy_files;
    gone_files += plans.back().to_move_aside.size();
  }
  // A whole folder to move aside that cannot be read to its end stays where it is, and counts
  // as wholly gone: how much of the mirror it holds is not known.
  bool unknown = false;
  std::vector<std::string> movable;
  for (const std::string& name : vanished) {
    TreeRead& read = reads[next_read++];
    if (!read.tree.unread.empty()) {
      unknown = true;
      errors.insert(errors.end(), read.errors.begin(), read.errors.end());
      continue;
    }
    mirror_files += read.tree.files.size();
    gone_files += read.tree.files.size();
    movable.push_back(name);
  }

  // A data drive that is new and empty, another than the one copied, or a restore half done
  // looks like most of the mirror deleted at once: those moves wait for the user's word. The
  // copies of new and changed files go on, since they lose nothing.
  const bool guarded = unknown || (gone_files >= kGuardFloorFiles && gone_files * 2 > mirror_files);
  const bool confirmed = !unknown && moves.confirmed && gone_files <= *moves.confirmed;
  const bool hold = (moves.held || guarded) && !confirmed;
  if (hold) outcome.held_back = gone_files;
  write_marker(root_components, copy_root);

  // Temporary files of an interrupted run, before the space is counted: a large one would
  // otherwise keep its room taken. A failure leaves it for the next run.
  if (!disk_still_there(disk)) return fail(gone);
  for (const TopFolderPlan& plan : plans) {
    for (const std::string& relative : plan.leftovers) {
      const std::string path = winpath::join(winpath::join(copy_root, plan.copy_name), relative);
      if (ensure_inside_copy(root_components, path)) (void)delete_mirror_file(path);
    }
  }

  // Top-level folders of the mirror that the data root no longer has.
  if (!disk_still_there(disk)) return fail(gone);
  for (const std::string& name : hold ? std::vector<std::string>{} : movable) {
    auto moved = move_to_deleted(root_components, winpath::join(copy_root, name),
                                 winpath::join(dated_folder, name));
    if (!moved) {
      errors.push_back(text_of(kCannotMoveAside, name, moved.error()));
    } else {
      ++outcome.moved_to_deleted;
    }
  }

  // Files a FAT32 disk cannot hold never count against its space.
  if (text::equal_ignoring_ascii_case(disk.file_system, "FAT32")) {
    std::uint64_t left_out = 0;
    for (TopFolderPlan& plan : plans) {
      left_out += std::erase_if(plan.to_copy,
                                [](const CopyJob& job) { return job.entry.size >= kFat32Limit; });
    }
    if (left_out > 0) errors.push_back(text_of(kFat32TooBig, left_out));
  }

  // Expired dated folders go before the space is counted, so a disk they fill is not stuck;
  // while the moves wait, so does the history, which the user may need for a restore.
  if (!disk_still_there(disk)) return fail(gone);
  const std::uint64_t keep_days = options.keep_days < 1 ? CopyOptions{}.keep_days : options.keep_days;
  if (!hold) prune_deleted_copies(root_components, deleted_folder, keep_days, start, errors);

  std::uint64_t needed = 0;
  for (const TopFolderPlan& plan : plans) {
    for (const CopyJob& job : plan.to_copy) needed += job.entry.size;
  }
  auto space = os().volumes().disk_space(disk.root);
  const std::uint64_t free = space ? space->free_bytes : disk.free_bytes;
  if (needed > free) {
    const auto [needed_text, free_text] = room_figures(needed, free);
    return fail(text_of(kNoRoom, needed_text, free_text));
  }

  CopyContext context;
  context.copy_root = root_components;
  auto stem = draw_partial_stem();
  if (!stem) return fail(os_text(stem.error()));
  context.partial_stem = std::move(*stem);
  context.serial = serial_number(disk.serial);
  for (const TopFolderPlan& plan : plans) {
    if (!disk_still_there(disk)) return fail(gone);
    const std::string copy_folder = winpath::join(copy_root, plan.name);
    if (!plan.copy_name.empty() && plan.copy_name != plan.name) {
      const std::string spelt = winpath::join(copy_root, plan.copy_name);
      if (ensure_inside_copy(root_components, spelt)) (void)files.rename(spelt, copy_folder);
    }
    respell_mirror_folders(root_components, copy_folder, plan);
    const std::string plan_dated = winpath::join(dated_folder, plan.name);
    for (const CopyEntry& entry : hold ? std::vector<CopyEntry>{} : plan.to_move_aside) {
      if (!disk_still_there(disk)) return fail(gone);
      const std::string from = winpath::join(copy_folder, entry.relative);
      auto moved = move_to_deleted(root_components, from, winpath::join(plan_dated, entry.relative));
      if (!moved) {
        errors.push_back(text_of(kCannotMoveAside, from, moved.error()));
      } else {
        ++outcome.moved_to_deleted;
      }
    }
    context.refused.clear();
    if (create_mirror_folder(root_components, copy_folder)) context.refused.insert(std::string());
    for (const std::string& folder : plan.data_folders) {
      if (create_mirror_folder(root_components, winpath::join(copy_folder, folder))) {
        context.refused.insert(text::to_lower(folder));
      }
    }
    context.data_folder = winpath::join(data_root, plan.name);
    context.copy_folder = copy_folder;
    context.dated_folder = plan_dated;
    // The files' folders, each held once for all its files.
    context.folders.clear();
    context.folder_of.clear();
    std::unordered_map<std::string_view, std::size_t> folder_index;
    for (const CopyJob& job : plan.to_copy) {
      const auto [at, added] = folder_index.try_emplace(split_relative(job.entry.relative).first,
                                                        context.folders.size());
      if (added) context.folders.push_back(std::make_unique<HeldFolders>());
      ++context.folders[at->second]->left;
      context.folder_of.push_back(at->second);
    }
    pool->run_all(plan.to_copy.size(), [&](std::size_t i) {
      backup_copy_file(context, plan.to_copy[i], *context.folders[context.folder_of[i]]);
    });
    context.folders.clear();
    if (context.disk_gone.load()) return fail(gone);
    if (!hold) remove_vanished_folders(root_components, copy_folder, plan);
  }
  pool.reset();
  errors.insert(errors.end(), std::make_move_iterator(context.errors.begin()),
                std::make_move_iterator(context.errors.end()));
  outcome.copied_files = context.copied_files;
  outcome.copied_bytes = context.copied_bytes;
  outcome.moved_to_deleted += context.moved_to_deleted;
  outcome.repaired = std::move(context.repaired);
  outcome.duration_secs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(os().clock().monotonic() - started).count());
  return outcome;
}

}  // namespace quib::disk_backup
