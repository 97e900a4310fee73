// The exceptions that the built-in screenshot and download rules learn when the user takes a
// file they removed back out of the trash: a pair of rule key and file extension, kept in the
// setting aprendido_reglas; planning leaves files with a learned extension out of that rule.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/trash/restore_learning.h"
#include "db/database.h"

namespace quib::rules {

// The pair as the interface receives it: {"rule", "extension"}.
using LearnedException = trash::LearnedException;

// Rule key → extensions in the order they were learned; keys in ascending byte order, each
// present only while its list is not empty.
using LearnedExceptions = std::map<std::string, std::vector<std::string>>;

inline constexpr std::string_view kLearnedRulesKey = "aprendido_reglas";

// The lower-cased (full Unicode) text after the last dot of the last path component, kept only
// when it is 1 to 8 ASCII letters and digits; nothing for a name without a dot, one whose only
// dot comes first (.config), "..", or no name.
std::optional<std::string> learned_extension(std::string_view path);

// For each trash entry id in order: when a capturas or descargas run removed a file (not a
// folder) whose name has a learned extension not yet listed for that rule, learns it. The read,
// the change and the write happen in one BEGIN IMMEDIATE transaction on `db`, so that a learn
// beside another learn or a forget loses nothing; the map is written only when something is
// new. The new pairs in the order learned, or the first SQLite error (nothing written then).
db::SqlResult<std::vector<LearnedException>> learn_from_restored_item(
    db::Database& db, std::span<const std::int64_t> ids);

// learn_from_restored_item as the trash's restore hook takes it (its error a CoreError).
Result<std::vector<LearnedException>> learn_for_restore(db::Database& db,
                                                        std::span<const std::int64_t> ids);

// The stored map; a missing row, a database failure or a text that is not an object of lists
// of strings gives the empty map.
LearnedExceptions read_learned_exceptions(db::Database& db);

// Stores the map as compact JSON under aprendido_reglas (upsert).
db::SqlResult<void> write_learned_exceptions(db::Database& db, const LearnedExceptions& map);

// Whether the rule's list holds the path's learned extension (false without a key or one).
bool matches_learned_exception(const LearnedExceptions& map,
                               const std::optional<std::string>& rule_key, std::string_view path);

// Removes every entry equal to `extension` (case-sensitive) from the rule's list, drops the key
// when the list is then empty, and stores the map even when nothing was removed; read, change
// and write in one BEGIN IMMEDIATE transaction on `db`.
db::SqlResult<void> forget_learned_exception(db::Database& db, std::string_view rule_key,
                                             std::string_view extension);

// The pairs of the map, key by key, each key's extensions in their stored order.
std::vector<LearnedException> learned_exception_pairs(const LearnedExceptions& map);

}  // namespace quib::rules
