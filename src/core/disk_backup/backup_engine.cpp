// The mirror copy engine. Everything it deletes, moves, creates or writes on the disk passes
// ensure_inside_copy first, so no step can reach past the mirror, and the disk's serial is read
// again before each stretch of work on it, so a disk pulled out (or swapped for another that
// took its letter) stops the run instead of receiving half a copy.
#include "core/disk_backup/backup_engine.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>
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
// The longest name of a file or folder that Windows makes, in UTF-16 units.
constexpr std::size_t kMaxNameUnits = 255;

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

// A data file to copy, and whether a copy of it is in the mirror (then moved aside once the new
// one is written).
struct CopyJob {
  CopyEntry entry;
  bool replaces = false;
  bool repair = false;  // one of the files to copy again
};

// One top-level folder's plan, made before anything is copied.
struct TopFolderPlan {
  std::string name;       // as the data root spells it
  std::string copy_name;  // as the mirror spells it ("" when the mirror has no such folder yet)
  std::vector<CopyJob> to_copy;
  // Copy-side files whose data file is gone: moved aside before the copies.
  std::vector<CopyEntry> to_move_aside;
  std::vector<std::string> data_folders;
  std::vector<std::string> copy_folders;
  // Lower-cased data-side folders that could not be wholly listed, and cloud placeholders:
  // their mirror stays as it is.
  std::vector<std::string> unread;
  // Lower-cased mirror folders that could not be wholly listed: what they hold is not known, so
  // nothing is copied into them nor removed from them.
  std::vector<std::string> copy_unread;
  std::uint64_t copy_files = 0;  // files of the mirror's folder
};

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
  plan.copy_files = copy.files.size();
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
    plan.to_move_aside.push_back(entry);
  }
  plan.data_folders = std::move(data.folders);
  plan.copy_folders = std::move(copy.folders);
  return plan;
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

// The data folder and the mirror folder that one folder's files are copied between, each opened
// once without following links, by the first of its files copied, and closed once its last one
// is done. A data folder that cannot be opened so (a link on its way) is copied by path as
// before; a mirror folder that cannot be is not written.
struct HeldFolders {
  std::once_flag opened;
  std::unique_ptr<platform::FolderHandle> data;
  std::unique_ptr<platform::FolderHandle> mirror;
  std::optional<OsError> mirror_error;
  std::atomic<std::size_t> left{0};
};

// What the copy workers share: the folders, the copy root's components, the disk's serial, the
// totals and the failures, each behind its own lock.
struct CopyContext {
  std::vector<std::string> copy_root;
  std::string partial_folder;
  // The partial folder, held for the whole run; none when it could not be opened so, and the
  // copies then go by path.
  std::unique_ptr<platform::FolderHandle> partial;
  // Per folder of the files of the plan being copied, and each file's.
  std::vector<std::unique_ptr<HeldFolders>> folders;
  std::vector<std::size_t> folder_of;
  std::uint32_t serial = 0;
  std::atomic<std::uint64_t> partial_count{0};
  // Set once a file's temporary copy lies on another volume: the disk was swapped, and nothing
  // more is put on it.
  std::atomic<bool> disk_gone{false};
  // Per folder of the plan being copied.
  std::string data_folder;
  std::string copy_folder;
  std::string dated_folder;
  // Lower-cased relative folders (of the plan) that the guard refused.
  std::unordered_set<std::string> refused;
  std::mutex moves_lock;  // moves into the dated folder pick free names one at a time
  std::mutex totals_lock;
  std::uint64_t copied_files = 0;
  std::uint64_t copied_bytes = 0;
  std::uint64_t moved_to_deleted = 0;
  std::vector<std::string> repaired;  // data paths of the files to copy again that were copied
  std::mutex errors_lock;
  std::vector<std::string> errors;

  void add_error(std::string text) {
    std::lock_guard lock(errors_lock);
    errors.push_back(std::move(text));
  }
};

// Whether the guard refused the target's folder when the folders were made.
bool in_refused_folder(const CopyContext& context, std::string_view relative) {
  if (context.refused.empty()) return false;
  const std::size_t slash = relative.rfind('\\');
  return context.refused.contains(
      slash == std::string_view::npos ? std::string() : text::to_lower(relative.substr(0, slash)));
}

// ERROR_CANT_ACCESS_FILE: what a walk that follows no link answers for one on its way.
constexpr std::uint32_t kLinkOnTheWay = 1920;

// The parent of a relative path ("" for a file of the top folder) and its last name.
std::pair<std::string_view, std::string_view> split_relative(std::string_view relative) {
  const std::size_t slash = relative.rfind('\\');
  if (slash == std::string_view::npos) return {std::string_view(), relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

// Opens the held folders of a file's folder.
void open_held_folders(const CopyContext& context, HeldFolders& held, std::string_view parent) {
  platform::FileSystem& files = os().files();
  const auto in = [](const std::string& folder, std::string_view sub) {
    return sub.empty() ? folder : winpath::join(folder, sub);
  };
  auto mirror =
      files.open_folder_no_follow(in(context.copy_folder, parent), platform::MissingFolders::Fail);
  if (!mirror) {
    held.mirror_error = mirror.error();
    return;
  }
  held.mirror = std::move(*mirror);
  auto data =
      files.open_folder_no_follow(in(context.data_folder, parent), platform::MissingFolders::Fail);
  if (data) held.data = std::move(*data);
}

// The partial copy, written through held folders: the data file copied into `partial_name` of the
// partial folder with the listed last-write time, its size and volume as the copy's handle
// reports them, and the data file's size and time as the handle it was read through reports
// them once it was read.
Result<void, std::string> write_partial_held(CopyContext& context, HeldFolders& held,
                                             std::string_view name, const CopyEntry& entry,
                                             const std::string& partial_name) {
  auto report = held.data->copy_file_timed(name, *context.partial, partial_name, entry.modified);
  if (!report) return fail(os_text(report.error()));
  const platform::FileInformation& copy = report->copy;
  if (copy.size != entry.size) return fail(text_of(kCopiedPart, copy.size, entry.size));
  if (copy.volume_serial != context.serial) {
    context.disk_gone.store(true);
    return fail(std::string());
  }
  if (report->source.size != entry.size || report->source.modified != entry.modified) {
    return fail(std::string(kChangedWhileCopied));
  }
  return {};
}

// The same by paths.
Result<void, std::string> write_partial_by_path(CopyContext& context, const std::string& source,
                                                const CopyEntry& entry,
                                                const std::string& partial) {
  platform::FileSystem& files = os().files();
  if (auto r = files.copy_file(source, partial); !r) return fail(os_text(r.error()));
  // Set through the attributes alone, which a read-only copy allows.
  if (auto timed = files.set_times(partial, std::nullopt, std::nullopt, entry.modified); !timed) {
    return fail(os_text(timed.error()));
  }
  auto info = files.information(partial);
  if (!info) return fail(os_text(info.error()));
  if (info->size != entry.size) return fail(text_of(kCopiedPart, info->size, entry.size));
  if (info->volume_serial != context.serial) {
    context.disk_gone.store(true);
    return fail(std::string());
  }
  auto now = files.stat(source, platform::Follow::NoLinks);
  if (!now) return fail(os_text(now.error()));
  if (now->size != entry.size || now->modified != entry.modified) {
    return fail(std::string(kChangedWhileCopied));
  }
  return {};
}

// Copies one file: into a numbered file of the partial folder, given the last-write time the
// listing read (so that a file written during its copy still looks changed to the next run), its
// size checked against the listed one, its volume against the disk's serial, and the data file's
// size and time against the listing once more; then the old copy, if any, is moved aside (a
// failure skips the file, the old copy untouched) and the new one renamed into place, never over
// another file. The copy and the rename go through the folders held for the file's folder (the
// path is only for a data folder that cannot be held). A failure deletes the temporary file and
// adds "No se pudo copiar {}: {}" (or "No se pudo apartar {}: {}"); a success adds to the totals.
void backup_copy_file(CopyContext& context, const CopyJob& job, HeldFolders& held) {
  // The last file of a folder closes its held folders, whatever became of it.
  struct Done {
    HeldFolders& held;
    ~Done() {
      if (held.left.fetch_sub(1) == 1) {
        held.data.reset();
        held.mirror.reset();
      }
    }
  } done{held};
  if (context.disk_gone.load()) return;
  const CopyEntry& entry = job.entry;
  const std::string source = winpath::join(context.data_folder, entry.relative);
  const std::string target = winpath::join(context.copy_folder, entry.relative);
  if (in_refused_folder(context, entry.relative)) {
    context.add_error(text_of(kCannotCopy, source, text_of(kOutsideCopy, target)));
    return;
  }
  const auto [parent, name] = split_relative(entry.relative);
  if (context.partial)
    std::call_once(held.opened, [&] { open_held_folders(context, held, parent); });
  if (held.mirror_error) {
    // A link put on the way of the mirror's folder since it was made.
    const bool outside = held.mirror_error->code == kLinkOnTheWay;
    context.add_error(
        text_of(kCannotCopy, source,
                outside ? text_of(kOutsideCopy, target) : os_text(*held.mirror_error)));
    return;
  }
  const bool by_handles = context.partial && held.data && held.mirror;
  const std::string partial_name = fmt::format("{}{}", ++context.partial_count, kPartialSuffix);
  const std::string partial = winpath::join(context.partial_folder, partial_name);
  platform::FileSystem& files = os().files();
  auto written = by_handles ? write_partial_held(context, held, name, entry, partial_name)
                            : write_partial_by_path(context, source, entry, partial);
  if (!written) {
    (void)delete_mirror_file(partial);
    if (!context.disk_gone.load()) context.add_error(text_of(kCannotCopy, source, written.error()));
    return;
  }
  if (job.replaces) {
    Result<void, std::string> moved;
    {
      std::lock_guard lock(context.moves_lock);
      moved = move_to_deleted(context.copy_root, target,
                              winpath::join(context.dated_folder, entry.relative));
    }
    if (!moved) {
      (void)delete_mirror_file(partial);
      context.add_error(text_of(kCannotMoveAside, target, moved.error()));
      return;
    }
    std::lock_guard lock(context.totals_lock);
    ++context.moved_to_deleted;
  }
  auto placed = by_handles ? context.partial->rename(partial_name, *held.mirror, name)
                           : files.rename(partial, target);
  if (!placed) {
    (void)delete_mirror_file(partial);
    context.add_error(text_of(kCannotCopy, source, os_text(placed.error())));
    return;
  }
  std::lock_guard lock(context.totals_lock);
  ++context.copied_files;
  context.copied_bytes += entry.size;
  if (job.repair) context.repaired.push_back(source);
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
  const std::string partial_folder = winpath::join(deleted_folder, kPartialFolderName);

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

  // Temporary files of an interrupted run.
  if (!disk_still_there(disk)) return fail(gone);
  if (ensure_inside_copy(root_components, deleted_folder)) (void)remove_mirror_tree(partial_folder);
  if (auto refusal = create_mirror_folder(root_components, partial_folder)) return fail(*refusal);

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
  context.partial_folder = partial_folder;
  if (auto held = files.open_folder_no_follow(partial_folder, platform::MissingFolders::Fail)) {
    context.partial = std::move(*held);
  }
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
