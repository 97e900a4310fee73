// RAII owners over the SQLite C API: the connection, prepared statements and transactions.
// SQL text reaches SQLite only from string literals, and values only as bound parameters.
// Each connection keeps the statements it prepared: a literal prepared again on the same
// connection gets its earlier statement back, reset and with its bindings cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quib::platform {
class HeldDatabaseFolder;
}  // namespace quib::platform

namespace quib::db {

// A failed SQLite call: SqliteError with its primary and extended codes and message filled.
template <class T>
using SqlResult = Result<T, SqliteError>;

// SQL text that can only be built from a string literal (or a constexpr character array): its
// constructor runs at compile time, so a runtime string cannot become SQL.
class Sql {
 public:
  template <std::size_t N>
  consteval Sql(const char (&text)[N]) : text_(text) {}  // NOLINT: implicit by design
  const char* c_str() const { return text_; }

 private:
  const char* text_;
};

// The SQLite error of a failed call on `db` that returned `code` (message from sqlite3_errmsg).
SqliteError sqlite_error(sqlite3* db, int code);
// The SQLite error of a bare result code (message from sqlite3_errstr).
SqliteError sqlite_error(int code);
// An SQLite error with its code and a message of our own.
SqliteError sqlite_error(int code, std::string message);

// SQLite result codes that callers reason about.
inline constexpr int kSqliteError = 1;
inline constexpr int kSqliteBusy = 5;
inline constexpr int kSqliteIoErr = 10;
inline constexpr int kSqliteCorrupt = 11;
inline constexpr int kSqliteCantOpen = 14;
inline constexpr int kSqliteMismatch = 20;
inline constexpr int kSqliteRange = 25;
inline constexpr int kSqliteNotADb = 26;

class Statement;

namespace detail {
struct Connection;
}

// An open connection. Move-only; closed (sqlite3_close_v2) when destroyed, after the statements
// it keeps are finalized. A statement still alive then is finalized when it is destroyed.
class Database {
 public:
  Database() = default;
  // Takes ownership of an open handle.
  explicit Database(sqlite3* handle);
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  explicit operator bool() const { return handle() != nullptr; }
  sqlite3* handle() const;

  // Runs a batch of statements without parameters (sqlite3_exec); rows are discarded.
  SqlResult<void> execute(Sql sql);
  // Prepares one statement, or takes back the one this connection prepared from the same
  // literal when it is not in use (reset, bindings cleared). A literal in use is prepared again.
  SqlResult<Statement> prepare(Sql sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // Whether a transaction is open (not in autocommit mode).
  bool in_transaction() const;
  // The file name of the main database as it was opened; empty for one in memory.
  std::string file_name() const;
  // Closes now; the destructor then does nothing.
  void close();
  // Closing this connection will not checkpoint the write-ahead log into the file nor delete
  // its -wal and -shm, which stay as they are (for a damaged file that is set aside with them).
  void keep_log_on_close();
  // Keeps the folder held until the connection is closed for good (after its last statement).
  void keep_folder_held(std::unique_ptr<platform::HeldDatabaseFolder> folder);

 private:
  std::shared_ptr<detail::Connection> conn_;
};

// A prepared statement. Move-only; when destroyed it goes back to its connection's keeping
// (reset, bindings cleared), or is finalized when the connection is gone. Parameters are
// numbered from 1, columns from 0.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int parameter_count() const;
  SqlResult<void> bind(int index, std::string_view text);
  SqlResult<void> bind(int index, std::int64_t value);
  SqlResult<void> bind_null(int index);

  // Steps once: true when a row is ready, false when the statement is done.
  SqlResult<bool> step();
  // Steps to the end, discarding rows.
  SqlResult<void> run();
  SqlResult<void> reset();

  // The column's storage class (SQLITE_INTEGER 1, FLOAT 2, TEXT 3, BLOB 4, NULL 5).
  int column_type(int column) const;
  // The column as text: an error for any storage class but TEXT, or text that is not UTF-8.
  SqlResult<std::string> column_text(int column) const;
  // The column as text without a copy, valid until the statement steps, resets or goes: the same
  // errors as column_text.
  SqlResult<std::string_view> column_text_view(int column) const;
  // The column as text, nothing for NULL, an error for other storage classes.
  SqlResult<std::optional<std::string>> column_optional_text(int column) const;
  // The column as an integer: an error for any storage class but INTEGER.
  SqlResult<std::int64_t> column_int64(int column) const;

  sqlite3_stmt* handle() const { return handle_; }

 private:
  friend class Database;
  Statement(sqlite3_stmt* handle, std::shared_ptr<detail::Connection> home, const char* key);
  void done();

  sqlite3_stmt* handle_ = nullptr;
  std::shared_ptr<detail::Connection> home_;
  const char* key_ = nullptr;  // the literal it was prepared from
};

enum class TransactionKind { Deferred, Immediate };

// An open transaction: rolled back when destroyed unless committed.
class Transaction {
 public:
  static SqlResult<Transaction> begin(Database& db,
                                      TransactionKind kind = TransactionKind::Deferred);
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // COMMIT. On failure the transaction is rolled back and the error returned.
  SqlResult<void> commit();
  // ROLLBACK now (a failing rollback is ignored).
  void rollback();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_ = nullptr;
};

}  // namespace quib::db
