// Where the command-line modes find quib.db.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quib::db {

// %APPDATA%\app.quib.desktop\quib.db, with APPDATA read from the environment; the relative path
// app.quib.desktop\quib.db when APPDATA is not set (or empty).
std::string default_db_path();

// The argument after the first argument equal to "--db" (exact, case-sensitive), taken as it is;
// default_db_path() when there is no "--db" or the first one is the last argument.
std::string db_path_from_args(const std::vector<std::string>& args);

}  // namespace quib::db
