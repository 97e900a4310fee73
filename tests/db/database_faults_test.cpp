// The database under failing I/O, the way SQLite tests itself: each operation (open, migration,
// a journal write, the self-backup, the integrity check, the repair) meets a failing read, write,
// flush and lock at every one of its calls in turn (and the self-backup a full disk too),
// injected through the emulated PC that the database reaches its files through. After each failure: the error is the exact text,
// no database is damaged, and no row that was answered as written is lost. Each walk prints how
// many steps it failed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "core/trash/journal.h"
#include "core/trash/trash_context.h"
#include "db/backup.h"
#include "db/db_test_support.h"
#include "db/integrity.h"
#include "db/open.h"
#include "platform/emulated/emulated_platform.h"
#include "support/test_pc.h"

namespace quib::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kFolder = "C:\\datos";
constexpr const char* kDbPath = "C:\\datos\\quib.db";
constexpr const char* kBackupPath = "C:\\datos\\quib.respaldo.db";
const auto kNow = std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + 12h;

// A Windows call made to fail, with the SQLite text its failure must reach the user with.
struct Fault {
  const char* name;
  const char* operation;
  std::uint32_t code;
  const char* sqlite_text;
};

const Fault kFaults[] = {
    {"read", "ReadFile", win::kAccessDenied, "disk I/O error"},
    {"write", "WriteFile", win::kAccessDenied, "disk I/O error"},
    {"full_disk", "WriteFile", win::kDiskFull, "database or disk is full"},
    {"flush", "FlushFileBuffers", win::kAccessDenied, "disk I/O error"},
    {"lock", "LockFile", win::kLockViolation, "database is locked"},
};

// The files of the data folder, by name, as bytes.
using Files = std::map<std::string, std::string>;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Files folder_files(TestPc& pc) {
  Files files;
  for (const auto& entry : fs::directory_iterator(pc.host(kFolder))) {
    files[entry.path().filename().string()] = slurp(entry.path());
  }
  return files;
}

// Puts the data folder back to `files` exactly (on the host: this is the test's own set-up).
void restore_folder(TestPc& pc, const Files& files) {
  fs::path folder = pc.host(kFolder);
  fs::remove_all(folder);
  fs::create_directory(folder);
  for (const auto& [name, bytes] : files) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
}

Rows settings_rows(db::Database& db) {
  return query_rows(db, "SELECT clave, valor FROM ajustes ORDER BY clave");
}

// What one run of an operation answered.
struct Outcome {
  bool ok = false;
  std::string text;  // the display text of the failure, or what it answered
};

// An operation under test: it makes the data folder it starts from, runs once, and checks what
// must hold after a run that met a failure (`answered` is what the run said).
struct Operation {
  const char* name;
  // Texts of SQLite besides the fault's own that a failure of this operation may answer with
  // (after the prefix "error de la base de datos: ").
  std::vector<std::string> other_texts;
  std::function<void(TestPc&)> prepare;
  std::function<Outcome()> run;
  std::function<void(TestPc&, const Outcome&, const Files& before)> verify;
};

// The user tables' rows of a small database.
void fill(db::Database& db, std::string_view phone) {
  exec(db, "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\', 't')");
  exec(db, "INSERT INTO carpetas (ruta, tipo) VALUES ('C:\\Entrada', 'entrada')");
  exec(db, "INSERT INTO ajustes VALUES ('movil', '" + std::string(phone) + "')");
  exec(db, "INSERT INTO programas (clave, nombre) VALUES ('p', 'Programa')");
}

// The file opens, is healthy and at the current schema, and holds `settings`.
void expect_healthy(std::string_view path, const std::optional<Rows>& settings = std::nullopt) {
  EXPECT_FALSE(db::quick_check(path)) << path << " is damaged";
  auto db = db::open_database(path);
  ASSERT_TRUE(db) << path << ": " << db.error().text();
  EXPECT_EQ(user_version(*db), 16);
  if (settings) {
    EXPECT_EQ(settings_rows(*db), *settings) << path;
  }
}

Outcome outcome_of(const db::DbResult<db::Database>& opened) {
  if (opened) return {true, {}};
  return {false, opened.error().text()};
}

const Rows kHealthySettings{{"actuar_en_carpetas_reales", "0"}, {"movil", "iphone"}};

// A healthy quib.db with rows in four user tables.
void make_healthy_database(TestPc&) {
  auto db = db::open_database(kDbPath);
  ASSERT_TRUE(db);
  fill(*db, "iphone");
}

std::vector<Operation> operations() {
  return {
      {"open",
       {},
       make_healthy_database,
       [] { return outcome_of(db::open_database(kDbPath)); },
       [](TestPc&, const Outcome&, const Files&) { expect_healthy(kDbPath, kHealthySettings); }},

      {"migration",
       {},
       [](TestPc&) {
         auto db = make_at_version(kDbPath, 7);
         exec(db, "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\', 't')");
         exec(db, "INSERT INTO ajustes VALUES ('movil', 'iphone')");
         exec(db, "INSERT INTO programas (clave, nombre) VALUES ('p', 'Programa')");
       },
       [] { return outcome_of(db::open_database(kDbPath)); },
       [](TestPc&, const Outcome&, const Files&) {
         // Whatever step the failure stopped, the next open finishes the migration and keeps
         // the rows (step 8 adds the wizard's row, the root being set).
         expect_healthy(kDbPath);
         auto db = db::open_database(kDbPath);
         ASSERT_TRUE(db);
         EXPECT_EQ(scalar(*db, "SELECT valor FROM ajustes WHERE clave = 'movil'"), "iphone");
         EXPECT_EQ(scalar(*db, "SELECT count(*) FROM ajustes WHERE clave = 'asistente_completado'"),
                   "1");
         EXPECT_EQ(scalar(*db, "SELECT nombre FROM programas WHERE clave = 'p'"), "Programa");
         EXPECT_EQ(scalar(*db, "SELECT icono FROM programas WHERE clave = 'p'"), "NULL");
       }},

      {"journal_write",
       {},
       make_healthy_database,
       []() -> Outcome {
         auto db = db::open_database(kDbPath);
         if (!db) return {false, db.error().text()};
         auto context = trash::open_trash(*db);
         if (!context) return {false, context.error().text()};
         auto run = trash::start_run(*context, trash::RunOrigin::Manual, std::nullopt, "Prueba");
         if (!run) return {false, run.error().text()};
         return {true, std::to_string(*run)};
       },
       [](TestPc&, const Outcome& answered, const Files&) {
         expect_healthy(kDbPath, kHealthySettings);
         auto db = db::open_database(kDbPath);
         ASSERT_TRUE(db);
         std::string runs = scalar(*db, "SELECT count(*) FROM ejecuciones");
         if (answered.ok) {
           // The run answered as written is there, with the id it was answered with.
           EXPECT_EQ(runs, "1");
           EXPECT_EQ(scalar(*db, "SELECT id FROM ejecuciones"), answered.text);
         } else {
           EXPECT_TRUE(runs == "0" || runs == "1") << runs;
         }
       }},

      {"self_backup",
       // Attaching the new file fails with SQLite's text that names it.
       {"unable to open database: C:\\datos\\quib.respaldo.db.nuevo"},
       [](TestPc&) {
         auto db = db::open_database(kDbPath);
         ASSERT_TRUE(db);
         fill(*db, "android");
         ASSERT_TRUE(db::write_self_backup(*db, kDbPath));
         exec(*db, "UPDATE ajustes SET valor = 'iphone' WHERE clave = 'movil'");
       },
       []() -> Outcome {
         auto db = db::open_database(kDbPath);
         if (!db) return {false, db.error().text()};
         auto written = db::write_self_backup(*db, kDbPath);
         if (!written) return {false, written.error().text()};
         return {true, {}};
       },
       [](TestPc&, const Outcome& answered, const Files&) {
         expect_healthy(kDbPath, kHealthySettings);
         // The backup is whole: the new one when it was answered as written, else the previous.
         Rows previous{{"actuar_en_carpetas_reales", "0"}, {"movil", "android"}};
         expect_healthy(kBackupPath, answered.ok ? kHealthySettings : previous);
       }},

      {"integrity_check",
       {},
       make_healthy_database,
       []() -> Outcome {
         auto checked = db::check_database_daily(kDbPath);
         if (!checked) return {false, checked.error().text()};
         // A failure never makes a healthy file count as damaged.
         EXPECT_FALSE(checked->repair) << "a healthy file was set aside";
         return {true, {}};
       },
       [](TestPc& pc, const Outcome&, const Files&) {
         for (const auto& [name, bytes] : folder_files(pc)) {
           EXPECT_FALSE(name.starts_with("quib.db.dañada-")) << name;
         }
         auto db = db::open_database(kDbPath);
         ASSERT_TRUE(db);
         EXPECT_EQ(scalar(*db, "SELECT valor FROM ajustes WHERE clave = 'movil'"), "iphone");
         EXPECT_FALSE(db::quick_check(kDbPath));
       }},

      {"repair",
       // A check that fails for another reason than damage repairs nothing, and the damaged
       // file then does not open.
       {"file is not a database"},
       [](TestPc& pc) {
         {
           auto db = db::open_database(kDbPath);
           ASSERT_TRUE(db);
           fill(*db, "iphone");
           ASSERT_TRUE(db::write_self_backup(*db, kDbPath));
         }
         pc.write(kDbPath, std::string(8192, 'x'));
       },
       []() -> Outcome {
         auto checked = db::check_database_daily(kDbPath);
         if (!checked) return {false, checked.error().text()};
         if (!checked->repair) return {false, "no repair"};
         // A repair that answers with the backup's date holds the backup's rows.
         if (checked->repair->backup_date) {
           EXPECT_EQ(scalar(checked->db, "SELECT valor FROM ajustes WHERE clave = 'movil'"),
                     "iphone");
         }
         return {true, checked->repair->backup_date.value_or("")};
       },
       [](TestPc& pc, const Outcome& answered, const Files& before) {
         // The self-backup is never touched, and the damaged file is kept.
         EXPECT_EQ(folder_files(pc).at("quib.respaldo.db"), before.at("quib.respaldo.db"));
         bool kept = false;
         for (const auto& [name, bytes] : folder_files(pc)) {
           if (bytes == before.at("quib.db")) kept = true;
         }
         EXPECT_TRUE(kept) << "the damaged file is gone";
         auto again = db::check_database_daily(kDbPath);
         ASSERT_TRUE(again) << again.error().text();
         if (answered.ok && !answered.text.empty()) {
           EXPECT_EQ(scalar(again->db, "SELECT valor FROM ajustes WHERE clave = 'movil'"),
                     "iphone");
         }
         again->db.close();
         EXPECT_FALSE(db::quick_check(kDbPath));
       }},
  };
}

struct Walk {
  std::size_t operation;
  std::size_t fault;
};

void PrintTo(const Walk& walk, std::ostream* out) {
  *out << operations()[walk.operation].name << " with a failing " << kFaults[walk.fault].name;
}

std::string walk_name(const testing::TestParamInfo<Walk>& info) {
  return std::string(operations()[info.param.operation].name) + "_" +
         kFaults[info.param.fault].name;
}

class DatabaseFaultWalk : public testing::TestWithParam<Walk> {};

TEST_P(DatabaseFaultWalk, EveryStepFailsCleanly) {
  const Operation operation = operations()[GetParam().operation];
  const Fault& fault = kFaults[GetParam().fault];
  TestPc pc({}, PcStorage::Memory);
  pc.pc().set_fixed_clock(kNow);
  pc.mkdirs(kFolder);
  operation.prepare(pc);
  const Files start = folder_files(pc);
  const std::string expected_error = std::string("error de la base de datos: ") + fault.sqlite_text;
  const std::string expected_core_error =
      std::string("Error de la base de datos: ") + fault.sqlite_text + ".";

  int steps = 0;
  for (int skip = 0;; ++skip) {
    SCOPED_TRACE(std::string(fault.operation) + " failing at call " + std::to_string(skip + 1));
    restore_folder(pc, start);
    pc.pc().faults().fail_next(fault.operation, 1, fault.code, skip);
    Outcome answered = operation.run();
    bool reached = !pc.pc().faults().pending(fault.operation);
    pc.pc().faults().clear();
    if (!answered.ok) {
      bool expected = answered.text == expected_error || answered.text == expected_core_error;
      for (const auto& text : operation.other_texts) {
        expected = expected || answered.text == "error de la base de datos: " + text;
      }
      EXPECT_TRUE(expected) << answered.text;
    }
    operation.verify(pc, answered, start);
    if (!reached) break;
    ++steps;
    ASSERT_LT(steps, 5000) << "the walk does not end";
  }
  std::cout << "fault walk: " << operation.name << " with a failing " << fault.name << " ("
            << fault.operation << "): " << steps << " steps failed in turn" << std::endl;
  RecordProperty("steps", steps);
}

// Every operation with every fault; the full disk (a write failing as such) only where it must
// leave something behind: the previous self-backup.
std::vector<Walk> all_walks() {
  std::vector<Walk> walks;
  for (std::size_t o = 0; o < operations().size(); ++o) {
    for (std::size_t f = 0; f < std::size(kFaults); ++f) {
      bool full_disk = std::string_view(kFaults[f].name) == "full_disk";
      if (full_disk && std::string_view(operations()[o].name) != "self_backup") continue;
      walks.push_back({o, f});
    }
  }
  return walks;
}

INSTANTIATE_TEST_SUITE_P(Walks, DatabaseFaultWalk, testing::ValuesIn(all_walks()), walk_name);

}  // namespace
}  // namespace quib::test
