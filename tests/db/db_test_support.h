// Helpers for the database tests: rows as text, schema dumps and fixture files at older schema
// versions.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/migrations.h"
#include "db/open.h"
#include "support/test_machine.h"

namespace quib::test {

#if !defined(_WIN32)
// A test with a minimal emulated PC and an open database at C:\datos\quib.db (for the core's
// tests, which run on the emulated PC).
class DbFixture : public ::testing::Test {
 protected:
  static constexpr const char* kDbPath = "C:\\datos\\quib.db";
  void SetUp() override {
    pc_.mkdirs("C:\\datos");
    auto opened = db::open_database(kDbPath);
    ASSERT_TRUE(opened) << opened.error().text();
    db_ = std::move(*opened);
  }
  TestPc pc_;
  db::Database db_;
};
#endif

using Rows = std::vector<std::vector<std::string>>;

// Every row of a query as text ("NULL" for NULL). Test-only: the query text is built at run
// time, which the program's own code never does.
inline Rows query_rows(db::Database& db, const std::string& sql) {
  Rows rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "prepare failed: " << sql << ": " << sqlite3_errmsg(db.handle());
    return rows;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = sqlite3_column_text(stmt, i);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

// Runs SQL text built by the test (fixtures), failing the test on error.
inline void exec(db::Database& db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db.handle(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    ADD_FAILURE() << "exec failed: " << sql << ": " << (message ? message : "");
  }
  sqlite3_free(message);
}

inline std::string scalar(db::Database& db, const std::string& sql) {
  auto rows = query_rows(db, sql);
  if (rows.empty() || rows[0].empty()) return "<no row>";
  return rows[0][0];
}

inline std::int64_t user_version(db::Database& db) {
  return std::stoll(scalar(db, "PRAGMA user_version"));
}

// The tables of the main database, by name.
inline std::vector<std::string> table_names(db::Database& db) {
  std::vector<std::string> names;
  for (auto& row : query_rows(db,
                              "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                              "LIKE 'sqlite_%' ORDER BY name")) {
    names.push_back(row[0]);
  }
  return names;
}

// One table's CREATE TABLE text as SQLite keeps it (with the columns later steps added), on one
// line: comments dropped, white space collapsed to single spaces, none inside parentheses or
// before commas.
inline std::string normalized_definition(std::string_view sql) {
  std::string out;
  bool comment = false;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (comment) {
      comment = c != '\n';
      if (comment) continue;
    }
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      comment = true;
      continue;
    }
    bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (blank) {
      if (!out.empty() && out.back() != ' ' && out.back() != '(') out.push_back(' ');
      continue;
    }
    if ((c == ')' || c == ',') && !out.empty() && out.back() == ' ') out.pop_back();
    out.push_back(c);
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Every table's definition, by name.
inline std::map<std::string, std::string> table_definitions(db::Database& db) {
  std::map<std::string, std::string> definitions;
  for (auto& row : query_rows(db,
                              "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name "
                              "NOT LIKE 'sqlite_%'")) {
    definitions[row[0]] = normalized_definition(row[1]);
  }
  return definitions;
}

// The schema as comparable lines: every table's columns (name|type|notnull|default|pk) in
// order, its foreign keys, every index with its columns and WHERE clause, and each table's whole
// definition (collations, CHECK and UNIQUE constraints).
inline std::vector<std::string> schema_dump(db::Database& db) {
  std::vector<std::string> lines;
  for (const auto& [table, definition] : table_definitions(db)) lines.push_back(definition);
  for (const auto& table : table_names(db)) {
    for (auto& c : query_rows(db, "PRAGMA table_info(" + table + ")")) {
      lines.push_back(table + " col " + c[1] + "|" + c[2] + "|" + c[3] + "|" + c[4] + "|" + c[5]);
    }
    for (auto& f : query_rows(db, "PRAGMA foreign_key_list(" + table + ")")) {
      lines.push_back(table + " fk " + f[3] + "->" + f[2] + "." + f[4] + " upd " + f[5] + " del " +
                      f[6]);
    }
    for (auto& i : query_rows(db, "PRAGMA index_list(" + table + ")")) {
      std::string line = table + " index " + (i[3] == "c" ? i[1] : "auto") + " unique " + i[2] +
                         " partial " + i[4] + " (";
      for (auto& col : query_rows(db, "PRAGMA index_xinfo(" + i[1] + ")")) {
        if (col[5] == "1") line += col[2] + " " + col[4] + ",";  // key columns with collation
      }
      lines.push_back(line + ")");
    }
  }
  for (auto& s : query_rows(db,
                            "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql "
                            "IS NOT NULL ORDER BY name")) {
    auto where = s[1].find("WHERE");
    if (where != std::string::npos) lines.push_back("where " + s[0] + " " + s[1].substr(where));
  }
  return lines;
}

// A database file at schema version `version`, made by the program's own steps.
inline db::Database make_at_version(std::string_view path, std::int64_t version) {
  auto db = db::open_bare_connection(path);
  EXPECT_TRUE(db) << (db ? "" : db.error().text());
  EXPECT_TRUE(db->execute("PRAGMA journal_mode = WAL"));
  EXPECT_TRUE(db->execute("PRAGMA foreign_keys = ON"));
  EXPECT_TRUE(db->execute("PRAGMA synchronous = OFF"));  // fixtures need no durability
  auto migrated = db::migrate_database_to(*db, version);
  EXPECT_TRUE(migrated) << (migrated ? "" : migrated.error().text());
  EXPECT_EQ(user_version(*db), version);
  return std::move(*db);
}

}  // namespace quib::test
