// Internal to the emulated backend: what the host file system under a folder can be relied on
// for, and listing an open folder.
#pragma once

#include <dirent.h>

namespace quib::platform::emulated {

struct HostFileSystem {
  // inotify reports every change, whichever process makes it: the local file systems. Network
  // and user-space file systems may change without an event.
  bool reports_every_change = false;
  // A listing carries each entry's own inode number, the one that stat gives.
  bool listing_has_inodes = false;
};

// The file system of the open descriptor; nothing is relied on where it cannot be told.
HostFileSystem host_file_system(int fd);

// A listing of the open folder `fd` on a descriptor of its own (`fd` stays as it is); null, with
// errno set, when it cannot be opened.
DIR* open_listing(int fd);

}  // namespace quib::platform::emulated
