// Files held open, read from the kernel's lock table.
#include "platform/emulated/held_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace quib::platform::emulated {

HeldFiles HeldFiles::read() {
  HeldFiles held;
  std::ifstream table("/proc/locks");
  if (!table) {
    held.probe_ = true;
    return held;
  }
  std::string line;
  while (std::getline(table, line)) {
    // "12: OFDLCK ADVISORY READ -1 fe:00:10952915 0 EOF"; waiting requests carry "->".
    std::istringstream fields(line);
    std::string id;
    std::string kind;
    std::string mode;
    std::string access;
    std::string pid;
    std::string file;
    fields >> id >> kind;
    if (kind == "->") continue;
    fields >> mode >> access >> pid >> file;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) {
      continue;
    }
    std::pair<dev_t, ino_t> key{makedev(major_number, minor_number), static_cast<ino_t>(inode)};
    held.any_.insert(key);
    if (access == "WRITE") held.writers_.insert(key);
  }
  return held;
}

bool HeldFiles::holds(const std::filesystem::path& host, const struct stat& st) const {
  if (probe_) return probe(host, F_WRLCK);
  return any_.contains({st.st_dev, st.st_ino});
}

bool HeldFiles::holds_exclusively(const std::filesystem::path& host, const struct stat& st) const {
  if (probe_) return probe(host, F_RDLCK);
  return writers_.contains({st.st_dev, st.st_ino});
}

bool HeldFiles::may_hold_on(dev_t device) const {
  if (probe_) return true;
  return std::any_of(any_.begin(), any_.end(),
                     [device](const auto& key) { return key.first == device; });
}

// Whether a lock of `type` would conflict with one that someone holds.
bool HeldFiles::probe(const std::filesystem::path& host, short type) {
  int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  bool conflict = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return conflict;
}

// Whether any file below the folder (links not followed) is held.
bool held_below(const std::filesystem::path& folder, const HeldFiles& held) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (!found) {
    dirent* d = ::readdir(listing);
    if (d == nullptr) break;
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      found = held_below(folder / d->d_name, held);
    } else if (S_ISREG(st.st_mode)) {
      found = held.holds(folder / d->d_name, st);
    }
  }
  ::closedir(listing);
  return found;
}

bool item_held(const std::filesystem::path& host, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return false;
  HeldFiles files = HeldFiles::read();
  if (!S_ISDIR(st.st_mode)) return files.holds(host, st);
  // Without a lock on the folder's own host device nothing below it is held: no walk.
  if (!files.may_hold_on(st.st_dev)) return false;
  return held_below(host, files);
}

}  // namespace quib::platform::emulated
