// What the trash tests' fixtures share, whatever machine they run on: the fixed time of the
// tests and the helpers that read and fill the journal of the fixture's quib.db.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/trash/trash_context.h"
#include "db/database.h"
#include "db/db_test_support.h"
#include "db/open.h"

namespace quib::test {

// 2025-03-01T04:00:00Z, the fixed time of these tests.
inline std::chrono::system_clock::time_point test_time() {
  using namespace std::chrono;
  return sys_days{year{2025} / March / 1} + hours{4};
}

// The database and the trash over it, as a helper process opens them once its platform is
// installed.
class HelperTrashState {
 public:
  // Opens the database at `db_path` and the trash over it: 0 once both stand, else the helper's
  // exit code for the step that failed, 4 (the database) or 5 (the trash).
  int open(const std::string& db_path) {
    auto db = db::open_database(db_path);
    if (!db) return 4;
    db_.emplace(std::move(*db));
    auto context = trash::open_trash(*db_);
    if (!context) return 5;
    context_.emplace(std::move(*context));
    return 0;
  }
  db::Database& db() { return *db_; }
  trash::TrashContext& context() { return *context_; }

 private:
  std::optional<db::Database> db_;
  std::optional<trash::TrashContext> context_;
};

// The journal helpers over the fixture's database (journal_db()).
class TrashJournalHelpers {
 protected:
  virtual ~TrashJournalHelpers() = default;
  virtual db::Database& journal_db() = 0;

  void add_folder(const std::string& path, const std::string& kind = "otra") {
    exec(journal_db(), "INSERT INTO carpetas (ruta, tipo) VALUES ('" + path + "', '" + kind + "')");
  }

  trash::TrashContext context() {
    auto opened = trash::open_trash(journal_db());
    if (!opened) ADD_FAILURE() << opened.error().text();
    return std::move(*opened);
  }

  std::string sql(const std::string& query) { return scalar(journal_db(), query); }
  Rows rows(const std::string& query) { return query_rows(journal_db(), query); }

  // Makes the next action id `next` by recording a placeholder action just before it.
  void next_action_id(std::int64_t next) {
    exec(journal_db(),
         "INSERT INTO ejecuciones (id, inicio, origen, descripcion) VALUES (9000, "
         "'2025-01-01T00:00:00Z', 'manual', 'relleno')");
    exec(journal_db(),
         "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen) VALUES (" +
             std::to_string(next - 1) +
             ", 9000, '2025-01-01T00:00:00Z', 'mover', 'hecha', 'X:\\relleno')");
  }
};

}  // namespace quib::test
