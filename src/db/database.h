// RAII owners over the SQLite C API: the connection, prepared statements and transactions.
// SQL text reaches SQLite only from string literals, and values only as bound parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/db_file_registry.h"

struct sqlite3;
struct sqlite3_stmt;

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

// An open connection. Move-only; closed (sqlite3_close_v2) when destroyed. Statements prepared
// on it must be destroyed before it.
class Database {
 public:
  Database() = default;
  Database(sqlite3* handle, std::unique_ptr<platform::DatabaseFileHold> hold);
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  sqlite3* handle() const { return handle_; }

  // Runs a batch of statements without parameters (sqlite3_exec); rows are discarded.
  SqlResult<void> execute(Sql sql);
  // Prepares one statement.
  SqlResult<Statement> prepare(Sql sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // Whether a transaction is open (not in autocommit mode).
  bool in_transaction() const;
  // Closes now; the destructor then does nothing.
  void close();

 private:
  sqlite3* handle_ = nullptr;
  std::unique_ptr<platform::DatabaseFileHold> hold_;
};

// A prepared statement. Move-only; finalized when destroyed. Parameters are numbered from 1,
// columns from 0.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* handle) : handle_(handle) {}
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
  // The column as text, nothing for NULL, an error for other storage classes.
  SqlResult<std::optional<std::string>> column_optional_text(int column) const;
  // The column as an integer: an error for any storage class but INTEGER.
  SqlResult<std::int64_t> column_int64(int column) const;

  sqlite3_stmt* handle() const { return handle_; }

 private:
  sqlite3_stmt* handle_ = nullptr;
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
