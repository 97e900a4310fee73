// The emulated PC's open files: a handle over a host descriptor that answers as a Windows file
// handle does (its access, share lock, times and owner), and how FileSystem::open and the
// no-follow facilities open, copy and hold host files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "base/sddl.h"
#include "base/text.h"
#include "base/win_path.h"
#include "platform/listing_names.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/held_files.h"
#include "platform/emulated/hold.h"
#include "platform/emulated/meta_store.h"
#include "platform/emulated/paths.h"
#include "platform/emulated/win_errors.h"
#include "platform/emulated/host_stats.h"

namespace quib::platform::emulated {
namespace {

// What a copy leaves behind: the copy is a full local file, not a placeholder.
constexpr std::uint32_t kPlaceholderAttributes =
    attr::kOffline | attr::kRecallOnOpen | attr::kRecallOnDataAccess;

// Owns the descriptor it is given: the destructor closes it, and copying is deleted so that no
// second object closes the same number. Each call asks check_fault first, under the name of the
// Windows function it stands for, so an injected failure comes before any effect on the host file.
class EmulatedHandle final : public FileHandle {
 public:
  // The access kept here can be narrower than the descriptor's: a Read handle with Share::None
  // sits on an O_RDWR descriptor, so the methods check access_ themselves instead of relying on
  // the host to refuse.
  EmulatedHandle(State& state, int fd, Access access, std::uint32_t serial)
      : state_(state), fd_(fd), access_(access), serial_(serial) {}
  ~EmulatedHandle() override { ::close(fd_); }
  EmulatedHandle(const EmulatedHandle&) = delete;
  EmulatedHandle& operator=(const EmulatedHandle&) = delete;

  // Returns the bytes read, which may be fewer than the buffer holds; 0 means the end of the file.
  OsResult<std::size_t> read(std::span<std::byte> buffer) override {
    TRY(check_fault(state_, "ReadFile"));
    if (access_ == Access::Write) return fail(win_error(win::kAccessDenied));
    for (;;) {
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      // Injected corruption inverts the first byte, so 0x41 becomes 0xBE. It needs n > 0, since an
      // empty read has no byte to change.
      if (n > 0 && state_.faults.corrupts("ReadFile")) buffer[0] = ~buffer[0];
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(errno_error(errno));
    }
  }

  OsResult<void> write(std::span<const std::byte> data) override {
    TRY(check_fault(state_, "WriteFile"));
    if (access_ == Access::Read) return fail(win_error(win::kAccessDenied));
    // The host may take only part of the data: of 10 bytes with 4 written, the next turn sends the
    // other 6. Empty data succeeds without a host call.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno_error(errno));
      }
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  OsResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override {
    TRY(check_fault(state_, "SetFilePointerEx"));
    int whence = from == SeekFrom::Begin     ? SEEK_SET
                 : from == SeekFrom::Current ? SEEK_CUR
                                             : SEEK_END;
    off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (position < 0) {
      // The whence is one of three valid values, so EINVAL here means a position before the start,
      // such as Begin with offset -1.
      if (errno == EINVAL) return fail(win_error(131));  // ERROR_NEGATIVE_SEEK
      return fail(errno_error(errno));
    }
    return static_cast<std::uint64_t>(position);
  }

  OsResult<std::uint64_t> size() override {
    TRY(check_fault(state_, "GetFileSizeEx"));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(errno_error(errno));
    return static_cast<std::uint64_t>(st.st_size);
  }

  // The size comes as an argument, not from the file position, and the position stays where it
  // was. Growing the file fills the new part with zeros.
  OsResult<void> set_size(std::uint64_t new_size) override {
    TRY(check_fault(state_, "SetEndOfFile"));
    if (access_ == Access::Read) return fail(win_error(win::kAccessDenied));
    if (::ftruncate(fd_, static_cast<off_t>(new_size)) != 0) return fail(errno_error(errno));
    return {};
  }

  OsResult<void> flush() override {
    TRY(check_fault(state_, "FlushFileBuffers"));
    if (access_ == Access::Read) return fail(win_error(win::kAccessDenied));
    if (::fsync(fd_) != 0) return fail(errno_error(errno));
    return {};
  }

  OsResult<FileInformation> information() override {
    TRY(check_fault(state_, "GetFileInformationByHandle"));
    return host_file_information(fd_, serial_);
  }

  OsResult<void> set_times(std::optional<FileTime> created, std::optional<FileTime> accessed,
                           std::optional<FileTime> modified) override {
    TRY(check_fault(state_, "SetFileTime"));
    if (access_ == Access::Read) return fail(win_error(win::kAccessDenied));
    if (accessed || modified) {
      // UTIME_OMIT leaves a time as it is, so a caller can set one without disturbing the other.
      // Slot 0 is the access time, slot 1 the modification time.
      timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
      if (accessed) times[0] = to_timespec(*accessed);
      if (modified) times[1] = to_timespec(*modified);
      if (::futimens(fd_, times) != 0) return fail(errno_error(errno));
    }
    // The host has no call that sets a creation time, so it is stored as ticks beside the file's
    // other metadata.
    if (created) TRY(store_created_ticks(fd_, created->time_since_epoch().count()));
    return {};
  }

  OsResult<std::string> owner_sid() override {
    TRY(check_fault(state_, "GetSecurityInfo"));
    auto meta = read_meta(fd_);
    // A file without a stored owner belongs to the configured user.
    if (meta.owner_sid) return *meta.owner_sid;
    return state_.config()->user_sid;
  }

 private:
  State& state_;
  int fd_;
  Access access_;
  std::uint32_t serial_;
};

}  // namespace

// A null `existing` means the lookup found nothing, and the file is then created whatever the
// disposition; dispositions that need a file must have been refused by the caller. The descriptor
// is closed here on failure and passes to the handle on success.
OsResult<std::unique_ptr<FileHandle>> open_host_file(State& state,
                                                     const std::filesystem::path& host,
                                                     const struct stat* existing,
                                                     const DriveConfig& drive,
                                                     const OpenOptions& options, int extra_flags) {
  const Disposition disposition = options.disposition;
  const bool exists = existing != nullptr;
  const bool writes = options.access != Access::Read;
  bool truncates = false;
  if (exists) {
    if (!S_ISREG(existing->st_mode)) return fail(win_error(win::kAccessDenied));
    if (disposition == Disposition::CreateNew) return fail(win_error(win::kFileExists));
    truncates =
        disposition == Disposition::CreateAlways || disposition == Disposition::TruncateExisting;
  }
  // A missing file counts as a write even for a Read handle, because opening it would create it.
  if ((writes || truncates || !exists) && drive.read_only) return fail(win_error(win::kWriteProtect));
  if (exists && (writes || truncates) && read_only(host)) return fail(win_error(win::kAccessDenied));
  // An exclusive lock needs a descriptor open for writing.
  const bool write_descriptor = writes || truncates || options.share == Share::None;
  int flags = O_CLOEXEC | O_NOCTTY | extra_flags | (write_descriptor ? O_RDWR : O_RDONLY);
  bool created = false;
  int fd = -1;
  if (!exists) {
    // O_EXCL makes `created` certain: only a file made by this very call may be unlinked or given
    // an owner below.
    fd = ::open(host.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      created = true;
    } else if (errno == EEXIST && disposition != Disposition::CreateNew) {
      // Made by someone else meanwhile: open what is there.
      fd = open_keeping_access_time(host.c_str(), flags);
      // The flag was left false because no file was known. Now there is one, and CreateAlways must
      // empty it while OpenAlways keeps its contents.
      truncates = disposition == Disposition::CreateAlways;
    } else if (errno == EEXIST) {
      return fail(win_error(win::kFileExists));
    }
  } else {
    fd = open_keeping_access_time(host.c_str(), flags);
  }
  if (fd < 0) return fail(errno_error(errno));
  // A handle that lets others delete takes no lock: nothing of it shows in the lock table, so a
  // delete or rename of the file is never refused on its account.
  auto locked = options.share == Share::ReadWriteDelete
                    ? OsResult<void>{}
                    : lock_handle(fd, options.share == Share::None ? F_WRLCK : F_RDLCK);
  if (!locked) {
    ::close(fd);
    // A file made only for this open must not remain when the open fails.
    if (created) ::unlink(host.c_str());
    return fail(locked.error());
  }
  // Truncating only once the lock is ours leaves a file that someone holds untouched.
  if (truncates && ::ftruncate(fd, 0) != 0) {
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(errno_error(err));
  }
  if (created) own_created(state, fd);
  return std::unique_ptr<FileHandle>(
      std::make_unique<EmulatedHandle>(state, fd, options.access, drive.serial));
}

// Copies from the current position of both descriptors, then carries over attributes, content
// metadata and the modification time. `modified`, when given, replaces the source's time.
OsResult<void> copy_host_contents(int in, int out, std::optional<FileTime> modified) {
  // The source's time before its data is read: a write during the copy leaves the copy looking
  // older than the source, never as new.
  struct stat source {};
  if (::fstat(in, &source) != 0) return fail(errno_error(errno));
  for (;;) {
    // Null offsets make the kernel advance both file positions, so a further turn, or the buffer
    // loop below, continues where the last call stopped. One call asks for at most 1 GiB.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) break;
    if (n > 0) continue;
    int err = errno;
    if (err == EINTR) continue;
    if (err != EXDEV && err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
      return fail(errno_error(err));
    }
    // The host cannot copy in the kernel here: copy through a buffer.
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
      ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(errno_error(errno));
      if (got == 0) break;
      // Each block is written out in full before the next read, since one write may take only a
      // part.
      std::size_t done = 0;
      while (done < static_cast<std::size_t>(got)) {
        ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got) - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail(errno_error(errno));
        done += static_cast<std::size_t>(put);
      }
    }
    break;
  }
  auto meta = read_meta(in);
  if (meta.attributes) TRY(store_attributes(out, *meta.attributes & ~kPlaceholderAttributes));
  TRY(copy_content_meta(in, out));
  // Set after the data, because writing the contents would move the modification time again.
  timespec times[2] = {{0, UTIME_OMIT}, modified ? to_timespec(*modified) : source.st_mtim};
  if (::futimens(out, times) != 0) return fail(errno_error(errno));
  return {};
}

OsResult<FileInformation> host_file_information(int fd, std::uint32_t serial) {
  // The empty path reads the open file itself, so the answer holds even if its name has changed
  // since.
  auto sx = TRY(host_statx(fd, "", AT_EMPTY_PATH));
  return build_information(sx, read_meta(fd), serial);
}

OsResult<FileStat> host_item_stat(const std::filesystem::path& host) {
  auto sx = TRY(host_statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW));
  return stat_from(host, sx);
}

// An elevated process's new items belong to the Administrators group. The result is dropped on
// purpose: a failed store does not undo the creation, and the owner then reads as the user.
void own_created(State& state, int fd) {
  if (state.elevated) (void)store_owner_sid(fd, std::string(kAdministratorsSid));
}

void own_created(State& state, const std::filesystem::path& host) {
  if (state.elevated) (void)store_owner_sid(host, std::string(kAdministratorsSid));
}

// Returns a bare descriptor under a read lock; the caller owns it and must close it.
OsResult<int> hold_file(const std::filesystem::path& host_path) {
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(errno_error(errno));
  auto locked = lock_handle(fd, F_RDLCK);
  if (!locked) {
    ::close(fd);
    return fail(locked.error());
  }
  return fd;
}

}  // namespace quib::platform::emulated
