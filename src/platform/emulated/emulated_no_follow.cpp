// The link-refusing rename and tree removal of the emulated PC: each path is walked from its
// drive's host folder one name at a time with openat and O_NOFOLLOW, so a link swapped in on the
// way between a check and the act makes the act fail instead of leading it elsewhere; the act
// itself then works on the folder descriptors the walk holds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/emulated/emulated_state.h"
#include "platform/emulated/held_files.h"
#include "platform/emulated/host_fs.h"
#include "platform/emulated/paths.h"
#include "platform/emulated/pc_config.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

// An open folder descriptor, closed when destroyed.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The stored spelling of `name` in the folder: the exact name first, else the first entry in
// byte order equal without case; nothing when there is none.
OsResult<std::optional<std::string>> find_name(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::optional(name);
  if (errno != ENOENT) return fail(errno_error(errno));
  DIR* listing = open_listing(dir);
  if (listing == nullptr) return fail(errno_error(errno));
  const std::string wanted = lower_name(name);
  std::optional<std::string> best;
  while (dirent* d = ::readdir(listing)) {
    std::string candidate = d->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (lower_name(candidate) == wanted && (!best || candidate < *best)) best = candidate;
  }
  ::closedir(listing);
  return best;
}

// A walked path: the descriptor of the folder that holds the last name, the drive, and that
// name in its stored spelling (the given spelling when nothing of that name exists).
struct Walked {
  Fd parent;
  DriveConfig drive;
  std::string name;
  bool exists = false;
};

// Opens every folder from the drive root to the parent of `path` without following links. A
// link on the way fails with 1920, a file on the way or a missing folder with 3.
OsResult<Walked> walk_to_parent(State& state, std::string_view path) {
  ParsedPath parsed = TRY(parse_windows_path(path));
  if (parsed.names.empty()) return fail(win_error(win::kAccessDenied));
  PathResolver resolver(state);
  Walked walked;
  walked.drive = TRY(resolver.drive(parsed.drive));
  std::filesystem::path root = drive_host_root(state.pc_dir, parsed.drive);
  Fd dir(::open(root.c_str(), kFolderFlags));
  if (dir.get() < 0) return fail(win_error(win::kPathNotFound));
  for (std::size_t i = 0; i + 1 < parsed.names.size(); ++i) {
    auto found = TRY(find_name(dir.get(), parsed.names[i]));
    if (!found) return fail(win_error(win::kPathNotFound));
    Fd next(::openat(dir.get(), found->c_str(), kFolderFlags));
    if (next.get() < 0) {
      int err = errno;
      // With O_DIRECTORY the host reports a link as ENOTDIR rather than ELOOP: look again.
      struct stat st {};
      bool link =
          err == ELOOP ||
          (err == ENOTDIR && ::fstatat(dir.get(), found->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode));
      if (link) return fail(win_error(kCantAccessFile));
      if (err == ENOTDIR) return fail(win_error(win::kPathNotFound));
      return fail(errno_error(err));
    }
    dir = std::move(next);
  }
  auto last = TRY(find_name(dir.get(), parsed.names.back()));
  walked.exists = last.has_value();
  walked.name = last ? *last : parsed.names.back();
  walked.parent = std::move(dir);
  return walked;
}

// Removes `name` in `dir`: a real folder with everything in it, a link or a file as itself.
OsResult<void> remove_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(errno_error(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    Fd folder(::openat(dir, name.c_str(), kFolderFlags));
    if (folder.get() < 0) return fail(errno_error(errno));
    std::vector<std::string> names;
    {
      DIR* listing = open_listing(folder.get());
      if (listing == nullptr) return fail(errno_error(errno));
      while (dirent* d = ::readdir(listing)) {
        std::string entry = d->d_name;
        if (entry != "." && entry != "..") names.push_back(std::move(entry));
      }
      ::closedir(listing);
    }
    for (const std::string& entry : names) TRY(remove_at(folder.get(), entry));
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return fail(errno_error(errno));
    return {};
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0) return fail(errno_error(errno));
  return {};
}

// Whether the walked item, or anything below it, is held open by a program: Windows refuses to
// rename or delete such an item, and so does the emulated PC.
bool walked_item_held(const Walked& item) {
  struct stat st {};
  if (::fstatat(item.parent.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return HeldFiles().holds_item(item.parent.get(), item.name.c_str(), st);
}

}  // namespace

OsResult<void> rename_no_follow(State& state, std::string_view from, std::string_view to) {
  auto source = TRY(walk_to_parent(state, from));
  auto target = TRY(walk_to_parent(state, to));
  if (!source.exists) return fail(win_error(win::kFileNotFound));
  if (source.drive.letter != target.drive.letter) return fail(win_error(win::kNotSameDevice));
  if (source.drive.read_only) return fail(win_error(win::kWriteProtect));
  if (target.exists) return fail(win_error(win::kAlreadyExists));
  if (walked_item_held(source)) return fail(win_error(win::kSharingViolation));
  if (::renameat2(source.parent.get(), source.name.c_str(), target.parent.get(),
                  target.name.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    if (err == EEXIST || err == ENOTEMPTY) return fail(win_error(win::kAlreadyExists));
    return fail(errno_error(err));
  }
  return {};
}

OsResult<void> remove_tree_no_follow(State& state, std::string_view path) {
  auto item = TRY(walk_to_parent(state, path));
  if (!item.exists) return fail(win_error(win::kFileNotFound));
  if (item.drive.read_only) return fail(win_error(win::kWriteProtect));
  if (walked_item_held(item)) return fail(win_error(win::kSharingViolation));
  return remove_at(item.parent.get(), item.name);
}

}  // namespace quib::platform::emulated
