// The emulated PC's registry of open database files: each host file that a connection of this
// process has open carries an OFD read lock on its first byte, which the emulated file system's
// "held open" check sees from any other open file description (another process, or a rename in
// this one), just as Windows refuses to move a file that SQLite holds open.
//
// The lock lies far from the byte ranges that SQLite locks (near 1 GiB), and a read lock never
// conflicts with SQLite's own read locks, so SQLite's locking is not disturbed. One descriptor is
// kept per file and per process and is closed only when the last hold goes: closing any
// descriptor of a file drops every POSIX lock that the process holds on it, SQLite's included,
// so descriptors are never opened and closed again while connections may hold locks.
#include "platform/db_file_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quib::platform {
namespace {

using FileKey = std::pair<dev_t, ino_t>;

struct Entry {
  std::vector<int> fds;  // usually one; more only when a file was replaced under its name
  int count = 0;
};

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<FileKey, Entry>& registry() {
  static std::map<FileKey, Entry> entries;
  return entries;
}

class EmulatedHold final : public DatabaseFileHold {
 public:
  explicit EmulatedHold(FileKey key) : key_(key) {}
  ~EmulatedHold() override {
    std::lock_guard lock(registry_mutex());
    auto it = registry().find(key_);
    if (it == registry().end()) return;
    if (--it->second.count > 0) return;
    for (int fd : it->second.fds) ::close(fd);
    registry().erase(it);
  }
  EmulatedHold(const EmulatedHold&) = delete;
  EmulatedHold& operator=(const EmulatedHold&) = delete;

 private:
  FileKey key_;
};

}  // namespace

std::unique_ptr<DatabaseFileHold> hold_database_file(std::string_view host_path) {
  std::string path(host_path);
  std::lock_guard lock(registry_mutex());
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // Already held by this process: share the registration without touching a descriptor.
    auto it = registry().find(FileKey{st.st_dev, st.st_ino});
    if (it != registry().end()) {
      ++it->second.count;
      return std::make_unique<EmulatedHold>(it->first);
    }
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0) {
    // No other descriptor of this file is registered, so closing it drops no lock we rely on.
    ::close(fd);
    return nullptr;
  }
  FileKey key{st.st_dev, st.st_ino};
  Entry& entry = registry()[key];
  if (entry.fds.empty()) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    // A failure (a file held for writing by another program) leaves the file unregistered;
    // the connection works all the same.
    (void)::fcntl(fd, F_OFD_SETLK, &fl);
  }
  // The descriptor is kept even when the file was registered meanwhile under another name:
  // closing it now could drop locks that SQLite holds on the same file.
  entry.fds.push_back(fd);
  ++entry.count;
  return std::make_unique<EmulatedHold>(key);
}

}  // namespace quib::platform
