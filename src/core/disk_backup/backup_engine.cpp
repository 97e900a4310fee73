// The mirror copy engine. Everything it deletes, moves, creates or writes on the disk passes
// ensure_inside_copy first, so no step can reach past the mirror, and the disk's serial is read
// again before each stretch of work on it, so a disk pulled out (or swapped for another that
// took its letter) stops the run instead of receiving half a copy.
#include "core/disk_backup/backup_engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <memory>
#include <stop_token>
#include <thread>
#include <unordered_set>

#include "base/text.h"
#include "base/win_path.h"
#include "core/trash/file_primitives.h"
#include "platform/platform.h"

namespace quib::disk_backup {
namespace {

using platform::FileStat;

template <class... Args>
std::string text_of(std::string_view format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

constexpr std::uint32_t kCloudOnly =
    platform::attr::kOffline | platform::attr::kRecallOnOpen | platform::attr::kRecallOnDataAccess;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr double kBytesPerGb = 1'000'000'000.0;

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

std::string os_text(const OsError& error) { return error.text(); }

// The serial as the drive list writes it, read from the volume now.
bool disk_still_there(const core::DriveInfo& disk) {
  auto info = os().volumes().volume_information(disk.root);
  return info && fmt::format("{:08X}", info->serial) == disk.serial;
}

// Whether `relative` is the folder `unread` or lies below it, compared without case ("" stands
// for the listed folder itself, below which everything lies).
bool under_folder(std::string_view relative_lower, std::string_view unread_lower) {
  if (unread_lower.empty()) return true;
  return relative_lower == unread_lower ||
         (relative_lower.size() > unread_lower.size() && relative_lower.starts_with(unread_lower) &&
          relative_lower[unread_lower.size()] == '\\');
}

bool under_any(std::string_view relative, const std::vector<std::string>& unread_lower) {
  if (unread_lower.empty()) return false;
  const std::string lower = text::to_lower(relative);
  return std::any_of(unread_lower.begin(), unread_lower.end(),
                     [&](const std::string& u) { return under_folder(lower, u); });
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

std::string format_stamp(std::chrono::local_seconds at) {
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss time{at - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     time.hours().count(), time.minutes().count());
}

// The worker threads of one run: a batch of indexes at a time, the caller waiting for the whole
// batch.
class CopyPool {
 public:
  static Result<std::unique_ptr<CopyPool>, std::string> create(unsigned count) {
    auto pool = std::unique_ptr<CopyPool>(new CopyPool());
    try {
      for (unsigned i = 0; i < count; ++i) {
        pool->threads_.emplace_back([p = pool.get()](std::stop_token stop) { p->work(stop); });
      }
    } catch (const std::exception& e) {
      return fail(std::string(e.what()));
    }
    return pool;
  }

  ~CopyPool() {
    for (auto& thread : threads_) thread.request_stop();
    wake_.notify_all();
    threads_.clear();
  }

  // Runs `task(i)` for every i below `count` on the workers and returns when all are done.
  void run_all(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::unique_lock lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    wake_.notify_all();
    done_.wait(lock, [&] { return next_ >= count_ && busy_ == 0; });
    task_ = nullptr;
  }

 private:
  CopyPool() = default;

  void work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (wake_.wait(lock, stop, [&] { return task_ != nullptr && next_ < count_; })) {
      const std::size_t index = next_++;
      ++busy_;
      const auto* task = task_;
      lock.unlock();
      (*task)(index);
      lock.lock();
      --busy_;
      if (next_ >= count_ && busy_ == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any done_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t busy_ = 0;
  std::vector<std::jthread> threads_;
};

// One top-level folder's plan, made before anything is copied.
struct TopFolderPlan {
  std::string name;
  std::vector<CopyEntry> to_copy;
  std::vector<CopyEntry> to_move_aside;
  std::vector<std::string> data_folders;
  std::vector<std::string> copy_folders;
  // Lower-cased data-side folders that could not be wholly listed: their mirror stays as it is.
  std::vector<std::string> unread;
};

TopFolderPlan plan_folder(std::string_view data_root, std::string_view copy_root,
                          const std::string& name, std::uint64_t& bytes_in_copy,
                          std::vector<std::string>& errors) {
  TopFolderPlan plan;
  plan.name = name;
  CopyTree data = read_copy_tree(winpath::join(data_root, name), CloudFiles::LeaveOut, errors);
  std::vector<std::string> dropped;
  CopyTree copy = read_copy_tree(winpath::join(copy_root, name), CloudFiles::Keep, dropped);
  plan.unread = lowered(data.unread);
  for (const auto& [relative, entry] : data.files) {
    bytes_in_copy += entry.size;
    auto found = copy.files.find(relative);
    if (found != copy.files.end() && unchanged(entry, found->second)) continue;
    if (found != copy.files.end()) plan.to_move_aside.push_back(found->second);
    plan.to_copy.push_back(entry);
  }
  for (const auto& [relative, entry] : copy.files) {
    if (data.files.contains(relative)) continue;
    // A file whose data-side folder could not be read may well still be there: its copy stays.
    if (under_any(relative, plan.unread)) continue;
    plan.to_move_aside.push_back(entry);
  }
  plan.data_folders = std::move(data.folders);
  plan.copy_folders = std::move(copy.folders);
  return plan;
}

// Creates a folder of the mirror with its parents once the guard accepts it; failures are left
// to the copies that need the folder to report.
void create_mirror_folder(std::span<const std::string> copy_root, const std::string& path) {
  if (!ensure_inside_copy(copy_root, path)) return;
  (void)trash::create_folder_with_parents(path);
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
    if (under_any(folder, plan.unread)) continue;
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
      if (stat.is_reparse_point()) continue;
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
  const auto skip = skip_set(excluded);
  auto listing = os().files().list_entries(data_root);
  if (!listing) return fail(text_of(kCannotRead, data_root, os_text(listing.error())));
  // A root read part-way would make every folder after the stop look gone from the data root.
  if (listing->stopped) return fail(text_of(kCannotRead, data_root, os_text(*listing->stopped)));
  std::vector<std::string> names;
  for (const platform::DirEntry& entry : listing->entries) {
    const std::uint32_t a = entry.stat.attributes;
    if ((a & (platform::attr::kDirectory | platform::attr::kReparsePoint)) !=
        platform::attr::kDirectory) {
      continue;
    }
    if ((a & platform::attr::kHidden) != 0 && (a & platform::attr::kSystem) != 0) continue;
    if (skip.contains(text::to_lower(entry.name))) continue;
    if (only == UserFoldersOnly::Yes && !is_user_folder_name(entry.name)) continue;
    names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool is_user_folder_name(std::string_view name) {
  return std::any_of(kUserFolderNames.begin(), kUserFolderNames.end(),
                     [&](std::string_view user) { return text::equal_ignoring_ascii_case(name, user); });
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
  const std::string target = trash::unique_target_path(wanted);
  if (target != wanted) TRY(ensure_inside_copy(copy_root, target));
  if (auto moved = os().files().rename(source, target); !moved) return fail(os_text(moved.error()));
  return {};
}

void backup_copy_file(CopyContext& context, const CopyEntry& entry) {
  const std::string source = winpath::join(context.data_folder, entry.relative);
  const std::string target = winpath::join(context.copy_folder, entry.relative);
  const std::string partial = target + std::string(kPartialSuffix);
  platform::FileSystem& files = os().files();
  auto copied = [&]() -> Result<void, std::string> {
    TRY(ensure_inside_copy(context.copy_root, target));
    TRY(ensure_inside_copy(context.copy_root, partial));
    if (auto folder = winpath::parent(target)) {
      if (auto made = trash::create_folder_with_parents(*folder); !made) {
        return fail(os_text(made.error()));
      }
    }
    auto written = [&]() -> Result<void, std::string> {
      if (auto r = files.copy_file(source, partial); !r) return fail(os_text(r.error()));
      // The listed time, so that the next run finds the copy unchanged. Set through the path
      // (attribute access only), which a read-only copy allows too.
      if (auto r = files.set_times(partial, std::nullopt, std::nullopt, entry.modified); !r) {
        return fail(os_text(r.error()));
      }
      auto stat = files.stat(partial, platform::Follow::NoLinks);
      if (!stat) return fail(os_text(stat.error()));
      if (stat->size != entry.size) return fail(text_of(kCopiedPart, stat->size, entry.size));
      if (auto r = files.replace(partial, target); !r) return fail(os_text(r.error()));
      return {};
    }();
    if (!written) (void)files.delete_file(partial);
    return written;
  }();
  if (!copied) {
    std::lock_guard lock(context.errors_lock);
    context.errors.push_back(text_of(kCannotCopy, source, copied.error()));
    return;
  }
  std::lock_guard lock(context.totals_lock);
  ++context.copied_files;
  context.copied_bytes += entry.size;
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
    if (auto removed = os().files().remove_tree_no_follow(path); !removed) {
      errors.push_back(text_of(kCannotEmpty, path, os_text(removed.error())));
    }
  }
}

Result<CopyOutcome, std::string> run_backup_snapshot(std::string_view data_root,
                                                     const core::DriveInfo& disk,
                                                     const CopyOptions& options,
                                                     std::chrono::local_seconds start,
                                                     UserFoldersOnly only) {
  const auto started = os().clock().monotonic();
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
  const std::vector<std::string> top_folders =
      TRY(list_backup_entries(data_root, options.excluded, only));

  if (auto made = trash::create_folder_with_parents(copy_root); !made) {
    return fail(text_of(kCannotCreate, copy_root, os_text(made.error())));
  }
  // A copy root that is a link would carry every write of the run elsewhere.
  if (auto stat = os().files().stat(copy_root, platform::Follow::NoLinks);
      !stat || stat->is_reparse_point()) {
    return fail(text_of(kOutsideCopy, copy_root));
  }
  const std::string deleted_folder = winpath::join(copy_root, kDeletedFolderName);
  const std::string dated_folder = winpath::join(deleted_folder, format_stamp(start));

  // Partial files of an interrupted run.
  if (!disk_still_there(disk)) return fail(gone);
  {
    std::vector<std::string> dropped;
    const CopyTree mirror = read_copy_tree(copy_root, CloudFiles::Keep, dropped);
    for (const auto& [relative, entry] : mirror.files) {
      if (!relative.ends_with(kPartialSuffix)) continue;
      const std::string path = winpath::join(copy_root, relative);
      if (ensure_inside_copy(root_components, path)) (void)os().files().delete_file(path);
    }
  }

  CopyOutcome outcome;
  std::vector<std::string>& errors = outcome.errors;
  const auto skip = skip_set(options.excluded);

  // Top-level folders of the mirror that the data root no longer has.
  if (!disk_still_there(disk)) return fail(gone);
  if (auto entries = os().files().list(copy_root)) {
    std::unordered_set<std::string> kept;
    for (const std::string& name : top_folders) kept.insert(text::to_lower(name));
    const std::string deleted_lower = text::to_lower(kDeletedFolderName);
    for (const platform::DirEntry& entry : *entries) {
      if (!trash::is_real_folder(entry.stat)) continue;
      const std::string lower = text::to_lower(entry.name);
      if (lower == deleted_lower || skip.contains(lower) || kept.contains(lower)) continue;
      auto moved = move_to_deleted(root_components, winpath::join(copy_root, entry.name),
                                   winpath::join(dated_folder, entry.name));
      if (!moved) {
        errors.push_back(text_of(kCannotMoveAside, entry.name, moved.error()));
      } else {
        ++outcome.moved_to_deleted;
      }
    }
  }

  std::vector<TopFolderPlan> plans;
  for (const std::string& name : top_folders) {
    plans.push_back(plan_folder(data_root, copy_root, name, outcome.bytes_in_copy, errors));
  }

  std::uint64_t needed = 0;
  for (const TopFolderPlan& plan : plans) {
    for (const CopyEntry& entry : plan.to_copy) needed += entry.size;
  }
  if (needed > disk.free_bytes) {
    return fail(text_of(kNoRoom, static_cast<double>(needed) / kBytesPerGb,
                        static_cast<double>(disk.free_bytes) / kBytesPerGb));
  }

  if (text::equal_ignoring_ascii_case(disk.file_system, "FAT32")) {
    std::uint64_t left_out = 0;
    for (TopFolderPlan& plan : plans) {
      left_out += std::erase_if(plan.to_copy,
                                [](const CopyEntry& e) { return e.size >= kFat32Limit; });
    }
    if (left_out > 0) errors.push_back(text_of(kFat32TooBig, left_out));
  }

  auto pool = TRY(CopyPool::create(kCopyThreads));
  CopyContext context;
  context.copy_root = root_components;
  for (const TopFolderPlan& plan : plans) {
    if (!disk_still_there(disk)) return fail(gone);
    const std::string copy_folder = winpath::join(copy_root, plan.name);
    for (const CopyEntry& entry : plan.to_move_aside) {
      const std::string from = winpath::join(copy_folder, entry.relative);
      auto moved =
          move_to_deleted(root_components, from,
                          winpath::join(winpath::join(dated_folder, plan.name), entry.relative));
      if (!moved) {
        errors.push_back(text_of(kCannotMoveAside, from, moved.error()));
      } else {
        ++outcome.moved_to_deleted;
      }
    }
    for (const std::string& folder : plan.data_folders) {
      create_mirror_folder(root_components, winpath::join(copy_folder, folder));
    }
    create_mirror_folder(root_components, copy_folder);
    context.data_folder = winpath::join(data_root, plan.name);
    context.copy_folder = copy_folder;
    pool->run_all(plan.to_copy.size(),
                  [&](std::size_t i) { backup_copy_file(context, plan.to_copy[i]); });
    remove_vanished_folders(root_components, copy_folder, plan);
  }
  pool.reset();
  errors.insert(errors.end(), std::make_move_iterator(context.errors.begin()),
                std::make_move_iterator(context.errors.end()));
  outcome.copied_files = context.copied_files;
  outcome.copied_bytes = context.copied_bytes;

  if (!disk_still_there(disk)) return fail(gone);
  prune_deleted_copies(root_components, deleted_folder, options.keep_days, start, errors);
  outcome.duration_secs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(os().clock().monotonic() - started).count());
  return outcome;
}

}  // namespace quib::disk_backup
