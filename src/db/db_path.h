// Where the command-line modes find quib.db, and the checks that a run with administrator rights
// makes on a database path that the user could have written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace quib::db
