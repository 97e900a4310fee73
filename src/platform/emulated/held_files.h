// Internal to the emulated backend: whether a host file is held open by a program, as Windows
// refuses to delete, rename or exclusively open a file that another program has open.
//
// Another program holding a file shows as a lock on the host file: an OFD lock of `quib-pc
// hold` or of a handle of this backend, or a POSIX lock of SQLite. Each file is probed with
// F_OFD_GETLK on a descriptor of its own (a folder: every file below it). The kernel's lock table
// is read only for what a probe cannot serve: a database file that this process has open,
// because closing any descriptor of a file drops the POSIX locks that this process holds on it
// (SQLite's own). The table is made as it is read, so a line can be missed while other
// processes lock and unlock; no other file relies on it. Where it cannot be read, every file is
// probed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <utility>

namespace quib::platform::emulated {

// The kernel's lock table, read once, when first needed: one object serves one operation, so that
// an operation that checks several items (a rename over a folder, a folder with everything below
// it) reads the table at most once.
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
  // Whether a lock of `type` on the file would meet one that someone holds (F_WRLCK: any lock;
  // F_RDLCK: a write lock), by a probe or by the table.
  bool check(int dir_fd, const char* name, const struct stat& st, short type);
  bool held_below(int folder_fd);
  bool file_held(int dir_fd, const char* name, const struct stat& st);
  static std::optional<bool> probe(int dir_fd, const char* name, short type);

  bool loaded_ = false;
  bool probe_ = false;  // the table cannot be read: every file is probed
  std::set<std::pair<dev_t, ino_t>> any_;
  std::set<std::pair<dev_t, ino_t>> writers_;
};

// Whether this process holds the host file open for SQLite (emulated_database_files.cpp).
bool database_file_open_here(dev_t device, ino_t inode);

}  // namespace quib::platform::emulated
