// The self-backup of quib.db (quib.respaldo.db beside it), the table copy that writes and
// restores it, and the removal and pruning of database files and set-aside damaged copies. Every
// file operation goes through the platform's file system with Windows paths.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "db/open.h"

namespace quib::db {

// File names beside the database file.
inline constexpr std::string_view kSelfBackupName = "quib.respaldo.db";
inline constexpr std::string_view kSelfBackupTempName = "quib.respaldo.db.nuevo";
inline constexpr std::string_view kRestoreWorkName = "quib.respaldo.db.restaurar";
inline constexpr std::string_view kDamagedCopyPrefix = "quib.db.dañada-";

// The file `name` in the folder of the file `path` ("C:\a\quib.db", "x" → "C:\a\x").
std::string beside(std::string_view path, std::string_view name);
// The full path of the copy that a repair at local time `at` sets aside:
// quib.db.dañada-%Y%m%d-%H%M%S beside `db_path`.
std::string damaged_copy_path(std::string_view db_path, std::chrono::local_seconds at);

// Rewrites the self-backup from the connection's database at `db_path`: a fresh
// quib.respaldo.db.nuevo with the full schema receives the fourteen user tables, is left whole in
// its one file (its log checkpointed and deleted, journal mode DELETE) and is then moved over
// quib.respaldo.db. On failure the previous backup stays; a failed move gives a Sqlite error
// of the input/output kind (10) with the OS error text.
DbResult<void> write_self_backup(Database& db, std::string_view db_path);

// Fills the user tables of the connection (a fresh database at `db_path`) from the self-backup,
// through a working copy quib.respaldo.db.restaurar that is checked, migrated and removed
// afterwards. The backup's last-modified time as local "%d/%m/%Y %H:%M" when the copy succeeded;
// nothing when there is no usable backup or the copy failed.
std::optional<std::string> restore_from_self_backup(Database& db, std::string_view db_path);

enum class CopyDirection { ToOther, FromOther };

// Copies the fourteen user tables (the feedback queue among them) between the connection's main database and the file at
// `other_path` (attached as "otra"), replacing the destination's rows, in one IMMEDIATE
// transaction with foreign keys off. Both files must be at the same schema version.
SqlResult<void> copy_user_tables(Database& db, std::string_view other_path,
                                 CopyDirection direction);

// Deletes the file at `path` and its companions path-wal and path-shm; failures are ignored.
void remove_database_files(std::string_view path);

// Deletes every entry of the database's folder whose name begins with quib.db.dañada- but not
// with the file name of `copy_path` (which keeps that copy and its companions). Failures are
// ignored.
void prune_other_damaged_copies(std::string_view db_path, std::string_view copy_path);

// The start-up pruning of set-aside copies: groups the entries named quib.db.dañada-<stamp>…
// whose stamp reads as "%Y%m%d-%H%M%S", keeps the newest group unless it is more than 30 days
// older than `now` (local time) and deletes the others. Entries whose stamp does not read are
// left alone. The number of files deleted.
std::size_t prune_damaged_copies(std::string_view db_path, std::chrono::local_seconds now);

}  // namespace quib::db
