// The files of the program's databases as SQLite reaches them: the platform hands the database
// layer the SQLite VFS through which every connection opens, reads, writes, locks and deletes a
// database and its companions (-wal, -shm, -journal), so that the machine's rules apply to them
// as to any other file.
#pragma once

struct sqlite3_vfs;

namespace quib::platform {

class DatabaseFiles {
 public:
  virtual ~DatabaseFiles() = default;
  // The VFS. It takes Windows paths as database names and lives as long as the process: the
  // database layer registers it once and names it in every open. On Windows it is SQLite's own;
  // on the emulated PC it reaches the installed PC through quib::os() at every call, so it serves
  // whichever PC a test installs.
  virtual sqlite3_vfs* vfs() = 0;
};

}  // namespace quib::platform
