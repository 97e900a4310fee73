// The care of quib.db: the integrity check at start-up and daily, and the repair of a damaged
// file from the self-backup (see backup.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/open.h"

namespace quib::db {

// The outcome of a repair.
struct DatabaseRepair {
  std::string damaged_copy;                // full path of the set-aside damaged copy
  std::optional<std::string> backup_date;  // "%d/%m/%Y %H:%M" of the restored self-backup
  bool operator==(const DatabaseRepair&) const = default;
};

// A connection after the check, with the repair it made, if any.
struct CheckedDatabase {
  Database db;
  std::optional<DatabaseRepair> repair;
};

// The start-up check: opens the database and returns it without checking when ajustes
// bd_comprobada holds an RFC 3339 time less than 86,400 s old (or in the future); otherwise
// (missing file, failed open, missing or unreadable stamp, older stamp) closes it without
// checkpointing its log, so that the file and its companions stay as they are, and runs
// check_database_daily.
DbResult<CheckedDatabase> check_database_at_startup(std::string_view path);

// The daily check: when the file exists and quick_check finds it damaged, sets it aside as
// quib.db.dañada-<local stamp> in its folder (with its companions, the path followed by -wal and
// -shm, as <copy>-wal and <copy>-shm), deletes the older set-aside copies, creates a fresh database,
// restores the user tables from the self-backup and records ajustes bd_rehecha with the copy's
// path. A file that cannot be set aside gives a Sqlite error (code 14) "la base de datos está
// dañada y no se pudo apartar: {}" with the OS error text, and nothing else is done. A healthy or
// missing file is opened (created) and ajustes bd_comprobada stamped with the UTC time now.
DbResult<CheckedDatabase> check_database_daily(std::string_view path);

// Whether the file is damaged, by PRAGMA quick_check(1) on a bare connection: damaged when the
// answer is not exactly "ok" or the check fails as corrupt (11) or not a database (26). A file
// that cannot be opened, or any other failure (busy, locked, input/output), counts as healthy;
// so does a finding that carries such an error (a page the check could not read).
// A damaged file is closed without the checkpoint that closing normally runs, so that it and its
// -wal and -shm companions stay as they were found.
bool quick_check(std::string_view path);

// PRAGMA wal_checkpoint(TRUNCATE); failures are ignored.
void checkpoint_wal(Database& db);

}  // namespace quib::db
