// The walk's pool and its per-folder jobs. Everything about a file comes from its directory
// entry; the only per-file system call is the link count of album and component store entries.
#include "core/analyzer/walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/win_path.h"
#include "core/paths/guard.h"
#include "core/thread_priority.h"
#include "platform/platform.h"
#include "platform/threads.h"

namespace quib::analyzer {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr double kSecondsPerDay = 86'400.0;
// Messages a job hands to the channel at once.
constexpr std::size_t kSendChunk = 256;

// Whole seconds since 1970, nothing before 1970.
std::optional<std::uint64_t> unix_seconds(platform::FileTime time) {
  const std::int64_t ticks = time.time_since_epoch().count();
  if (ticks < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ticks / kTicksPerSecond);
}

// Days from the last write to the reference time; 0 for a time after it.
double age_in_days(platform::FileTime modified, platform::FileTime reference) {
  if (modified > reference) return 0.0;
  const std::int64_t ticks = (reference - modified).count();
  const double seconds = static_cast<double>(ticks / kTicksPerSecond) +
                         static_cast<double>(ticks % kTicksPerSecond) * 100.0 / 1e9;
  return seconds / kSecondsPerDay;
}

// The text that classification compares with the PC's folders: the path without the prefix
// \\?\ that a name ending in a dot or a space puts before it.
std::string_view classified_text(std::string_view path) {
  if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
  return path;
}

WalkedFile walked_file(const WalkContext& context, FolderClass kind, std::uint32_t root_index,
                       std::string path, const platform::FileStat& stat) {
  WalkedFile file;
  const FileClass cls =
      classify_file(*context.classify, kind, path, age_in_days(stat.modified, context.reference));
  file.category = cls.category;
  file.bucket = cls.bucket;
  file.in_cloud = (stat.attributes & platform::attr::kCloudOnly) != 0;
  file.size = stat.size;
  file.counted_bytes = file.in_cloud ? 0 : file.size;
  if (file.counted_bytes != 0 &&
      (kind.kind == FolderKind::Albums || kind.kind == FolderKind::ComponentStore)) {
    // A second name of a file counted at its first place adds nothing.
    auto info = paths::file_information(path);
    if (info && info->link_count >= 2) file.counted_bytes = 0;
  }
  file.modified = unix_seconds(stat.modified);
  file.accessed = unix_seconds(stat.accessed);
  if (file.category != FileCategory::PapeleraQuib) file.key = walked_path_key(path);
  file.path = std::move(path);
  file.root_index = root_index;
  return file;
}

// A fixed set of workers sharing one stack of jobs; waits until every job, including those
// that jobs spawned, has ended.
class WalkPool {
 public:
  using Job = std::function<void()>;

  ~WalkPool() { shut_down(); }

  // Starts the workers; the system's text when one cannot be made.
  std::optional<std::string> start(unsigned workers) {
    try {
      for (unsigned i = 0; i < workers; ++i) {
        threads_.emplace_back([this, i] { work(i); });
      }
    } catch (const std::system_error& e) {
      shut_down();
      return e.code().message();
    }
    return std::nullopt;
  }

  void spawn(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      ++outstanding_;
    }
    ready_.notify_one();
  }

  // Waits until no job is left; true when a job failed.
  bool wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return outstanding_ == 0; });
    return failed_;
  }

 private:
  void work(unsigned index) {
    // Lowered before the name is given, so that a worker seen by its name already runs below
    // normal.
    maintenance::lower_thread_priority();
    platform::name_current_thread(fmt::format("quib-analisis-{}", index));
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      // The newest job first: the walk goes deep before wide, which keeps the stack short.
      Job job = std::move(jobs_.back());
      jobs_.pop_back();
      lock.unlock();
      bool failed = false;
      try {
        job();
      } catch (...) {
        failed = true;
      }
      job = nullptr;
      lock.lock();
      failed_ = failed_ || failed;
      if (--outstanding_ == 0) idle_.notify_all();
    }
  }

  void shut_down() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    threads_.clear();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  std::vector<Job> jobs_;
  std::size_t outstanding_ = 0;
  bool failed_ = false;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace

unsigned analysis_worker_count(unsigned processors) {
  const unsigned n = processors == 0 ? 4 : processors;
  return std::min(16u, std::max(4u, 2 * std::min(n, 16u)));
}

void walk_directory_job(const std::string& folder, FolderClass kind, std::uint32_t root_index,
                        const WalkContext& context) {
  if (context.cancel->load()) return;
  auto listing = os().files().list_entries(folder);
  if (!listing) {
    (void)context.sender->send(WalkUnreadable{folder});
    return;
  }
  if (!context.sender->send(WalkFolder{folder, kind})) return;
  // The files go to the writer in chunks, one lock of the channel for many of them.
  std::vector<WalkMessage> messages;
  messages.reserve(kSendChunk);
  for (const platform::DirEntry& entry : listing->entries) {
    // Junctions and symbolic links are never followed and never counted; other reparse points
    // (cloud placeholders) are ordinary entries.
    if (entry.stat.is_name_surrogate()) continue;
    // A name that Win32 reading would change ("apache." beside "apache") is reached by itself
    // only through a \\?\ path: the plain text would list, and index, its sibling instead.
    std::string path = winpath::join_as_named(folder, entry.name);
    if (entry.stat.is_directory()) {
      const FolderClass child = classify_folder(*context.classify, classified_text(path), kind);
      context.spawn(std::move(path), child, root_index);
      continue;
    }
    messages.emplace_back(walked_file(context, kind, root_index, std::move(path), entry.stat));
    if (messages.size() == kSendChunk && !context.sender->send_all(messages)) return;
  }
  if (listing->stopped) messages.emplace_back(WalkCutShort{folder});
  (void)context.sender->send_all(messages);
}

std::optional<std::string> build_analysis_pool(std::span<const AnalysisRoot> roots,
                                               const ClassifyContext& classify,
                                               const std::atomic<bool>& cancel, unsigned workers,
                                               WalkSender sender) {
  // The context outlives the pool, whose workers may still be inside a job while the pool ends.
  WalkContext context;
  WalkPool pool;
  if (auto failure = pool.start(workers)) {
    sender.drop();
    return fmt::format(fmt::runtime(kPoolFailed), *failure);
  }
  context.sender = &sender;
  context.classify = &classify;
  context.cancel = &cancel;
  context.reference = std::chrono::time_point_cast<platform::FileDuration>(os().clock().now());
  context.spawn = [&pool, &context](std::string folder, FolderClass kind,
                                    std::uint32_t root_index) {
    pool.spawn([&context, folder = std::move(folder), kind, root_index] {
      walk_directory_job(folder, kind, root_index, context);
    });
  };
  for (std::uint32_t i = 0; i < roots.size(); ++i) context.spawn(roots[i].path, FolderClass{}, i);
  const bool failed = pool.wait_idle();
  sender.drop();
  if (failed) return std::string(kWalkJobFailed);
  return std::nullopt;
}

}  // namespace quib::analyzer
