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

class HeldFiles {
 public:
  // The kernel's lock table as it stands now.
  static HeldFiles read();

  // Whether anyone holds the file (any lock), or holds it exclusively (a write lock).
  bool holds(const std::filesystem::path& host, const struct stat& st) const;
  bool holds_exclusively(const std::filesystem::path& host, const struct stat& st) const;
  // Whether a file of this host device can be held at all.
  bool may_hold_on(dev_t device) const;

 private:
  static bool probe(const std::filesystem::path& host, short type);

  bool probe_ = false;
  std::set<std::pair<dev_t, ino_t>> any_;
  std::set<std::pair<dev_t, ino_t>> writers_;
};

// Whether any file below the folder (links not followed) is held.
bool held_below(const std::filesystem::path& folder, const HeldFiles& held);
// Whether the host item (a file, or a real folder with everything below it) is held.
bool item_held(const std::filesystem::path& host, const struct stat& st);

}  // namespace quib::platform::emulated
