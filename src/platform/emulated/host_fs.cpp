// Facts about the host file system under a folder, from its type.
#include "platform/emulated/host_fs.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace quib::platform::emulated {

HostFileSystem host_file_system(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return {};
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
      return {true, true};
    case 0x794C7630:  // overlayfs: merged listings may number entries otherwise
    case 0x4D44:      // vfat: numbers are made up for entries not in memory
    case 0x2011BAB0:  // exfat
      return {true, false};
    default:
      return {};
  }
}

DIR* open_listing(int fd) {
  int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return nullptr;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    int err = errno;
    ::close(copy);
    errno = err;
  }
  return listing;
}

}  // namespace quib::platform::emulated
