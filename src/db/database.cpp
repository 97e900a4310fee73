// The RAII owners over the SQLite C API and the conversion of its failures to SqliteError.
#include "db/database.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "platform/database_files.h"

namespace quib::db {
namespace {

// Texts of misuse that SQLite itself does not describe.
constexpr const char* kEmptyStatement = "la consulta está vacía";
// Given by commit() on a Transaction that was already committed, rolled back or moved from, where
// db_ is null.
constexpr const char* kTransactionEnded = "la transacción ya terminó";

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// Reports a column whose storage class is not the one the reader asked for. SQLite may return no
// column name, for instance when it runs out of memory, hence the empty fallback.
SqliteError column_type_error(sqlite3_stmt* stmt, int column, int type) {
  const char* name = sqlite3_column_name(stmt, column);
  return sqlite_error(SQLITE_MISMATCH,
                      fmt::format("Invalid column type {} at index: {}, name: {}",
                                  storage_class_name(type), column, name ? name : ""));
}

}  // namespace

SqliteError sqlite_error(sqlite3* db, int code) {
  // The low byte of an extended code is its primary code: 266 (a read failure) & 0xff = 10, the
  // general input/output error.
  int primary = code & 0xff;
  if (db == nullptr) return sqlite_error(code);
  int extended = sqlite3_extended_errcode(db);
  // sqlite3_errmsg describes the connection's last failure; when that is not this one, the
  // code's own description is the faithful text.
  if ((extended & 0xff) != primary) return sqlite_error(code);
  return SqliteError{primary, extended, std::string(sqlite3_errmsg(db))};
}

SqliteError sqlite_error(int code) {
  return SqliteError{code & 0xff, code, std::string(sqlite3_errstr(code))};
}

SqliteError sqlite_error(int code, std::string message) {
  return SqliteError{code & 0xff, code, std::move(message)};
}

// --- Database ---

namespace detail {

// The handle and the statements not in use, one per literal. Shared with the statements in use,
// which come back here when they are done; a closed connection has no handle.
struct Connection {
  sqlite3* handle = nullptr;
  // Holds only statements that nobody is using: prepare() takes one out and Statement::done() puts
  // it back. Keys compare by address, not by text.
  std::unordered_map<const char*, sqlite3_stmt*> idle;
  // Released with the last reference: after the statements that outlive a close are finalized,
  // when SQLite has closed its files.
  std::unique_ptr<platform::HeldDatabaseFolder> held_folder;
};

}  // namespace detail

Database::Database(sqlite3* handle) : conn_(std::make_shared<detail::Connection>()) {
  conn_->handle = handle;
}

Database::~Database() { close(); }

Database::Database(Database&& other) noexcept : conn_(std::move(other.conn_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // The old connection must be closed explicitly: Connection has no destructor of its own, so
    // merely dropping the pointer would leak its handle and idle statements.
    close();
    conn_ = std::move(other.conn_);
  }
  return *this;
}

sqlite3* Database::handle() const { return conn_ ? conn_->handle : nullptr; }

// Statements in use keep the Connection alive through their home_. sqlite3_close_v2 accepts that
// and defers the real close until the last of them is finalized, and the null handle tells done()
// to finalize them instead of keeping them.
void Database::close() {
  if (!conn_) return;
  // Kept statements would hold the connection (and its files) open as a zombie.
  for (auto& [key, stmt] : conn_->idle) sqlite3_finalize(stmt);
  conn_->idle.clear();
  if (conn_->handle != nullptr) sqlite3_close_v2(conn_->handle);
  conn_->handle = nullptr;
  conn_.reset();
}

// On a Database without a connection the folder is not stored, so it is released as soon as this
// returns.
void Database::keep_folder_held(std::unique_ptr<platform::HeldDatabaseFolder> folder) {
  if (conn_) conn_->held_folder = std::move(folder);
}

void Database::keep_log_on_close() {
  if (handle() != nullptr) {
    sqlite3_db_config(handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
}

// sqlite3_exec stops at the first failing statement and does not undo the earlier ones. A batch
// that opened its own transaction can therefore leave it open, and the caller has to check
// in_transaction() and roll back.
SqlResult<void> Database::execute(Sql sql) {
  sqlite3* db = handle();
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  SqliteError error = sqlite_error(db, rc);
  if (message != nullptr) {
    // Copied before the free, because SQLite allocated the text and the caller must release it.
    error.message = message;
    sqlite3_free(message);
  }
  return fail(std::move(error));
}

SqlResult<Statement> Database::prepare(Sql sql) {
  sqlite3* db = handle();
  // Keyed by the literal's address: a literal is one array for the program's whole run, so one
  // address never stands for two texts.
  if (conn_) {
    auto kept = conn_->idle.find(sql.c_str());
    if (kept != conn_->idle.end()) {
      sqlite3_stmt* stmt = kept->second;
      // Taken out of the map while in use, so preparing the same literal again meanwhile compiles
      // a second statement instead of disturbing the first one's rows and bindings.
      conn_->idle.erase(kept);
      return Statement(stmt, conn_, sql.c_str());
    }
  }
  sqlite3_stmt* stmt = nullptr;
  // The tail pointer is null, so only the first statement of the text is compiled and the rest is
  // ignored. The persistent flag tells SQLite that the statement will be kept for long.
  int rc = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(sqlite_error(db, rc));
  }
  // Text with nothing but blanks or comments compiles successfully to no statement at all.
  if (stmt == nullptr) return fail(sqlite_error(SQLITE_MISUSE, kEmptyStatement));
  return Statement(stmt, conn_, sql.c_str());
}

std::int64_t Database::changes() const { return sqlite3_changes64(handle()); }

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle()); }

bool Database::in_transaction() const { return sqlite3_get_autocommit(handle()) == 0; }

std::string Database::file_name() const {
  const char* name = handle() != nullptr ? sqlite3_db_filename(handle(), "main") : nullptr;
  return name != nullptr ? std::string(name) : std::string();
}

// --- Statement ---

Statement::Statement(sqlite3_stmt* handle, std::shared_ptr<detail::Connection> home,
                     const char* key)
    : handle_(handle), home_(std::move(home)), key_(key) {}

void Statement::done() {
  if (handle_ == nullptr) return;
  // Clearing handle_ first makes a second call do nothing. The local home keeps the Connection,
  // and with it the held folder, until after the finalize below.
  sqlite3_stmt* stmt = std::exchange(handle_, nullptr);
  std::shared_ptr<detail::Connection> home = std::move(home_);
  if (home && home->handle != nullptr) {
    // Reset ends any read the statement still had open; a fresh use starts with no values.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // If the same literal was in use twice, the first statement to finish takes the place in the
    // map; the second finds it occupied and is finalized.
    if (home->idle.try_emplace(key_, stmt).second) return;
  }
  sqlite3_finalize(stmt);
}

Statement::~Statement() { done(); }

Statement::Statement(Statement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      home_(std::move(other.home_)),
      key_(other.key_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    done();
    handle_ = std::exchange(other.handle_, nullptr);
    home_ = std::move(other.home_);
    key_ = other.key_;
  }
  return *this;
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(handle_); }

SqlResult<void> Statement::bind(int index, std::string_view text) {
  int rc =
      sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  // The connection is asked of the statement itself, which works even after the Database was
  // closed.
  if (rc != SQLITE_OK) return fail(sqlite_error(sqlite3_db_handle(handle_), rc));
  return {};
}

SqlResult<void> Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(handle_, index, value);
  if (rc != SQLITE_OK) return fail(sqlite_error(sqlite3_db_handle(handle_), rc));
  return {};
}

SqlResult<void> Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(handle_, index);
  if (rc != SQLITE_OK) return fail(sqlite_error(sqlite3_db_handle(handle_), rc));
  return {};
}

SqlResult<bool> Statement::step() {
  int rc = sqlite3_step(handle_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(sqlite3_db_handle(handle_), rc));
}

SqlResult<void> Statement::run() {
  while (TRY(step())) {
  }
  return {};
}

// Bindings survive a reset. After a failed step SQLite returns that step's error again here, so a
// failure does not necessarily mean that the reset itself went wrong.
SqlResult<void> Statement::reset() {
  int rc = sqlite3_reset(handle_);
  if (rc != SQLITE_OK) return fail(sqlite_error(sqlite3_db_handle(handle_), rc));
  return {};
}

int Statement::column_type(int column) const { return sqlite3_column_type(handle_, column); }

SqlResult<std::string> Statement::column_text(int column) const {
  return std::string(TRY(column_text_view(column)));
}

SqlResult<std::string_view> Statement::column_text_view(int column) const {
  // The type is read before the value because sqlite3_column_text would convert in place, turning
  // the integer 42 into the text "42".
  int type = sqlite3_column_type(handle_, column);
  if (type != SQLITE_TEXT) return fail(column_type_error(handle_, column, type));
  const auto* bytes = sqlite3_column_text(handle_, column);
  int size = sqlite3_column_bytes(handle_, column);
  std::string_view value(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  // SQLite stores text without verifying its encoding, so it is checked on reading.
  if (!text::valid_utf8(value)) {
    return fail(
        sqlite_error(SQLITE_MISMATCH, fmt::format("Conversion error from type Text at index: {}, "
                                                  "invalid utf-8 sequence",
                                                  column)));
  }
  return value;
}

SqlResult<std::optional<std::string>> Statement::column_optional_text(int column) const {
  // NULL is handled first, since column_text would reject it as a wrong type.
  if (sqlite3_column_type(handle_, column) == SQLITE_NULL) return std::optional<std::string>{};
  return std::optional<std::string>(TRY(column_text(column)));
}

SqlResult<std::int64_t> Statement::column_int64(int column) const {
  int type = sqlite3_column_type(handle_, column);
  // No conversion takes place: a real 3.0 is an error, not 3.
  if (type != SQLITE_INTEGER) return fail(column_type_error(handle_, column, type));
  return static_cast<std::int64_t>(sqlite3_column_int64(handle_, column));
}

// --- Transaction ---

SqlResult<Transaction> Transaction::begin(Database& db, TransactionKind kind) {
  // Immediate takes the write lock now, so a busy database fails here; Deferred takes no lock
  // until the first statement needs one.
  if (kind == TransactionKind::Immediate) {
    TRY(db.execute("BEGIN IMMEDIATE"));
  } else {
    TRY(db.execute("BEGIN DEFERRED"));
  }
  // Built only once BEGIN succeeded. It points at the caller's Database, which must stay in place
  // and outlive it.
  return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() { rollback(); }

SqlResult<void> Transaction::commit() {
  if (db_ == nullptr) return fail(sqlite_error(SQLITE_MISUSE, kTransactionEnded));
  auto result = db_->execute("COMMIT");
  if (!result) {
    // A COMMIT refused as busy leaves the transaction open, so it is ended here rather than left
    // for a retry.
    rollback();
    return result;
  }
  db_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (db_ == nullptr) return;
  // A failed COMMIT may already have ended the transaction; ROLLBACK only when one is open.
  if (db_->in_transaction()) (void)db_->execute("ROLLBACK");
  // Cleared even when ROLLBACK failed, so it is tried only once.
  db_ = nullptr;
}

}  // namespace quib::db
