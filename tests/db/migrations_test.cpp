// The schema migrations: old files reach version 16 with their data and the same schema as a
// new file, the data steps, a failing step, and two processes migrating one file at once.
#include "db/migrations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "db/db_test_support.h"
#include "db/open.h"
#include "support/helper_process.h"
#include "support/test_machine.h"

namespace quib::test {
namespace {

const std::string kFolder = machine_folder("datos");
const std::string kDbPath = kFolder + "\\quib.db";
// Kept apart from kDbPath so that one test can hold a migrated file and a new file side by side
// and compare them.
const std::string kFreshPath = kFolder + "\\nueva.db";

class MigrationsTest : public ::testing::Test {
 protected:
  void SetUp() override { pc_.mkdirs(kFolder); }

  // The reference schema comes from opening a file that does not exist yet, not from a copy
  // written here, so a new migration step needs no edit to this function.
  std::vector<std::string> fresh_schema() {
    auto fresh = db::open_database(kFreshPath);
    EXPECT_TRUE(fresh);
    return schema_dump(*fresh);
  }

  TestMachine pc_;
};

TEST_F(MigrationsTest, EveryOlderVersionReachesTheSchemaOfANewFile) {
  auto expected = fresh_schema();
  // Two empty dumps would compare equal, so the reference must hold something before the loop
  // relies on it.
  ASSERT_FALSE(expected.empty());
  // Each start runs a different tail of the steps, the longest from 0 and the shortest here from
  // 14. A step that leans on something an earlier start lacks shows up under its own trace.
  for (std::int64_t version = 0; version <= 14; ++version) {
    SCOPED_TRACE("from version " + std::to_string(version));
    // Version 3 gives v3.db, for example, so no pass opens a file that an earlier pass has already
    // migrated.
    std::string path = std::string(kFolder) + "\\v" + std::to_string(version) + ".db";
    { make_at_version(path, version); }
    auto db = db::open_database(path);
    ASSERT_TRUE(db) << db.error().text();
    // The number and the schema are checked separately, since a step could raise one without
    // completing the other.
    EXPECT_EQ(user_version(*db), 16);
    EXPECT_EQ(schema_dump(*db), expected);
  }
}

TEST_F(MigrationsTest, NewFileHasNoRenamedOrWizardRow) {
  auto db = db::open_database(kDbPath);
  ASSERT_TRUE(db);
  // The first key is the older name of 'actuar_en_carpetas_reales'. The second is written for old
  // files that have a library root, which a new file lacks.
  EXPECT_EQ(scalar(*db,
                   "SELECT count(*) FROM ajustes WHERE clave IN "
                   "('organizar_carpetas_reales', 'asistente_completado')"),
            "0");
}

TEST_F(MigrationsTest, DataOfOlderVersionsIsKept) {
  {
    // The inserts use the columns and setting names of version 4. The block ends this connection
    // before the open that migrates.
    auto db = make_at_version(kDbPath, 4);
    exec(db, "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\', 't0')");
    exec(db, "UPDATE ajustes SET valor = '1' WHERE clave = 'organizar_carpetas_reales'");
    exec(db,
         "INSERT INTO archivos (ruta, tamano, visto_en, unidad) VALUES ('D:\\a', 5, 't', 'D:')");
    exec(db, "INSERT INTO programas (clave, nombre) VALUES ('p1', 'Programa')");
    exec(db, "INSERT INTO albumes_enlaces VALUES ('D:\\alb\\a', 'D:\\lib\\a')");
  }
  auto db = db::open_database(kDbPath);
  ASSERT_TRUE(db) << db.error().text();
  // The insert gave no hour or language, so '04:00' and 'es' are the column defaults.
  EXPECT_EQ(query_rows(*db, "SELECT * FROM perfil"), (Rows{{"1", "D:\\", "04:00", "es", "t0"}}));
  // The wizard value is the moment of the migration, so the expected row reads it back from the
  // same database. What this proves is that the row exists; its form is checked in the wizard test
  // below.
  EXPECT_EQ(query_rows(*db, "SELECT clave, valor FROM ajustes ORDER BY clave"),
            (Rows{{"actuar_en_carpetas_reales", "1"},
                  {"asistente_completado", scalar(*db,
                                                  "SELECT valor FROM ajustes "
                                                  "WHERE clave = "
                                                  "'asistente_completado'")}}));
  EXPECT_EQ(query_rows(*db, "SELECT ruta, tamano, en_la_nube, acceso_unix FROM archivos"),
            (Rows{{"D:\\a", "5", "0", "NULL"}}));
  // Only clave and nombre were inserted; the other values are what the columns take when an old
  // row says nothing about them.
  EXPECT_EQ(query_rows(*db,
                       "SELECT clave, restos, origen, tamano_aprox, visible, icono FROM "
                       "programas"),
            (Rows{{"p1", "[]", "escritorio", "0", "1", "NULL"}}));
  EXPECT_EQ(query_rows(*db, "SELECT * FROM albumes_enlaces"), (Rows{{"D:\\alb\\a", "D:\\lib\\a"}}));
}

TEST_F(MigrationsTest, ProgramEventsKeepTheirRowsAndAdmitTheMoveKinds) {
  {
    // Ids 3 and 7 leave gaps on purpose: rows copied without their ids would be renumbered 1 and 2
    // and fail the comparison.
    auto db = make_at_version(kDbPath, 14);
    exec(db,
         "INSERT INTO programas_eventos (id, fecha, tipo, nombre, detalle) VALUES "
         "(3, 't1', 'resto', 'Foo', NULL), (7, 't2', 'aviso', 'Bar', 'fuera')");
  }
  auto db = db::open_database(kDbPath);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(query_rows(*db, "SELECT * FROM programas_eventos ORDER BY id"),
            (Rows{{"3", "t1", "resto", "Foo", "NULL"}, {"7", "t2", "aviso", "Bar", "fuera"}}));
  for (const char* kind : {"movido", "traslado_omitido"}) {
    SCOPED_TRACE(kind);
    auto insert = db->prepare("INSERT INTO programas_eventos (fecha, tipo, nombre) VALUES ('t', ?1, 'x')");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind(1, kind));
    // SQLite evaluates the CHECK when the row is written, so a refused kind would fail at this
    // step and not at the prepare.
    EXPECT_TRUE(insert->step());
  }
  // An unknown kind must still fail, which shows that the constraint was widened and not dropped.
  EXPECT_FALSE(db->execute("INSERT INTO programas_eventos (fecha, tipo, nombre) VALUES ('t', 'otro', 'x')"));
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'programas_eventos_copia'"), "0");
}

TEST_F(MigrationsTest, WizardStepMarksOnlyPcsWithALibraryRoot) {
  struct Case {
    const char* what;
    // SQL run on the version 7 file before it is migrated. A case with nothing to add uses SELECT
    // 1, so the loop needs no branch.
    const char* fixture;
    const char* expected;  // asistente_completado after the open, "<no row>" when missing
  };
  const Case cases[] = {
      {"library root", "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\', 't')",
       nullptr},
      {"no perfil row", "SELECT 1", "<no row>"},
      {"already marked",
       "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\', 't');"
       "INSERT INTO ajustes VALUES ('asistente_completado', 'antes')",
       "antes"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = std::string(kFolder) + "\\w" + std::to_string(n++) + ".db";
    {
      auto db = make_at_version(path, 7);
      exec(db, c.fixture);
    }
    auto db = db::open_database(path);
    ASSERT_TRUE(db) << db.error().text();
    std::string value =
        scalar(*db, "SELECT valor FROM ajustes WHERE clave = 'asistente_completado'");
    // A null expectation means the step wrote the current time, which no literal can match. Only
    // its shape is checked: 20 characters fit 10 of date, a separator, 8 of time and the Z, while
    // a missing row reads "<no row>", 8 characters.
    if (c.expected != nullptr) {
      EXPECT_EQ(value, c.expected);
    } else {
      // The current UTC time in the stored form.
      EXPECT_EQ(value.size(), 20u) << value;
      EXPECT_EQ(value.back(), 'Z');
    }
  }
}

TEST_F(MigrationsTest, BackupDiskStepEmptiesTheRejectedListOfValidJsonOnly) {
  struct Case {
    const char* stored;
    const char* expected;
  };
  // The comparison is on exact text, so key order counts: an existing list is emptied in place, a
  // missing one is added at the end, and text that does not parse stays as it was.
  const Case cases[] = {
      {R"({"serial":"1234","rejected":["A","B"],"days":30})",
       R"({"serial":"1234","rejected":[],"days":30})"},
      {R"({"serial":"1234"})", R"({"serial":"1234","rejected":[]})"},
      {"no es json", "no es json"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string path = std::string(kFolder) + "\\d" + std::to_string(n++) + ".db";
    {
      auto db = make_at_version(path, 13);
      auto stmt = db.prepare("INSERT INTO ajustes (clave, valor) VALUES ('disco_copia', ?1)");
      ASSERT_TRUE(stmt);
      ASSERT_TRUE(stmt->bind(1, std::string_view(c.stored)));
      ASSERT_TRUE(stmt->run());
    }
    auto db = db::open_database(path);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(scalar(*db, "SELECT valor FROM ajustes WHERE clave = 'disco_copia'"), c.expected);
  }
}

TEST_F(MigrationsTest, FailingStepIsRolledBackAndKeepsTheStepsBefore) {
  {
    auto db = make_at_version(kDbPath, 8);
    // Step 10 creates this table as its last statement; it fails there.
    exec(db, "CREATE TABLE inventario_carpetas (x)");
  }
  auto db = db::open_database(kDbPath);
  ASSERT_FALSE(db);
  ASSERT_NE(db.error().sqlite(), nullptr);
  EXPECT_EQ(db.error().text(),
            "error de la base de datos: table inventario_carpetas already exists");

  // A bare connection looks at the file without running the steps; open_database would only fail
  // at step 10 again.
  auto bare = db::open_bare_connection(kDbPath);
  ASSERT_TRUE(bare);
  EXPECT_EQ(user_version(*bare), 9);  // step 9 committed
  EXPECT_EQ(scalar(*bare,
                   "SELECT count(*) FROM pragma_table_info('programas') WHERE name = "
                   "'icono'"),
            "1");
  // The table and its index belong to step 10, ahead of the statement that fails, so their absence
  // shows the whole step was undone.
  EXPECT_EQ(scalar(*bare,
                   "SELECT count(*) FROM sqlite_master WHERE name IN ('huellas', "
                   "'huellas_ruta')"),
            "0");
}

// Opens the database named by the first argument on the PC of QUIB_PC and says how it went:
// "opening", then "ok" or "error <text>".
QUIB_TEST_HELPER(db_open_database) {
  if (args.empty()) return 2;
  if (!test::install_pc_from_environment()) return 3;
  // endl flushes, so the parent can read this line while the open below is still waiting for the
  // lock.
  std::cout << "opening" << std::endl;
  auto db = db::open_database(args[0]);
  if (!db) {
    std::cout << "error " << db.error().text() << std::endl;
    return 1;
  }
  std::cout << "ok" << std::endl;
  return 0;
}

TEST_F(MigrationsTest, TwoProcessesMigratingOneOldFileBothSucceed) {
  { make_at_version(kDbPath, 3); }
  // This connection holds the write lock while both helpers start, so that both read the old
  // version before either can migrate.
  auto holder = db::open_bare_connection(kDbPath);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE"));

  std::map<std::string, std::string> env = pc_.helper_env();
  HelperProcess first("db_open_database", {kDbPath}, env);
  HelperProcess second("db_open_database", {kDbPath}, env);
  EXPECT_EQ(first.read_line(), "opening");
  EXPECT_EQ(second.read_line(), "opening");
  ASSERT_TRUE(holder->execute("COMMIT"));

  // Either helper may get the lock first. The other must then find the work done and still report
  // "ok", not fail on tables that already exist.
  EXPECT_EQ(first.read_line(), "ok");
  EXPECT_EQ(second.read_line(), "ok");
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(user_version(*holder), 16);
  EXPECT_EQ(schema_dump(*holder), fresh_schema());
}

}  // namespace
}  // namespace quib::test
