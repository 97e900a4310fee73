// Internal to the mirror copy engine (backup_engine.cpp, backup_copying.cpp,
// backup_mirror_folders.cpp): the plan of a top-level folder, the copy workers and what they
// share, and the steps on the mirror's folders.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/disk_backup/backup_engine.h"
#include "platform/platform.h"

namespace quib::disk_backup {

template <class... Args>
std::string text_of(std::string_view format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

inline std::string os_text(const OsError& error) { return error.text(); }

// Whether `relative` lies in (or is) one of the lower-cased relative folders `unread_lower`.
bool under_any(std::string_view relative, const std::vector<std::string>& unread_lower);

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
  // Temporary files an interrupted run left in the mirror's folder: deleted before the copies.
  std::vector<std::string> leftovers;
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
  // "~<run>-": what every temporary name of the run starts with.
  std::string partial_stem;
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

// The parent of a relative path ("" for a file of the top folder) and its last name.
std::pair<std::string_view, std::string_view> split_relative(std::string_view relative);

// Whether a file's name is a temporary one of some run: "~", eight lower-case hexadecimal
// digits, "-", a count, ".quib-parcial", exactly.
bool is_partial_name(std::string_view name);

// "~<run>-" for a run, its eight digits drawn from the random source.
OsResult<std::string> draw_partial_stem();

// Copies one file: under a temporary name in its own mirror folder, given the last-write time the
// listing read (so that a file written during its copy still looks changed to the next run), its
// size checked against the listed one, its volume against the disk's serial, and the data file's
// size and time against the listing once more; then the old copy, if any, is moved aside (a
// failure skips the file, the old copy untouched) and the new one renamed into place, never over
// another file. The copy and the rename go through the folders held for the file's folder (the
// path is only for a data folder that cannot be held). A failure deletes the temporary file and
// adds "No se pudo copiar {}: {}" (or "No se pudo apartar {}: {}"); a success adds to the totals.
void backup_copy_file(CopyContext& context, const CopyJob& job, HeldFolders& held);

// Gives the mirror's folders of a plan the data's spelling where they differ only by case.
void respell_mirror_folders(std::span<const std::string> copy_root, const std::string& copy_folder,
                            const TopFolderPlan& plan);
// Creates a folder of the mirror with its parents once the guard accepts it; the guard's
// refusal is returned.
std::optional<std::string> create_mirror_folder(std::span<const std::string> copy_root,
                                                const std::string& path);
// Removes the mirror's folders that the data side no longer has, when they are empty.
void remove_vanished_folders(std::span<const std::string> copy_root, const std::string& copy_folder,
                             const TopFolderPlan& plan);
// Deletes a file of the mirror, read-only or not.
OsResult<void> delete_mirror_file(const std::string& path);
// Removes a tree of the mirror, read-only items and all.
OsResult<void> remove_mirror_tree(const std::string& path);

}  // namespace quib::disk_backup
