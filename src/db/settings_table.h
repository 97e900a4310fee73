// The two statements on the key/value table ajustes that the database layer itself needs (the
// integrity check stamps bd_comprobada and bd_rehecha) and that the settings store builds on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"

namespace quib::db {

// The value stored for `key`, exactly as stored; nothing when the key is missing. A value that
// is not text (NULL, a number, a blob) or not UTF-8, and any SQLite failure, is an error.
SqlResult<std::optional<std::string>> read_setting_value(Database& db, std::string_view key);

// Creates the key or replaces its value.
SqlResult<void> write_setting_value(Database& db, std::string_view key, std::string_view value);

}  // namespace quib::db
