// Opening quib.db: the schema of a new file, the connection settings, refusing newer and
// non-database files, and the DbError texts.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <type_traits>

#include "db/db_test_support.h"
#include "db/open.h"
#include "support/test_pc.h"

namespace quib::test {
namespace {

constexpr const char* kFolder = "C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop";
constexpr const char* kDbPath = "C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\quib.db";

// The eighteen tables at schema version 14, every column as name|type|notnull|default|pk in
// table order, as the schema defines them.
const std::map<std::string, std::vector<std::string>>& golden_columns() {
  static const std::map<std::string, std::vector<std::string>> golden{
      {"perfil",
       {"id|INTEGER|0||1", "carpeta_raiz|TEXT|1||0", "hora_mantenimiento|TEXT|1|'04:00'|0",
        "idioma|TEXT|1|'es'|0", "creado_en|TEXT|1||0"}},
      {"carpetas",
       {"id|INTEGER|0||1", "ruta|TEXT|1||0", "tipo|TEXT|1||0", "vigilada|INTEGER|1|0|0"}},
      {"reglas",
       {"id|INTEGER|0||1", "clave|TEXT|0||0", "nombre|TEXT|1||0", "carpetas|TEXT|1||0",
        "filtro|TEXT|1||0", "accion|TEXT|1||0", "frecuencia|TEXT|1||0", "activa|INTEGER|1|1|0",
        "ultima_ejecucion|TEXT|0||0", "creada_en|TEXT|1||0"}},
      {"vistos", {"regla_id|INTEGER|1||1", "ruta|TEXT|1||2", "visto_en|TEXT|1||0"}},
      {"archivos",
       {"id|INTEGER|0||1", "ruta|TEXT|1||0", "tamano|INTEGER|1||0", "hash|TEXT|0||0",
        "fecha_captura|TEXT|0||0", "origen_fecha|TEXT|0||0", "tipo_mime|TEXT|0||0",
        "modificado_en|TEXT|0||0", "ultimo_acceso|TEXT|0||0", "visto_en|TEXT|1||0",
        "unidad|TEXT|0||0", "categoria|TEXT|0||0", "en_la_nube|INTEGER|1|0|0",
        "modificado_unix|INTEGER|0||0", "acceso_unix|INTEGER|0||0", "hash_parcial|TEXT|0||0"}},
      {"analisis",
       {"id|INTEGER|0||1", "inicio|TEXT|1||0", "fin|TEXT|1||0", "unidades|TEXT|1||0",
        "archivos|INTEGER|1||0", "bytes|INTEGER|1||0", "carpetas_sin_leer|INTEGER|1||0",
        "resumen|TEXT|1||0"}},
      {"ejecuciones",
       {"id|INTEGER|0||1", "inicio|TEXT|1||0", "fin|TEXT|0||0", "regla_id|INTEGER|0||0",
        "origen|TEXT|1||0", "descripcion|TEXT|1||0", "correcta|INTEGER|0||0",
        "errores|INTEGER|1|0|0", "primer_error|TEXT|0||0"}},
      {"acciones",
       {"id|INTEGER|0||1", "ejecucion_id|INTEGER|1||0", "fecha|TEXT|1||0", "tipo|TEXT|1||0",
        "estado|TEXT|1|'pendiente'|0", "ruta_origen|TEXT|1||0", "ruta_destino|TEXT|0||0",
        "es_carpeta|INTEGER|1|0|0", "tamano|INTEGER|1|0|0", "motivo|TEXT|1|''|0", "error|TEXT|0||0",
        "deshace_a|INTEGER|0||0"}},
      {"papelera",
       {"id|INTEGER|0||1", "accion_id|INTEGER|1||0", "ruta_original|TEXT|1||0",
        "ruta_en_papelera|TEXT|1||0", "es_carpeta|INTEGER|1|0|0", "tamano|INTEGER|1|0|0",
        "entrada_en|TEXT|1||0", "borrar_despues_de|TEXT|1||0", "restaurado_en|TEXT|0||0",
        "eliminado_en|TEXT|0||0"}},
      {"ajustes", {"clave|TEXT|0||1", "valor|TEXT|1||0"}},
      {"albumes_enlaces", {"ruta_album|TEXT|1||1", "ruta_biblioteca|TEXT|1||0"}},
      {"programas",
       {"id|INTEGER|0||1", "clave|TEXT|1||0", "nombre|TEXT|1||0", "editor|TEXT|0||0",
        "ruta|TEXT|0||0", "unidad|TEXT|0||0", "tamano|INTEGER|0||0", "ultimo_uso|TEXT|0||0",
        "restos|TEXT|1|'[]'|0", "desinstalado_en|TEXT|0||0", "version|TEXT|0||0",
        "desinstalador|TEXT|0||0", "instalado_en|TEXT|0||0", "origen|TEXT|1|'escritorio'|0",
        "tamano_aprox|INTEGER|1|0|0", "visto_en|TEXT|0||0", "medido_en|TEXT|0||0",
        "visible|INTEGER|1|1|0", "icono|TEXT|0||0"}},
      {"restos",
       {"ruta|TEXT|0||1", "tamano|INTEGER|1|0|0", "seguro|INTEGER|1|0|0", "programa|TEXT|0||0",
        "detectado_en|TEXT|1||0", "aprobado|INTEGER|1|0|0", "accion_id|INTEGER|0||0",
        "quitado_en|TEXT|0||0", "error|TEXT|0||0"}},
      {"programas_eventos",
       {"id|INTEGER|0||1", "fecha|TEXT|1||0", "tipo|TEXT|1||0", "nombre|TEXT|1||0",
        "detalle|TEXT|0||0"}},
      {"huellas",
       {"id|INTEGER|0||1", "programa|TEXT|1||0", "nombre|TEXT|1||0", "ruta|TEXT|1||0",
        "origen|TEXT|1||0", "detectada_en|TEXT|1||0"}},
      {"inventario_carpetas", {"ruta|TEXT|0||1", "visto_en|TEXT|1||0"}},
      {"ia_registro",
       {"id|INTEGER|0||1", "fecha|TEXT|1||0", "pregunta|TEXT|1||0", "respuesta|TEXT|1||0",
        "util|INTEGER|0||0", "sin_resolver|INTEGER|1|0|0", "mejora|INTEGER|1|0|0"}},
      {"propuestas",
       {"id|INTEGER|0||1", "fecha|TEXT|1||0", "tipo|TEXT|1||0", "texto|TEXT|1||0",
        "enviada_en|TEXT|0||0", "area|TEXT|0||0", "diagnostico|TEXT|0||0"}},
  };
  return golden;
}

// The named indexes: table(columns), with the WHERE clause of the partial ones.
const std::map<std::string, std::string>& golden_indexes() {
  static const std::map<std::string, std::string> golden{
      {"archivos_tamano", "archivos(tamano)"},
      {"archivos_hash", "archivos(hash) WHERE hash IS NOT NULL"},
      {"archivos_unidad", "archivos(unidad)"},
      {"archivos_categoria", "archivos(categoria)"},
      {"archivos_tamano_nube", "archivos(tamano,en_la_nube)"},
      {"ejecuciones_inicio", "ejecuciones(inicio)"},
      {"acciones_ejecucion", "acciones(ejecucion_id)"},
      {"acciones_estado", "acciones(estado)"},
      {"papelera_caducidad",
       "papelera(borrar_despues_de) WHERE restaurado_en IS NULL AND eliminado_en IS NULL"},
      {"programas_eventos_fecha", "programas_eventos(fecha)"},
      {"huellas_ruta", "huellas(ruta)"},
      {"ia_registro_fecha", "ia_registro(fecha)"},
  };
  return golden;
}

std::map<std::string, std::string> actual_indexes(db::Database& db) {
  std::map<std::string, std::string> indexes;
  for (auto& row : query_rows(db,
                              "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = "
                              "'index' AND sql IS NOT NULL")) {
    std::string text = row[1] + "(";
    bool first = true;
    for (auto& col : query_rows(db, "PRAGMA index_info(" + row[0] + ")")) {
      text += (first ? "" : ",") + col[2];
      first = false;
    }
    text += ")";
    auto where = row[2].find(" WHERE ");
    if (where != std::string::npos) {
      std::string clause = row[2].substr(where);
      // One line, single spaces: the schema text may wrap its WHERE clause.
      std::string flat;
      for (char c : clause) {
        if (c == '\n') c = ' ';
        if (c == ' ' && !flat.empty() && flat.back() == ' ') continue;
        flat.push_back(c);
      }
      text += flat;
    }
    indexes[row[0]] = text;
  }
  return indexes;
}

// The descriptors of this process that point at `host`.
int open_descriptors_on(const std::filesystem::path& host) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target == host) ++count;
  }
  return count;
}

class OpenDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { pc_.mkdirs(kFolder); }
  TestPc pc_;
};

TEST_F(OpenDatabaseTest, NewFileHasTheFullSchemaInWalWithOnlyTheTestModeRow) {
  auto db = db::open_database(kDbPath);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_TRUE(pc_.exists(kDbPath));

  EXPECT_EQ(user_version(*db), 14);
  EXPECT_EQ(scalar(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(*db, "PRAGMA synchronous"), "2");  // FULL
  EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(scalar(*db, "PRAGMA busy_timeout"), "5000");

  std::vector<std::string> expected_tables;
  for (const auto& [name, columns] : golden_columns()) expected_tables.push_back(name);
  EXPECT_EQ(table_names(*db), expected_tables);
  EXPECT_EQ(expected_tables.size(), 18u);
  for (const auto& [table, columns] : golden_columns()) {
    std::vector<std::string> actual;
    for (auto& c : query_rows(*db, "PRAGMA table_info(" + table + ")")) {
      actual.push_back(c[1] + "|" + c[2] + "|" + c[3] + "|" + (c[4] == "NULL" ? "" : c[4]) + "|" +
                       c[5]);
    }
    EXPECT_EQ(actual, columns) << table;
  }
  EXPECT_EQ(actual_indexes(*db), golden_indexes());

  EXPECT_EQ(query_rows(*db, "SELECT clave, valor FROM ajustes"),
            (Rows{{"actuar_en_carpetas_reales", "0"}}));
}

TEST_F(OpenDatabaseTest, SchemaConstraintsRefuseWhatTheyMust) {
  auto opened = db::open_database(kDbPath);
  ASSERT_TRUE(opened) << opened.error().text();
  db::Database& db = *opened;
  exec(db, "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\', 'x')");
  exec(db, "INSERT INTO carpetas (ruta, tipo) VALUES ('C:\\Fotos', 'imagenes')");
  exec(db,
       "INSERT INTO reglas (id, clave, nombre, carpetas, filtro, accion, frecuencia, creada_en) "
       "VALUES (1, 'capturas', 'r', '[]', '{}', 'papelera', 'diaria', 'x')");
  exec(db, "INSERT INTO vistos (regla_id, ruta, visto_en) VALUES (1, 'C:\\a', 'x')");
  exec(db,
       "INSERT INTO ejecuciones (id, inicio, regla_id, origen, descripcion) "
       "VALUES (1, 'x', 1, 'manual', 'd')");
  exec(db,
       "INSERT INTO ejecuciones (id, inicio, origen, descripcion) VALUES (2, 'x', 'manual', 'd')");
  exec(db,
       "INSERT INTO acciones (ejecucion_id, fecha, tipo, ruta_origen) "
       "VALUES (2, 'x', 'mover', 'C:\\a')");

  struct Case {
    const char* what;
    const char* sql;
    bool accepted;
  };
  const Case cases[] = {
      {"a perfil row with another id",
       "INSERT INTO perfil (id, carpeta_raiz, creado_en) "
       "VALUES (2, 'C:\\', 'x')",
       false},
      {"a second perfil row", "INSERT INTO perfil (carpeta_raiz, creado_en) VALUES ('C:\\', 'x')",
       false},
      {"a folder differing only in case",
       "INSERT INTO carpetas (ruta, tipo) VALUES ('c:\\fotos', 'videos')", false},
      {"a folder of unknown kind", "INSERT INTO carpetas (ruta, tipo) VALUES ('C:\\x', 'otro')",
       false},
      {"a second built-in rule key",
       "INSERT INTO reglas (clave, nombre, carpetas, filtro, accion, frecuencia, creada_en) "
       "VALUES ('capturas', 'r', '[]', '{}', 'papelera', 'diaria', 'x')",
       false},
      {"user rules without a key",
       "INSERT INTO reglas (clave, nombre, carpetas, filtro, accion, frecuencia, creada_en) "
       "VALUES (NULL, 'a', '[]', '{}', 'papelera', 'diaria', 'x'), "
       "(NULL, 'b', '[]', '{}', 'eliminar', 'semanal', 'x')",
       true},
      {"a program event of unknown kind",
       "INSERT INTO programas_eventos (fecha, tipo, nombre) VALUES ('x', 'otro', 'p')", false},
      {"a program event of a known kind",
       "INSERT INTO programas_eventos (fecha, tipo, nombre) VALUES ('x', 'resto', 'p')", true},
      {"a boolean outside 0 and 1", "UPDATE carpetas SET vigilada = 2", false},
      {"deleting a run that still has actions", "DELETE FROM ejecuciones WHERE id = 2", false},
  };
  for (const auto& c : cases) {
    int rc = sqlite3_exec(db.handle(), c.sql, nullptr, nullptr, nullptr);
    EXPECT_EQ(rc == SQLITE_OK, c.accepted) << c.what;
  }

  // Deleting a rule clears it from its runs and removes its sightings.
  exec(db, "DELETE FROM reglas WHERE id = 1");
  EXPECT_EQ(scalar(db, "SELECT regla_id FROM ejecuciones WHERE id = 1"), "NULL");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM vistos"), "0");
}

TEST_F(OpenDatabaseTest, OpeningAgainAppliesNothingAndOpensNoTransaction) {
  { ASSERT_TRUE(db::open_database(kDbPath)); }
  // Another connection holds the write lock: an open that began any transaction would wait
  // out its busy timeout and fail.
  auto writer = db::open_bare_connection(kDbPath);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->execute("BEGIN IMMEDIATE"));
  auto db = db::open_database(kDbPath);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(user_version(*db), 14);
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM ajustes"), "1");
}

TEST_F(OpenDatabaseTest, NewerFileIsRefusedAndLeftAsItIs) {
  {
    auto db = db::open_database(kDbPath);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("PRAGMA user_version = 15"));
  }
  auto db = db::open_database(kDbPath);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().text(),
            "la base de datos es de una versión más nueva de Quib (esquema 15; esta versión "
            "conoce hasta el 14)");
  EXPECT_EQ(db.error(), db::DbError(db::DbError::TooNew{15, 14}));
  EXPECT_EQ(db.error().debug(), "TooNew { found: 15, known: 14 }");

  auto bare = db::open_bare_connection(kDbPath);
  ASSERT_TRUE(bare);
  EXPECT_EQ(user_version(*bare), 15);
}

TEST_F(OpenDatabaseTest, FileThatIsNotADatabaseFailsAndLeavesNoConnection) {
  pc_.write(kDbPath, std::string(4096, 'x'));
  auto host = pc_.host(kDbPath);
  auto db = db::open_database(kDbPath);
  ASSERT_FALSE(db);
  ASSERT_NE(db.error().sqlite(), nullptr);
  EXPECT_EQ(db.error().sqlite()->primary, SQLITE_NOTADB);
  EXPECT_EQ(db.error().text(), "error de la base de datos: file is not a database");
  EXPECT_EQ(db.error().debug(),
            "Sqlite(SqliteFailure { primary: 26, extended: 26, message: Some(\"file is not a "
            "database\") })");
  EXPECT_EQ(open_descriptors_on(host), 0);
  // Nothing holds the file: it can be moved.
  EXPECT_TRUE(os().files().rename(kDbPath, std::string(kFolder) + "\\otro.db"));
}

TEST_F(OpenDatabaseTest, PathsNameOneFileWhateverTheirCase) {
  {
    auto db = db::open_database(kDbPath);
    ASSERT_TRUE(db);
    exec(*db, "INSERT INTO ajustes VALUES ('k', 'v')");
  }
  auto db = db::open_database("c:\\USERS\\Usuario\\appdata\\roaming\\APP.QUIB.DESKTOP\\QUIB.DB");
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(scalar(*db, "SELECT valor FROM ajustes WHERE clave = 'k'"), "v");
  EXPECT_FALSE(std::filesystem::exists(pc_.host(kFolder) / "QUIB.DB"));
}

TEST_F(OpenDatabaseTest, UnusablePathFailsBeforeTouchingAnyFile) {
  auto db = db::open_database(std::string("C:\\a\0b.db", 9));
  ASSERT_FALSE(db);
  ASSERT_NE(db.error().sqlite(), nullptr);
  EXPECT_EQ(db.error().sqlite()->primary, SQLITE_CANTOPEN);
  EXPECT_EQ(db.error().text(), "error de la base de datos: unable to open database file");
}

TEST(SqliteErrorTest, BareCodeAndConnectionErrorsAreFilled) {
  auto bare = db::sqlite_error(SQLITE_BUSY);
  EXPECT_EQ(bare, (SqliteError{5, 5, std::string("database is locked")}));
  EXPECT_EQ(db::sqlite_error_to_string(bare), "database is locked");
  EXPECT_EQ(db::db_error_to_string(bare), "error de la base de datos: database is locked");
  EXPECT_EQ(db::db_error_to_string_for_rules(bare),
            "error de la base de datos: database is locked");
}

// SQL text comes only from literals: no runtime text converts to it.
static_assert(!std::is_convertible_v<const char*, db::Sql>);
static_assert(!std::is_convertible_v<std::string, db::Sql>);
static_assert(!std::is_constructible_v<db::Sql, std::string_view>);

TEST(StatementTest, ColumnsOfTheWrongKindAreErrors) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
  db::Database db(handle);
  auto stmt = db.prepare("SELECT NULL AS valor, 7, 'texto', CAST(x'ff' AS TEXT)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  auto null_text = stmt->column_text(0);
  ASSERT_FALSE(null_text);
  EXPECT_EQ(null_text.error().primary, SQLITE_MISMATCH);
  EXPECT_EQ(null_text.error().text(), "Invalid column type Null at index: 0, name: valor");
  EXPECT_FALSE(stmt->column_text(1));
  EXPECT_EQ(*stmt->column_text(2), "texto");
  EXPECT_FALSE(stmt->column_text(3));  // not UTF-8
  EXPECT_EQ(*stmt->column_int64(1), 7);
  EXPECT_FALSE(stmt->column_int64(2));
  EXPECT_EQ(*stmt->column_optional_text(0), std::nullopt);

  auto bad = db.prepare("SELECT * FROM no_such_table");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (SqliteError{1, 1, std::string("no such table: no_such_table")}));
}

TEST(TransactionTest, RollsBackUnlessCommitted) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
  db::Database db(handle);
  ASSERT_TRUE(db.execute("CREATE TABLE t (a INTEGER)"));
  {
    auto tx = db::Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM t"), "0");
  EXPECT_FALSE(db.in_transaction());
  {
    auto tx = db::Transaction::begin(db, db::TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(scalar(db, "SELECT a FROM t"), "2");
}

}  // namespace
}  // namespace quib::test
