// The album links table (albumes_enlaces) as the moves of library files keep it: each row names
// the library file its album file is a link of.
#pragma once

#include <string_view>

#include "db/database.h"

namespace quib::trash {

// A library file moved: the album rows that named its old path name the new one.
db::SqlResult<void> update_album_library_path(db::Database& db, std::string_view old_path,
                                              std::string_view new_path);

}  // namespace quib::trash
