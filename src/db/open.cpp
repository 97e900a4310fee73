// open_database, the bare connection of the integrity check, and the texts of DbError.
#include "db/open.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/text.h"
#include "db/migrations.h"
#include "platform/platform.h"

namespace quib::db {
namespace {

constexpr std::string_view kSqliteTemplate = "error de la base de datos: {}";
constexpr std::string_view kTooNewTemplate =
    "la base de datos es de una versión más nueva de Quib (esquema {}; esta versión conoce "
    "hasta el {})";

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// Like every connection, a reading one belongs to one thread: SQLite need not lock each call.
constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
constexpr int kWatcherBusyTimeoutMs = 5000;

// The platform's VFS, registered once for the process; every connection names it.
const char* platform_vfs() {
  static const char* name = [] {
    sqlite3_vfs* vfs = os().database_files().vfs();
    sqlite3_vfs_register(vfs, 0);
    return vfs->zName;
  }();
  return name;
}

// Opens the database at the Windows path through the platform's VFS, which turns the path into
// the file it names (or fails with SQLite's own "unable to open database file").
SqlResult<Database> open_connection(std::string_view path, int flags) {
  // A path that is not UTF-8 or holds a NUL cannot name a file: refused before any file is
  // touched.
  if (!text::valid_utf8(path) || path.find('\0') != std::string_view::npos) {
    return fail(sqlite_error(SQLITE_CANTOPEN));
  }
  std::string name(path);
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &handle, flags, platform_vfs());
  if (rc != SQLITE_OK) {
    SqliteError error = sqlite_error(handle, rc);
    sqlite3_close_v2(handle);
    return fail(std::move(error));
  }
  // A double-quoted text is an identifier, never a string literal, in statements and schema
  // alike: every build of SQLite then refuses the same SQL.
  sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  return Database(handle);
}

// What a file written by someone else cannot make a connection do: call functions with side
// effects from its schema, change the schema tables, or load a library.
SqlResult<void> refuse_planted_code(Database& db) {
  sqlite3* handle = db.handle();
  for (int option : {SQLITE_DBCONFIG_TRUSTED_SCHEMA, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION}) {
    int rc = sqlite3_db_config(handle, option, 0, nullptr);
    if (rc != SQLITE_OK) return fail(sqlite_error(handle, rc));
  }
  int rc = sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(handle, rc));
  rc = sqlite3_enable_load_extension(handle, 0);
  if (rc != SQLITE_OK) return fail(sqlite_error(handle, rc));
  TRY(db.execute("PRAGMA trusted_schema = OFF"));
  return {};
}

// SQLite's quick check of the whole file, run on a connection where nothing of the schema can
// run code: anything but "ok" refuses the file as damaged (SQLITE_CORRUPT).
SqlResult<void> check_untrusted_file(Database& db) {
  auto check = TRY(db.prepare("PRAGMA quick_check(1)"));
  if (!TRY(check.step()) || check.column_text(0) != "ok") return fail(sqlite_error(SQLITE_CORRUPT));
  return {};
}

}  // namespace

const SqliteError* DbError::sqlite() const {
  const auto* s = std::get_if<Sqlite>(&value_);
  return s ? &s->error : nullptr;
}

std::string DbError::text() const {
  if (const auto* s = std::get_if<Sqlite>(&value_)) {
    return fmt::format(kSqliteTemplate, s->error.text());
  }
  const auto& t = std::get<TooNew>(value_);
  return fmt::format(kTooNewTemplate, t.found, t.known);
}

std::string DbError::debug() const {
  if (const auto* s = std::get_if<Sqlite>(&value_)) {
    return fmt::format("Sqlite({})", s->error.debug());
  }
  const auto& t = std::get<TooNew>(value_);
  return fmt::format("TooNew {{ found: {}, known: {} }}", t.found, t.known);
}

std::string format_db_error(const DbError& error) { return error.text(); }
std::string db_error_to_string(DbError error) { return error.text(); }
std::string db_error_to_string_for_rules(DbError error) { return error.text(); }
std::string sqlite_error_to_string(SqliteError error) { return error.text(); }

SqlResult<std::string> set_journal_mode(Database& db) {
  auto stmt = TRY(db.prepare("PRAGMA journal_mode = WAL"));
  if (!TRY(stmt.step())) return std::string();
  return stmt.column_text(0);
}

SqlResult<std::int64_t> read_user_version(Database& db) {
  auto stmt = TRY(db.prepare("PRAGMA main.user_version"));
  if (!TRY(stmt.step())) return std::int64_t{0};
  return stmt.column_int64(0);
}

SqlResult<Database> open_bare_connection(std::string_view path) {
  return open_connection(path, kOpenFlags);
}

SqlResult<Database> open_read_only_connection(std::string_view path) {
  Database db = TRY(open_connection(path, kReadOnlyFlags));
  int rc = sqlite3_busy_timeout(db.handle(), kWatcherBusyTimeoutMs);
  if (rc != SQLITE_OK) return fail(sqlite_error(db.handle(), rc));
  return db;
}

DbResult<Database> open_database(std::string_view path, OpenMode mode) {
  int flags = mode == OpenMode::CreateIfMissing ? kOpenFlags : kOpenFlags & ~SQLITE_OPEN_CREATE;
  Database db = TRY(open_connection(path, flags));
  // Before the first statement, which is when SQLite first reads the file's schema.
  if (mode == OpenMode::ExistingUntrusted) TRY(refuse_planted_code(db));
  // The busy timeout comes first, so that a lock another process holds for a moment during the
  // pragmas below is waited for instead of failing at once. On failure `db` closes itself.
  TRY(db.execute("PRAGMA busy_timeout = 5000"));
  // A file written by someone else is judged before anything of it changes: the journal mode
  // and the migrations below rewrite its header and tables, which a damaged file must not get.
  if (mode == OpenMode::ExistingUntrusted) TRY(check_untrusted_file(db));
  // A new file gets 16 KiB pages, on which the file index's rows and indexes take fewer pages
  // and fewer writes; the size can be chosen only before the file's first page is written, so
  // an existing database keeps the size it has.
  TRY(db.execute("PRAGMA page_size = 16384"));
  // The answer is not compared: where the file system refuses write-ahead logging, SQLite keeps
  // the previous journal mode and the connection works in it.
  TRY(set_journal_mode(db));
  TRY(db.execute("PRAGMA synchronous = FULL"));
  TRY(db.execute("PRAGMA foreign_keys = ON"));
  TRY(migrate_database(db));
  return db;
}

}  // namespace quib::db
