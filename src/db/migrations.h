// The schema migrations of quib.db: sixteen ordered steps, step N bringing a file from schema
// version N-1 to N (PRAGMA user_version). A new file goes through all of them.
#pragma once

#include <cstdint>

#include "db/open.h"

namespace quib::db {

// Applies the steps the file lacks, each in its own IMMEDIATE transaction that re-reads the
// version first, so that two processes migrating one file at once never run a step twice: the
// one that finds a step already done rolls back its empty transaction and goes on. A file above
// kKnownSchemaVersion gives TooNew and is not written; a file at it is read without any
// transaction. A failing step is rolled back and its SQLite error returned; the steps before it
// stay committed.
DbResult<void> migrate_database(Database& db);

// The same runner, stopping at `target` (at most kKnownSchemaVersion): it makes files at older
// schema versions for tests and tools.
DbResult<void> migrate_database_to(Database& db, std::int64_t target);

}  // namespace quib::db
