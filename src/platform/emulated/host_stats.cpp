// How the emulated PC reads a host file's Windows facts: its times, attributes and the facts
// GetFileInformationByHandle reports, from a statx and what the meta store keeps, and how a
// handle takes its share lock.
#include "platform/emulated/host_stats.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

}  // namespace

FileTime file_time(std::int64_t seconds, std::int64_t nanoseconds) {
  return FileTime{FileDuration{seconds * kTicksPerSecond + nanoseconds / 100}};
}

FileTime file_time(const statx_timestamp& t) { return file_time(t.tv_sec, t.tv_nsec); }

// Opens an existing host file without changing its last-access time: the program's own reads
// (hashing, copying) must not make a program look used. O_NOATIME is refused for files of another
// owner; those are opened plainly.
int open_keeping_access_time(const char* host, int flags) {
  int fd = ::open(host, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(host, flags);
  return fd;
}

OsResult<struct statx> host_statx(int dir_fd, const char* path, int flags) {
  struct statx sx {};
  if (::statx(dir_fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return fail(errno_error(errno));
  }
  return sx;
}

bool is_folder_link(LinkType type) { return type != LinkType::FileSymlink; }

FileTime created_time(const struct statx& sx, const StoredMeta& meta) {
  if (meta.created_ticks) return FileTime{FileDuration{*meta.created_ticks}};
  if ((sx.stx_mask & STATX_BTIME) != 0) return file_time(sx.stx_btime);
  return file_time(sx.stx_mtime);
}

std::uint32_t attributes_of(const struct statx& sx, const StoredMeta& meta,
                            std::uint32_t* reparse_tag) {
  const bool folder = S_ISDIR(sx.stx_mode);
  std::uint32_t bits =
      meta.attributes ? (*meta.attributes & kStoredAttributes) : (folder ? 0 : attr::kArchive);
  if (folder) bits |= attr::kDirectory;
  // Only tags that are not name surrogates come from storage: links are host links.
  if (meta.reparse_tag && *meta.reparse_tag != 0 &&
      !reparse::is_name_surrogate(*meta.reparse_tag)) {
    bits |= attr::kReparsePoint;
    if (reparse_tag != nullptr) *reparse_tag = *meta.reparse_tag;
  }
  if (bits == 0) bits = attr::kNormal;
  return bits;
}

FileStat build_stat(const struct statx& sx, const StoredMeta& meta) {
  FileStat stat;
  stat.attributes = attributes_of(sx, meta, &stat.reparse_tag);
  stat.size = S_ISDIR(sx.stx_mode) ? 0 : sx.stx_size;
  stat.created = created_time(sx, meta);
  stat.accessed = file_time(sx.stx_atime);
  stat.modified = file_time(sx.stx_mtime);
  return stat;
}

FileStat build_link_stat(const struct statx& sx, LinkType type) {
  FileStat stat;
  stat.attributes =
      attr::kReparsePoint | (is_folder_link(type) ? attr::kDirectory : attr::kArchive);
  stat.reparse_tag = type == LinkType::Junction ? reparse::kMountPoint : reparse::kSymlink;
  stat.created = created_time(sx, {});
  stat.accessed = file_time(sx.stx_atime);
  stat.modified = file_time(sx.stx_mtime);
  return stat;
}

FileInformation build_information(const struct statx& sx, const StoredMeta& meta,
                                  std::uint32_t serial) {
  FileInformation info;
  info.attributes = attributes_of(sx, meta, nullptr);
  info.created = created_time(sx, meta);
  info.accessed = file_time(sx.stx_atime);
  info.modified = file_time(sx.stx_mtime);
  info.volume_serial = serial;
  const bool folder = S_ISDIR(sx.stx_mode);
  info.size = folder ? 0 : sx.stx_size;
  // Windows counts the names of a file; a folder has one.
  info.link_count = folder ? 1 : sx.stx_nlink;
  info.file_index = sx.stx_ino;
  return info;
}

OsResult<FileStat> stat_from(const std::filesystem::path& host, const struct statx& sx) {
  if (S_ISLNK(sx.stx_mode)) {
    auto link = TRY(read_host_link(host));
    return build_link_stat(sx, link.type);
  }
  return build_stat(sx, read_meta(host));
}

// stat_from() for the entry `name` of a listed folder, open as `dir_fd`: the entry's own host
// path is built only where it is needed (a link, stored attributes).
OsResult<FileStat> entry_stat_from(int dir_fd, const char* name, const std::filesystem::path& folder,
                                   const struct statx& sx) {
  if (S_ISLNK(sx.stx_mode)) return stat_from(folder / name, sx);
  return build_stat(sx, read_meta_at(dir_fd, name, folder));
}


bool read_only(const std::filesystem::path& host) {
  auto meta = read_meta(host);
  return meta.attributes && (*meta.attributes & attr::kReadOnly) != 0;
}

// Takes the whole-file OFD lock of a handle: shared for handles that let others in, exclusive
// otherwise.
OsResult<void> lock_handle(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    int err = errno;
    if (err == EAGAIN || err == EACCES) return fail(win_error(win::kSharingViolation));
    return fail(errno_error(err));
  }
  return {};
}

}  // namespace quib::platform::emulated
