// Internal to the emulated backend: whether a host file is held open by a program, as Windows
// refuses to delete, rename or exclusively open a file that another program has open.
//
// Another program holding a file shows as a lock on the host file: an OFD lock of `quib-pc
// hold` or of a handle of this backend, or a POSIX lock of SQLite. The locks are read from the
// kernel's lock table rather than probed with F_OFD_GETLK, because probing needs a descriptor
// of the file, and closing any descriptor drops the POSIX locks that this process holds on it
// (SQLite's own). Only where the table cannot be read does the check fall back to probing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <set>
#include <utility>

namespace quib::platform::emulated {

// The kernel's lock table, read once, when first asked: one object serves one operation, so that
// an operation that checks several items (a rename over a file, a folder with everything below
// it) reads the table once.
class HeldFiles {
 public:
  // Whether anyone holds the file (any lock), or holds it exclusively (a write lock).
  bool holds(const std::filesystem::path& host, const struct stat& st);
  bool holds_exclusively(const std::filesystem::path& host, const struct stat& st);
  // Whether the item named `name` in the folder `dir_fd` (AT_FDCWD for an absolute name), whose
  // lstat is `st`, is held: a file, or a real folder with any file below it (links are not
  // followed). A link itself is never held.
  bool holds_item(int dir_fd, const char* name, const struct stat& st);

 private:
  void load();
  bool held_below(int folder_fd, dev_t device);
  bool file_held(int dir_fd, const char* name, const struct stat& st);
  static bool probe(int dir_fd, const char* name, short type);

  bool loaded_ = false;
  bool probe_ = false;
  std::set<std::pair<dev_t, ino_t>> any_;
  std::set<std::pair<dev_t, ino_t>> writers_;
};

}  // namespace quib::platform::emulated
