// The four values that outlive a single command (the start-up connection, the analysis flags,
// the database path and the organizer's handle) and the registry that keeps them by type.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tl/expected.hpp>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/database.h"

namespace quib::platform {
class FolderWatch;
}

namespace quib::commands {

class WakeChannel;

inline constexpr std::string_view kDatabaseUnavailable = "La base de datos no está disponible.";

// `db`: the connection of the start-up check behind a lock that remembers a holder that failed
// while holding it; from then on every use answers kDatabaseUnavailable.
class StartupDb {
 public:
  explicit StartupDb(db::Database db) : db_(std::move(db)) {}

  // Runs `use` on the connection under the lock. A use that throws marks the lock as failed and
  // gives kDatabaseUnavailable, as does any use after that.
  template <class T>
  tl::expected<T, std::string> with(
      const std::function<tl::expected<T, std::string>(db::Database&)>& use) {
    std::lock_guard lock(mutex_);
    if (failed_) return tl::make_unexpected(std::string(kDatabaseUnavailable));
    try {
      return use(db_);
    } catch (...) {
      failed_ = true;
      return tl::make_unexpected(std::string(kDatabaseUnavailable));
    }
  }
  // Records that a holder failed (what an escaping exception does).
  void mark_failed() {
    std::lock_guard lock(mutex_);
    failed_ = true;
  }

 private:
  std::mutex mutex_;
  bool failed_ = false;
  db::Database db_;
};

// `control`: the running and cancel flags of an analysis, shared with the analysis thread, and
// that thread. The thread emits through the application's event sink, so it never outlives the
// application: the application's end sets `cancel` and joins it (stop_and_join) before its
// runtime and sink go, and a new start joins the previous, finished thread first.
struct AnalysisControl {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  std::mutex thread_mutex;
  std::jthread thread;  // the latest run's analysis thread, guarded by thread_mutex

  // Sets `cancel` and waits for the analysis thread to end.
  void stop_and_join() {
    cancel->store(true);
    std::lock_guard lock(thread_mutex);
    if (thread.joinable()) thread.join();
  }
};

// `paths`: the database path from which every command body opens its own connection.
struct AppPaths {
  std::string db_path;
};

// `watcher`: the organizer's handle: the channel that wakes the organizer thread, the watcher over
// the input folders and the threads of re-sorting passes (stopped and joined when it goes).
class OrganizerHandle {
 public:
  explicit OrganizerHandle(std::shared_ptr<WakeChannel> channel);
  ~OrganizerHandle();
  OrganizerHandle(const OrganizerHandle&) = delete;
  OrganizerHandle& operator=(const OrganizerHandle&) = delete;

  WakeChannel& channel() { return *channel_; }
  // Replaces the watcher by one over the current input folders of every active Target; the
  // failures go to standard error and a failed creation keeps the old watcher.
  void rewatch_input_folders(const std::string& db_path);
  // One organize pass of the real folders (origin manual) on a thread of its own, its outcome
  // dropped.
  void reorganize_real_folders(const std::string& db_path);

 private:
  std::shared_ptr<WakeChannel> channel_;
  std::mutex watcher_mutex_;
  std::unique_ptr<platform::FolderWatch> watcher_;
  struct ResortThread {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex threads_mutex_;
  std::vector<ResortThread> threads_;
};

// The registered states, by type. Each is registered once during set-up, before any command
// is dispatched, and never replaced.
class States {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    values_.emplace(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace quib::commands
