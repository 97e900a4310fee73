// Internal to the emulated backend: what changes on the host under the PC, seen through one
// inotify instance, so that lookups need not ask the disk again and again: the names of the
// folders that lookups without case searched, and whether pc.json changed.
//
// The kernel queues an inotify event before the call that made the change returns, whichever
// process made it (quib-pc, the elevated child, a helper, a person on the host), so draining the
// queue before answering from the cache sees every change that finished before the question.
// Change times cannot serve here: two changes within one tick of the file system's clock leave
// the same time. Where inotify is missing, or the file system may not report changes made
// elsewhere (network and user-space file systems), nothing is cached and every question goes to
// the disk.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quib::platform::emulated {

class HostWatch {
 public:
  // Watches pc.json in `pc_dir`.
  explicit HostWatch(const std::filesystem::path& pc_dir);
  // Watches nothing: every question goes to the disk (for seeding a PC that is not open).
  HostWatch() = default;
  ~HostWatch();
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;

  // A number that grows whenever pc.json is written, replaced or removed (from 1); nothing when
  // pc.json is not watched. A description read after this answered a number holds every change
  // that the number stands for. Within an operation that a finished reading of the queue
  // covers, it is answered without the lock.
  std::optional<std::uint64_t> config_version();

  // The name in the host folder `dir` (whose lstat is `dir_st`) that equals `name` without case
  // (full Unicode lower-casing of both), the first of them in byte order; nothing when none
  // does, or when `dir` is gone. A name without letters has no other spelling, so the answer is
  // nothing without looking. A folder asked about a second time is read once more and then kept
  // up to date from the events; the first time it is only read (many folders, such as one just
  // made for an item moved into it, are asked about once, and a watch costs more than a reading).
  OsResult<std::optional<std::string>> find_without_case(const std::filesystem::path& dir,
                                                         const struct stat& dir_st,
                                                         const std::string& name);
  // The same for a folder held open as `dir_fd` (which stays open).
  OsResult<std::optional<std::string>> find_without_case_at(int dir_fd, const struct stat& dir_st,
                                                            const std::string& name);

  // How many times a folder was read from the disk; for tests of the cache.
  std::uint64_t listings();
  // How many times the queue was read; for tests of the cache.
  std::uint64_t drains();

  // One platform call on the calling thread. Within it the queue is read once, at its first
  // question: a call looks all its paths up before it changes anything, so that reading sees
  // every change finished before the call began, which is all its later questions need. Scopes
  // nest; the outermost one ends the call.
  class Operation {
   public:
    explicit Operation(HostWatch& watch);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

   private:
    bool outermost_ = false;
  };

  // The number of the platform call under way on the calling thread with this watch (numbers
  // are never reused on a thread), or 0 outside any. What a call read once may be kept for the
  // rest of it under this number.
  std::uint64_t operation_number() const;

 private:
  using Key = std::pair<dev_t, ino_t>;
  // find_without_case with the folder opened as openat(at, path) when it must be read.
  OsResult<std::optional<std::string>> find_in(int at, const char* path, const struct stat& dir_st,
                                               const std::string& name);
  // Spellings grouped by their lower-cased form, each group in byte order.
  struct Spellings {
    std::unordered_map<std::string, std::vector<std::string>> by_lowered;
    std::size_t count = 0;

    // Adding or removing a spelling (`lowered` is its lower-cased form): whether it changed
    // anything.
    bool add(const std::string& lowered, const std::string& name);
    bool remove(const std::string& lowered, const std::string& name);
    void clear();
    // The first spelling of a lower-cased name.
    std::optional<std::string> first_of(const std::string& lowered) const;
  };
  struct Folder {
    int wd = -1;
    bool complete = false;  // false: the names must be read again before use
    Spellings names;
    // The names a rename took away since the reading. An exchange of two names gives the same
    // events as two renames, one replacing the other, so such a name may still be there: a
    // question about one of them reads the folder again.
    Spellings moved_away;
    std::list<Key>::iterator recent;

    void clear();
  };

  // Whether a finished reading of the queue covers the current operation of this thread: its
  // own, or one that began after the operation did.
  bool covered() const;
  // Reads the queue, unless a reading covers the current operation of this thread.
  void drain_for_question();
  void drain();
  void forget_all();
  void forget(std::map<Key, Folder>::iterator folder);
  // Reads the folder, whose descriptor is `fd`, into `folder`.
  OsResult<void> read_folder(int fd, Folder& folder);
  // Whether the folder was asked about before; remembers it when it was not.
  bool asked_before(const Key& key);
  // Whether the file system of the folder `fd` on `device` reports every change to inotify.
  bool reports_every_change(int fd, dev_t device);
  // Forgets the least recently used folders until the limits hold.
  void make_room();

  std::mutex mutex_;
  int fd_ = -1;
  int config_wd_ = -1;
  std::atomic<std::uint64_t> config_version_{0};  // 0: pc.json is not watched
  std::map<Key, Folder> folders_;
  std::unordered_map<int, Key> by_wd_;
  std::list<Key> recent_;  // most recently used first
  std::unordered_map<dev_t, bool> reports_by_device_;
  // Folders asked about, each once in the queue, oldest first.
  std::set<Key> asked_;
  std::deque<Key> asked_order_;
  std::size_t total_names_ = 0;
  std::uint64_t listings_ = 0;
  std::uint64_t drains_ = 0;
  // The tick at which the latest reading of the queue began, and at which the latest finished
  // one did.
  std::uint64_t last_drain_began_ = 0;
  std::atomic<std::uint64_t> last_drain_done_{0};
};

}  // namespace quib::platform::emulated
