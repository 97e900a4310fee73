// The files of the program's databases as SQLite reaches them: the platform hands the database
// layer the SQLite VFS through which every connection opens, reads, writes, locks and deletes a
// database and its companions (-wal, -shm, -journal), so that the machine's rules apply to them
// as to any other file.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"

struct sqlite3_vfs;

namespace quib::platform {

class FolderHandle;

// A folder of databases held open without following links, for the connections of a run with
// administrator rights over a folder the user can write.
class HeldDatabaseFolder {
 public:
  virtual ~HeldDatabaseFolder() = default;
  // The held folder itself, for the checks that come before the open.
  virtual FolderHandle& folder() = 0;
};

class DatabaseFiles {
 public:
  virtual ~DatabaseFiles() = default;
  // Opens the folder `path` as FileSystem::open_folder_no_follow does (1920 for a link on the
  // way or at the folder, 3 when a folder is missing) and holds it. While the result lives, every
  // file of that folder that a connection of this process opens, deletes or asks about (the
  // database, its -wal, -shm and -journal) is reached by its name in the held folder, never by its
  // path again, and one that is a reparse point of any kind is refused: the open fails as SQLite's
  // "unable to open database file". Whatever the folder's path names meanwhile (the folder renamed
  // away, a junction put in its place), the connections work on the folder that was checked. The
  // result must outlive every connection that uses the folder.
  virtual OsResult<std::unique_ptr<HeldDatabaseFolder>> hold_folder(std::string_view path) = 0;
  // The VFS. It takes Windows paths as database names and lives as long as the process: the
  // database layer registers it once and names it in every open. On Windows it is SQLite's own;
  // on the emulated PC it reaches the installed PC through quib::os() at every call, so it serves
  // whichever PC a test installs.
  virtual sqlite3_vfs* vfs() = 0;
};

}  // namespace quib::platform
