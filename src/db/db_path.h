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

// The checks of texts that go on an elevated run's command line, so that the window refuses
// before the prompt what the elevated copy would refuse after it.
// 1 to 400 bytes of UTF-8, not ending in "\", with no control character (U+0000 to U+001F,
// U+007F to U+009F) and no double quote.
bool validate_cli_text(std::string_view text);
// An absolute path (drive or network prefix with a root) whose text passes validate_cli_text
// and none of whose names is "..".
bool validate_cli_folder(std::string_view path);
// validate_cli_folder, and the last name is quib.db (ASCII case ignored).
bool is_db_path_arg(std::string_view path);

}  // namespace quib::db
