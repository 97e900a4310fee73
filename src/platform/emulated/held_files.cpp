// Files held open, read from the kernel's lock table.
#include "platform/emulated/held_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "platform/emulated/host_fs.h"

namespace quib::platform::emulated {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kMaxTable = std::size_t{64} << 20;
constexpr std::string_view kSharedMemorySuffix = "-shm";

// The fields of a lock table line "12: OFDLCK ADVISORY READ -1 fe:00:10952915 0 EOF" up to the
// file's identity; waiting requests ("12: -> POSIX …") give nothing.
struct LockLine {
  bool write = false;
  dev_t device = 0;
  ino_t inode = 0;
};

std::optional<LockLine> parse_lock_line(std::string_view line) {
  std::array<std::string_view, 6> fields{};
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < fields.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == line.size()) return std::nullopt;
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    fields[count++] = line.substr(at, end - at);
    at = end;
    if (count == 2 && fields[1] == "->") return std::nullopt;
  }
  // major:minor:inode, the first two in hexadecimal.
  std::string_view file = fields[5];
  auto number = [&file](auto& value, char end_mark, int base) {
    std::size_t end = end_mark == 0 ? file.size() : file.find(end_mark);
    if (end == std::string_view::npos || end == 0) return false;
    auto parsed = std::from_chars(file.data(), file.data() + end, value, base);
    if (parsed.ec != std::errc() || parsed.ptr != file.data() + end) return false;
    file.remove_prefix(std::min(end + 1, file.size()));
    return true;
  };
  unsigned major_number = 0;
  unsigned minor_number = 0;
  unsigned long long inode = 0;
  if (!number(major_number, ':', 16) || !number(minor_number, ':', 16) || !number(inode, 0, 10)) {
    return std::nullopt;
  }
  return LockLine{fields[3] == "WRITE", makedev(major_number, minor_number),
                  static_cast<ino_t>(inode)};
}

// The whole lock table in one go (its lines are made as it is read); nothing when it cannot be
// read, or is larger than any this program could meet.
std::optional<std::string> read_lock_table() {
  int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string table;
  std::array<char, 64 * 1024> buffer{};
  bool complete = false;
  while (table.size() <= kMaxTable) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    table.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!complete) return std::nullopt;
  return table;
}

}  // namespace

void HeldFiles::load() {
  if (loaded_) return;
  loaded_ = true;
  auto table = read_lock_table();
  if (!table) {
    probe_ = true;
    return;
  }
  std::string_view rest = *table;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    auto lock = parse_lock_line(line);
    if (!lock) continue;
    any_.insert({lock->device, lock->inode});
    if (lock->write) writers_.insert({lock->device, lock->inode});
  }
}

bool HeldFiles::holds(const std::filesystem::path& host, const struct stat& st) {
  return check(AT_FDCWD, host.c_str(), st, F_WRLCK);
}

bool HeldFiles::holds_exclusively(const std::filesystem::path& host, const struct stat& st) {
  return check(AT_FDCWD, host.c_str(), st, F_RDLCK);
}

bool HeldFiles::file_held(int dir_fd, const char* name, const struct stat& st) {
  return check(dir_fd, name, st, F_WRLCK);
}

bool HeldFiles::check(int dir_fd, const char* name, const struct stat& st, short type) {
  // A database file of this process is never probed, nor any shared-memory index of SQLite:
  // SQLite opens those itself, outside the files this backend holds for it, and locks them. Every
  // other file is probed: the kernel makes the table as it is read, a page at a time, so while
  // other processes take and drop locks a read can miss a line, and a held file would pass.
  const bool table_first = database_file_open_here(st.st_dev, st.st_ino) ||
                           std::string_view(name).ends_with(kSharedMemorySuffix);
  if (!table_first) {
    if (auto conflict = probe(dir_fd, name, type)) return *conflict;
    // A file that cannot be opened to ask is looked up in the table.
  }
  load();
  if (probe_) return probe(dir_fd, name, type).value_or(false);
  const auto& table = type == F_WRLCK ? any_ : writers_;
  return table.contains({st.st_dev, st.st_ino});
}

// Whether a lock of `type` would conflict with one that someone holds; nothing when the file
// cannot be opened to ask.
std::optional<bool> HeldFiles::probe(int dir_fd, const char* name, short type) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return std::nullopt;
  }
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  bool conflict = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return conflict;
}

// Whether any file below the open folder (links not followed) is held, each file asked.
bool HeldFiles::held_below(int folder_fd) {
  DIR* listing = open_listing(folder_fd);
  if (listing == nullptr) return false;
  bool found = false;
  while (!found) {
    dirent* d = ::readdir(listing);
    if (d == nullptr) break;
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    if (d->d_type == DT_LNK) continue;
    struct stat st {};
    if (::fstatat(folder_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int child = ::openat(folder_fd, d->d_name, kFolderFlags);
      if (child < 0) continue;
      found = held_below(child);
      ::close(child);
    } else if (S_ISREG(st.st_mode)) {
      found = file_held(folder_fd, d->d_name, st);
    }
  }
  ::closedir(listing);
  return found;
}

bool HeldFiles::holds_item(int dir_fd, const char* name, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return false;
  if (!S_ISDIR(st.st_mode)) return file_held(dir_fd, name, st);
  int folder = ::openat(dir_fd, name, kFolderFlags);
  if (folder < 0) return false;
  bool found = held_below(folder);
  ::close(folder);
  return found;
}

}  // namespace quib::platform::emulated
