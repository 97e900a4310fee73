// The emulated PC's watch over the host: one inotify instance for pc.json and for the folders
// whose names are cached for lookups without case.
#include "platform/emulated/host_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/emulated/host_fs.h"
#include "platform/emulated/paths.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

// At most this many folders are watched, and this many names kept over all of them; the least
// recently used folder goes first. A folder with more names is read from the disk every time.
constexpr std::size_t kMaxFolders = 64;
constexpr std::size_t kMaxNames = std::size_t{1} << 18;
// At most this many folders asked about are remembered, the oldest forgotten first.
constexpr std::size_t kMaxAsked = 4096;
// A folder that renames took this many names away from is read again (a folder that files pass
// through on their way elsewhere would otherwise keep every name it ever had).
constexpr std::size_t kMaxMovedAway = 1024;

constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kConfigEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether another spelling of the name could exist: only letters have cases. No character
// outside ASCII lower-cases to an ASCII character that is not a letter, so a name made of ASCII
// digits, punctuation and spaces (such as a numbered folder) is spelt one way only.
bool has_letters(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
  });
}

// One clock for every thread: each call's beginning and each reading of a queue take a tick of
// it, so that a call can tell a reading that began after it did.
std::atomic<std::uint64_t> ticks{0};

// The platform call under way on this thread, and whether it read the queue of its watch.
struct CurrentOperation {
  const HostWatch* watch = nullptr;
  bool drained = false;
  std::uint64_t number = 0;
  std::uint64_t began = 0;
};
thread_local CurrentOperation current_operation;
thread_local std::uint64_t operations_begun = 0;

bool same_folder(int fd, const struct stat& expected) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == expected.st_dev && st.st_ino == expected.st_ino;
}

}  // namespace

HostWatch::HostWatch(const std::filesystem::path& pc_dir) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  int dir = ::open(pc_dir.c_str(), kFolderFlags);
  if (dir < 0) return;
  if (host_file_system(dir).reports_every_change)
    config_wd_ = ::inotify_add_watch(fd_, pc_dir.c_str(), kConfigEvents);
  if (config_wd_ >= 0) config_version_ = 1;
  ::close(dir);
}

HostWatch::~HostWatch() {
  if (fd_ >= 0) ::close(fd_);
}

HostWatch::Operation::Operation(HostWatch& watch) {
  if (current_operation.watch != nullptr) return;
  current_operation = CurrentOperation{&watch, false, ++operations_begun, ticks.fetch_add(1) + 1};
  outermost_ = true;
}

HostWatch::Operation::~Operation() {
  if (outermost_) current_operation = CurrentOperation{};
}

std::uint64_t HostWatch::operation_number() const {
  return current_operation.watch == this ? current_operation.number : 0;
}

std::optional<std::uint64_t> HostWatch::config_version() {
  // The version is written before the reading that wrote it is marked finished.
  if (!covered()) {
    std::lock_guard lock(mutex_);
    drain_for_question();
  }
  const std::uint64_t version = config_version_.load();
  if (version == 0) return std::nullopt;
  return version;
}

std::uint64_t HostWatch::listings() {
  std::lock_guard lock(mutex_);
  return listings_;
}

std::uint64_t HostWatch::drains() {
  std::lock_guard lock(mutex_);
  return drains_;
}

bool HostWatch::covered() const {
  CurrentOperation& operation = current_operation;
  if (operation.watch != this) return false;
  if (operation.drained) return true;
  // A reading that began after this call did saw every change finished before the call began;
  // calls on other threads share it once it is over.
  if (last_drain_done_.load() > operation.began) {
    operation.drained = true;
    return true;
  }
  return false;
}

void HostWatch::drain_for_question() {
  CurrentOperation& operation = current_operation;
  if (covered()) return;
  // Under the lock no reading is under way: the latest one that began is over.
  if (operation.watch == this && last_drain_began_ > operation.began) {
    operation.drained = true;
    return;
  }
  drain();
  if (operation.watch == this) operation.drained = true;
}

void HostWatch::drain() {
  if (fd_ < 0) return;
  last_drain_began_ = ticks.fetch_add(1) + 1;
  drains_ += 1;
  struct Done {
    HostWatch& watch;
    ~Done() { watch.last_drain_done_ = watch.last_drain_began_; }
  } done{*this};
  alignas(struct inotify_event) char buffer[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      // The instance no longer works: nothing can be trusted from it any more.
      forget_all();
      config_version_ = 0;
      config_wd_ = -1;
      ::close(fd_);
      fd_ = -1;
      return;
    }
    if (n <= 0) return;
    // A read takes every queued event that fits: one that left room for the longest event
    // emptied the queue, and asking again would only answer that nothing is left.
    const bool emptied =
        static_cast<std::size_t>(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buffer;
    for (char* at = buffer; at < buffer + n;) {
      auto* event = reinterpret_cast<struct inotify_event*>(at);
      at += sizeof(struct inotify_event) + event->len;
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: every folder is read again and pc.json looked at again.
        forget_all();
        if (config_wd_ >= 0) config_version_ += 1;
        continue;
      }
      if (event->wd == config_wd_) {
        if ((event->mask & IN_IGNORED) != 0) {
          config_wd_ = -1;
          config_version_ = 0;
        } else if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0 ||
                   (event->len > 0 && std::strcmp(event->name, "pc.json") == 0)) {
          config_version_ += 1;
        }
        continue;
      }
      auto owner = by_wd_.find(event->wd);
      if (owner == by_wd_.end()) continue;
      auto folder = folders_.find(owner->second);
      if ((event->mask & IN_IGNORED) != 0) {
        // The watch is gone (the folder was removed): so is what it kept.
        by_wd_.erase(owner);
        folder->second.wd = -1;
        forget(folder);
        continue;
      }
      if ((event->mask & (IN_DELETE_SELF | IN_UNMOUNT)) != 0) {
        forget(folder);
        continue;
      }
      Folder& kept = folder->second;
      if (!kept.complete || event->len == 0) continue;
      const std::string name(event->name);
      const std::string lowered = lower_name(name);
      if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        if (kept.names.add(lowered, name)) total_names_ += 1;
        kept.moved_away.remove(lowered, name);
        if (kept.names.count > kMaxNames) forget(folder);
      } else if ((event->mask & IN_DELETE) != 0) {
        if (kept.names.remove(lowered, name)) total_names_ -= 1;
        kept.moved_away.remove(lowered, name);
      } else if ((event->mask & IN_MOVED_FROM) != 0) {
        // Gone, unless the rename was half of an exchange: a question about it reads again.
        if (kept.names.remove(lowered, name)) total_names_ -= 1;
        kept.moved_away.add(lowered, name);
        if (kept.moved_away.count > kMaxMovedAway) {
          total_names_ -= kept.names.count;
          kept.clear();
        }
      }
    }
    if (emptied) return;
  }
}

void HostWatch::forget_all() {
  while (!folders_.empty()) forget(folders_.begin());
}

void HostWatch::forget(std::map<Key, Folder>::iterator folder) {
  if (folder->second.wd >= 0) {
    by_wd_.erase(folder->second.wd);
    if (fd_ >= 0) ::inotify_rm_watch(fd_, folder->second.wd);
  }
  total_names_ -= folder->second.names.count;
  recent_.erase(folder->second.recent);
  folders_.erase(folder);
}

bool HostWatch::Spellings::add(const std::string& lowered, const std::string& name) {
  auto& spellings = by_lowered[lowered];
  auto at = std::lower_bound(spellings.begin(), spellings.end(), name);
  if (at != spellings.end() && *at == name) return false;
  spellings.insert(at, name);
  count += 1;
  return true;
}

bool HostWatch::Spellings::remove(const std::string& lowered, const std::string& name) {
  auto entry = by_lowered.find(lowered);
  if (entry == by_lowered.end()) return false;
  auto& spellings = entry->second;
  auto at = std::lower_bound(spellings.begin(), spellings.end(), name);
  if (at == spellings.end() || *at != name) return false;
  spellings.erase(at);
  if (spellings.empty()) by_lowered.erase(entry);
  count -= 1;
  return true;
}

void HostWatch::Spellings::clear() {
  by_lowered.clear();
  count = 0;
}

std::optional<std::string> HostWatch::Spellings::first_of(const std::string& lowered) const {
  auto entry = by_lowered.find(lowered);
  if (entry == by_lowered.end()) return std::nullopt;
  return entry->second.front();
}

void HostWatch::Folder::clear() {
  names.clear();
  moved_away.clear();
  complete = false;
}

OsResult<void> HostWatch::read_folder(int fd, Folder& folder) {
  // The descriptor was opened for this reading alone, so it is read as it stands: no second
  // descriptor and no stream over it.
  alignas(struct dirent64) char buffer[32 * 1024];
  listings_ += 1;
  total_names_ -= folder.names.count;
  folder.clear();
  for (;;) {
    ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      total_names_ += folder.names.count;
      return fail(errno_error(err));
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += d->d_reclen;
      std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      std::string stored(name);
      folder.names.add(lower_name(stored), stored);
    }
  }
  total_names_ += folder.names.count;
  folder.complete = true;
  return {};
}

bool HostWatch::asked_before(const Key& key) {
  if (asked_.contains(key)) return true;
  // The queue holds each remembered folder once, so the oldest leaves both.
  if (asked_order_.size() >= kMaxAsked) {
    asked_.erase(asked_order_.front());
    asked_order_.pop_front();
  }
  asked_.insert(key);
  asked_order_.push_back(key);
  return false;
}

bool HostWatch::reports_every_change(int fd, dev_t device) {
  // One device is one file system, so its type is asked once.
  auto known = reports_by_device_.find(device);
  if (known != reports_by_device_.end()) return known->second;
  const bool reports = host_file_system(fd).reports_every_change;
  reports_by_device_.emplace(device, reports);
  return reports;
}

void HostWatch::make_room() {
  while (!recent_.empty() && (folders_.size() > kMaxFolders || total_names_ > kMaxNames)) {
    forget(folders_.find(recent_.back()));
  }
}

OsResult<std::optional<std::string>> HostWatch::find_without_case(const std::filesystem::path& dir,
                                                                  const struct stat& dir_st,
                                                                  const std::string& name) {
  return find_in(AT_FDCWD, dir.c_str(), dir_st, name);
}

OsResult<std::optional<std::string>> HostWatch::find_without_case_at(int dir_fd,
                                                                     const struct stat& dir_st,
                                                                     const std::string& name) {
  return find_in(dir_fd, ".", dir_st, name);
}

OsResult<std::optional<std::string>> HostWatch::find_in(int at, const char* path,
                                                        const struct stat& dir_st,
                                                        const std::string& name) {
  if (!has_letters(name)) return std::optional<std::string>();
  const std::string lowered = lower_name(name);

  std::lock_guard lock(mutex_);
  drain_for_question();
  const Key key{dir_st.st_dev, dir_st.st_ino};
  auto cached = folders_.find(key);
  if (cached != folders_.end() && cached->second.complete &&
      !cached->second.moved_away.first_of(lowered)) {
    recent_.splice(recent_.begin(), recent_, cached->second.recent);
    return cached->second.names.first_of(lowered);
  }

  int fd = ::openat(at, path, kFolderFlags);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
    return fail(errno_error(err));
  }
  // Only a folder asked about before, the one that the caller looked at, is kept, and only where
  // every change is seen. The watch goes on before the folder is read, so that no change after
  // the reading is missed.
  bool keep = fd_ >= 0 && (cached != folders_.end() || asked_before(key)) &&
              same_folder(fd, dir_st) && reports_every_change(fd, dir_st.st_dev);
  if (keep && cached == folders_.end()) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int wd = ::inotify_add_watch(fd_, self.c_str(), kFolderEvents);
    if (wd >= 0) {
      recent_.push_front(key);
      Folder folder;
      folder.wd = wd;
      folder.recent = recent_.begin();
      cached = folders_.emplace(key, std::move(folder)).first;
      by_wd_[wd] = key;
    } else {
      keep = false;
    }
  }
  if (!keep) {
    Folder once;
    auto read = read_folder(fd, once);
    total_names_ -= once.names.count;
    ::close(fd);
    if (!read) return fail(read.error());
    return once.names.first_of(lowered);
  }
  auto read = read_folder(fd, cached->second);
  ::close(fd);
  if (!read) {
    forget(cached);
    return fail(read.error());
  }
  recent_.splice(recent_.begin(), recent_, cached->second.recent);
  auto found = cached->second.names.first_of(lowered);
  if (cached->second.names.count > kMaxNames) forget(cached);
  make_room();
  return found;
}

}  // namespace quib::platform::emulated
