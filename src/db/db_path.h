// Where the command-line modes find quib.db, and the checks that a run with administrator rights
// makes on a database path that the user could have written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/open.h"

namespace quib::db {

// %APPDATA%\app.quib.desktop\quib.db, with APPDATA read from the environment. Nothing when
// APPDATA is unset, empty or not an absolute path: a mode then opens no database rather than
// one in whatever folder it was started in.
std::optional<std::string> default_db_path();

// The argument after the first argument equal to "--db" (exact, case-sensitive), taken as it is;
// default_db_path() when there is no "--db" or the first one is the last argument.
std::optional<std::string> db_path_from_args(const std::vector<std::string>& args);

// Whether a run with administrator rights may open the database at `path`: the path passes
// is_db_path_arg, no folder on its way from the drive's root is a link, and neither the file nor
// its companions (the path followed by -wal, -shm or -journal), where they exist, is a folder or a
// reparse point. Everything is read without following links, so a junction or link that the user
// put in place is refused rather than followed. A file that does not exist is not refused here:
// opening it without creating it fails. Touches nothing.
bool is_trusted_db_file(std::string_view path);

// Why open_trusted_database gave no connection: nothing when the checks refused the path, else
// the open's own error.
using TrustedOpenError = std::optional<DbError>;

// Opens the database at `path` (open_database with `mode`) for a run with administrator rights
// over a folder the user can write. The file's folder is held without following links
// (DatabaseFiles::hold_folder) for the connection's whole life, and the checks of
// is_trusted_db_file are made through it; the database, its -wal and -shm are then opened,
// created and removed by name in that very folder, never by path again, so that a folder or link
// swapped in after the checks leads nowhere. A path refused by the checks (a link on the way, a
// folder or reparse point at the file or a companion) gives an empty error; a folder that is
// missing gives SQLite's "unable to open database file".
Result<Database, TrustedOpenError> open_trusted_database(std::string_view path, OpenMode mode);

}  // namespace quib::db
