// The checks on texts and paths that travel on the command line of the program's own elevated
// runs: both the caller and the elevated process run them, so nothing unchecked reaches a run
// with administrator rights.
#pragma once

#include <string_view>

namespace quib {

// 1 to 400 bytes of UTF-8, not ending in "\", with no control character (U+0000 to U+001F,
// U+007F to U+009F) and no double quote.
bool validate_cli_text(std::string_view text);
// An absolute path (drive or network prefix with a root) whose text passes validate_cli_text
// and none of whose names is "..".
bool validate_cli_folder(std::string_view path);
// validate_cli_folder, and the last name is quib.db (ASCII case ignored).
bool is_db_path_arg(std::string_view path);

}  // namespace quib
