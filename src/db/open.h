// Opening quib.db: the connection settings, the schema brought up to date on every open, and
// DbError, the error of opening, with its texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "db/database.h"

namespace quib::db {

// The highest schema version this program knows.
inline constexpr std::int64_t kKnownSchemaVersion = 16;

// The error of opening a database.
class DbError {
 public:
  struct Sqlite {
    SqliteError error;
    bool operator==(const Sqlite&) const = default;
  };
  struct TooNew {
    std::int64_t found = 0;  // the file's schema version
    std::int64_t known = 0;  // the highest version this program knows
    bool operator==(const TooNew&) const = default;
  };
  using Variant = std::variant<Sqlite, TooNew>;

  DbError(SqliteError error) : value_(Sqlite{std::move(error)}) {}  // NOLINT: implicit by design
  DbError(TooNew too_new) : value_(too_new) {}                      // NOLINT: implicit by design

  const Variant& value() const { return value_; }
  const SqliteError* sqlite() const;
  const TooNew* too_new() const { return std::get_if<TooNew>(&value_); }

  // "error de la base de datos: {}" with SQLite's text, or "la base de datos es de una versión
  // más nueva de Quib (esquema {}; esta versión conoce hasta el {})".
  std::string text() const;
  // The diagnostic form: Sqlite(SqliteFailure { … }) or TooNew { found: 16, known: 15 }. Never
  // shown to the user.
  std::string debug() const;

  bool operator==(const DbError&) const = default;

 private:
  Variant value_;
};

template <class T>
using DbResult = Result<T, DbError>;

// The display text of a DbError.
std::string format_db_error(const DbError& error);
// Display texts for the callers that turn a failure into the interface's error text.
std::string db_error_to_string(DbError error);
std::string db_error_to_string_for_rules(DbError error);
// A bare SQLite error's own text, with no prefix.
std::string sqlite_error_to_string(SqliteError error);

// Whether opening a database may create its file, and whether its content is trusted.
// ExistingUntrusted is for runs with administrator rights over a file the user can write: the file
// must exist, and before anything reads its schema the connection refuses what such a file could
// plant: PRAGMA trusted_schema OFF (triggers, views, defaults and indexes may call no function
// with side effects), SQLITE_DBCONFIG_DEFENSIVE (no writes to the schema tables or other ways of
// corrupting the file on purpose) and extension loading off, both through the C interface and
// the SQL function load_extension; and the file must pass SQLite's quick check before anything
// of it changes (its journal mode, its migrations), else it is refused as damaged
// (SQLITE_CORRUPT) exactly as it was.
enum class OpenMode { CreateIfMissing, ExistingOnly, ExistingUntrusted };

// Opens (creating it when missing, unless ExistingOnly) the database at the Windows path `path`
// and prepares the connection: busy timeout 5,000 ms, journal mode WAL, synchronous FULL, foreign
// keys ON, then the migrations up to kKnownSchemaVersion. Every connection reaches its files through the
// platform's VFS (the path found without regard to case; the PC's read-only drives, held files,
// free space and injected failures apply); a path the platform cannot resolve fails with SQLite's
// "unable to open database file". On any failure the connection is closed and the error
// returned; a file newer than this program is left untouched (TooNew).
DbResult<Database> open_database(std::string_view path, OpenMode mode = OpenMode::CreateIfMissing);

// A bare connection: the open flags of open_database and nothing else (no pragma, no busy
// timeout, no migration). For the integrity check.
SqlResult<Database> open_bare_connection(std::string_view path);

// A read-only connection with SQLite's busy timeout of 5,000 ms and nothing else (no pragma, no
// migration); never creates the file. For the data-change watcher.
SqlResult<Database> open_read_only_connection(std::string_view path);

// PRAGMA journal_mode = WAL; the journal mode SQLite reports back.
SqlResult<std::string> set_journal_mode(Database& db);
// PRAGMA user_version of the main database (0 for a new file).
SqlResult<std::int64_t> read_user_version(Database& db);

}  // namespace quib::db
