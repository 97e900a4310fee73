// The album links of the library: albumes_enlaces maps each album entry (a hard link) to the
// library file it stands for.
#pragma once

#include <string_view>

#include "base/result.h"
#include "db/database.h"

namespace quib::albums {

// A library file moved: the album rows that named its old path name the new one.
db::SqlResult<void> update_album_library_path(db::Database& db, std::string_view old_path,
                                              std::string_view new_path);

}  // namespace quib::albums
