// Opening quib.db: the schema of a new file, the connection settings, refusing newer and
// non-database files, and the DbError texts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>
#include <type_traits>

#include "db/db_test_support.h"
#include "base/text.h"
#include "db/open.h"
#include "support/test_machine.h"

namespace quib::test {
namespace {

const std::string kFolder = machine_folder("Roaming\\app.quib.desktop");
const std::string kDbPath = kFolder + "\\quib.db";

// The eighteen tables at schema version 14, every column as name|type|notnull|default|pk in
// table order, as the schema defines them.
const std::map<std::string, std::vector<std::string>>& golden_columns() {
  // Built once, on the first call. The map sorts by table name, and the new-file test relies on
  // that order when it compares the keys with table_names. As an example, "vigilada|INTEGER|1|0|0"
  // is an INTEGER, NOT NULL, with default 0 and outside the primary key. In a composite key the
  // last number is the position, as with 1 and 2 in vistos. Defaults are SQL text, so string ones
  // keep their quotes.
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
        "errores|INTEGER|1|0|0", "primer_error|TEXT|0||0", "cuenta|TEXT|0||0"}},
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

// Every table's whole definition at schema version 14: columns in order with their types,
// defaults, collations and CHECK constraints, keys, foreign keys and UNIQUE constraints.
const std::map<std::string, std::string>& golden_definitions() {
  // These texts catch what golden_columns cannot show, such as a lost CHECK, COLLATE or
  // REFERENCES. Adjacent literals join into one line, so where a literal is split does not matter
  // but the single space at the split does. A change that touches a column's type, default or key
  // has to be made in both maps.
  static const std::map<std::string, std::string> golden{
      {"perfil",
       "CREATE TABLE perfil (id INTEGER PRIMARY KEY CHECK (id = 1), carpeta_raiz TEXT NOT NULL, "
       "hora_mantenimiento TEXT NOT NULL DEFAULT '04:00', idioma TEXT NOT NULL DEFAULT 'es', "
       "creado_en TEXT NOT NULL)"},
      {"carpetas",
       "CREATE TABLE carpetas (id INTEGER PRIMARY KEY, ruta TEXT NOT NULL UNIQUE COLLATE NOCASE, "
       "tipo TEXT NOT NULL CHECK (tipo IN ('imagenes', 'videos', 'capturas', 'grabaciones', "
       "'albumes', 'entrada', 'descargas', 'aplicaciones', 'documentos', 'otra')), vigilada "
       "INTEGER NOT NULL DEFAULT 0 CHECK (vigilada IN (0, 1)))"},
      {"reglas",
       "CREATE TABLE reglas (id INTEGER PRIMARY KEY, clave TEXT UNIQUE, nombre TEXT NOT NULL, "
       "carpetas TEXT NOT NULL, filtro TEXT NOT NULL, accion TEXT NOT NULL CHECK (accion IN "
       "('papelera', 'eliminar')), frecuencia TEXT NOT NULL CHECK (frecuencia IN ('cada_30_min', "
       "'diaria', 'semanal')), activa INTEGER NOT NULL DEFAULT 1 CHECK (activa IN (0, 1)), "
       "ultima_ejecucion TEXT, creada_en TEXT NOT NULL)"},
      {"vistos",
       "CREATE TABLE vistos (regla_id INTEGER NOT NULL REFERENCES reglas (id) ON DELETE CASCADE, "
       "ruta TEXT NOT NULL COLLATE NOCASE, visto_en TEXT NOT NULL, PRIMARY KEY (regla_id, ruta))"},
      {"archivos",
       "CREATE TABLE archivos (id INTEGER PRIMARY KEY, ruta TEXT NOT NULL UNIQUE COLLATE NOCASE, "
       "tamano INTEGER NOT NULL, hash TEXT, fecha_captura TEXT, origen_fecha TEXT CHECK "
       "(origen_fecha IN ('metadatos', 'nombre', 'archivo', 'ninguna')), tipo_mime TEXT, "
       "modificado_en TEXT, ultimo_acceso TEXT, visto_en TEXT NOT NULL, unidad TEXT, categoria "
       "TEXT CHECK (categoria IN ('fotos', 'videos', 'documentos', 'programas', 'sistema', "
       "'basura', 'otros')), en_la_nube INTEGER NOT NULL DEFAULT 0 CHECK (en_la_nube IN (0, 1)), "
       "modificado_unix INTEGER, acceso_unix INTEGER, hash_parcial TEXT)"},
      {"analisis",
       "CREATE TABLE analisis (id INTEGER PRIMARY KEY, inicio TEXT NOT NULL, fin TEXT NOT NULL, "
       "unidades TEXT NOT NULL, archivos INTEGER NOT NULL, bytes INTEGER NOT NULL, "
       "carpetas_sin_leer INTEGER NOT NULL, resumen TEXT NOT NULL)"},
      {"ejecuciones",
       "CREATE TABLE ejecuciones (id INTEGER PRIMARY KEY, inicio TEXT NOT NULL, fin TEXT, "
       "regla_id INTEGER REFERENCES reglas (id) ON DELETE SET NULL, origen TEXT NOT NULL CHECK "
       "(origen IN ('programada', 'manual', 'mantenimiento')), descripcion TEXT NOT NULL, "
       "correcta INTEGER CHECK (correcta IN (0, 1)), errores INTEGER NOT NULL DEFAULT 0, "
       "primer_error TEXT, cuenta TEXT)"},
      {"acciones",
       "CREATE TABLE acciones (id INTEGER PRIMARY KEY, ejecucion_id INTEGER NOT NULL REFERENCES "
       "ejecuciones (id), fecha TEXT NOT NULL, tipo TEXT NOT NULL CHECK (tipo IN ('mover', "
       "'papelera', 'enlazar', 'quitar_enlace', 'restaurar', 'eliminar_definitivo', "
       "'borrar_temporal')), estado TEXT NOT NULL DEFAULT 'pendiente' CHECK (estado IN "
       "('pendiente', 'hecha', 'fallida', 'deshecha')), ruta_origen TEXT NOT NULL, ruta_destino "
       "TEXT, es_carpeta INTEGER NOT NULL DEFAULT 0 CHECK (es_carpeta IN (0, 1)), tamano INTEGER "
       "NOT NULL DEFAULT 0, motivo TEXT NOT NULL DEFAULT '', error TEXT, deshace_a INTEGER "
       "REFERENCES acciones (id))"},
      {"papelera",
       "CREATE TABLE papelera (id INTEGER PRIMARY KEY, accion_id INTEGER NOT NULL UNIQUE "
       "REFERENCES acciones (id), ruta_original TEXT NOT NULL, ruta_en_papelera TEXT NOT NULL, "
       "es_carpeta INTEGER NOT NULL DEFAULT 0 CHECK (es_carpeta IN (0, 1)), tamano INTEGER NOT "
       "NULL DEFAULT 0, entrada_en TEXT NOT NULL, borrar_despues_de TEXT NOT NULL, restaurado_en "
       "TEXT, eliminado_en TEXT)"},
      {"ajustes", "CREATE TABLE ajustes (clave TEXT PRIMARY KEY, valor TEXT NOT NULL)"},
      {"albumes_enlaces",
       "CREATE TABLE albumes_enlaces (ruta_album TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, "
       "ruta_biblioteca TEXT NOT NULL COLLATE NOCASE)"},
      {"programas",
       "CREATE TABLE programas (id INTEGER PRIMARY KEY, clave TEXT NOT NULL UNIQUE, nombre TEXT "
       "NOT NULL, editor TEXT, ruta TEXT, unidad TEXT, tamano INTEGER, ultimo_uso TEXT, restos "
       "TEXT NOT NULL DEFAULT '[]', desinstalado_en TEXT, version TEXT, desinstalador TEXT, "
       "instalado_en TEXT, origen TEXT NOT NULL DEFAULT 'escritorio' CHECK (origen IN "
       "('escritorio', 'tienda', 'referencia')), tamano_aprox INTEGER NOT NULL DEFAULT 0, "
       "visto_en TEXT, medido_en TEXT, visible INTEGER NOT NULL DEFAULT 1 CHECK (visible IN (0, "
       "1)), icono TEXT)"},
      {"restos",
       "CREATE TABLE restos (ruta TEXT PRIMARY KEY COLLATE NOCASE, tamano INTEGER NOT NULL "
       "DEFAULT 0, seguro INTEGER NOT NULL DEFAULT 0 CHECK (seguro IN (0, 1)), programa TEXT, "
       "detectado_en TEXT NOT NULL, aprobado INTEGER NOT NULL DEFAULT 0 CHECK (aprobado IN (0, "
       "1)), accion_id INTEGER REFERENCES acciones (id), quitado_en TEXT, error TEXT)"},
      {"programas_eventos",
       "CREATE TABLE programas_eventos (id INTEGER PRIMARY KEY, fecha TEXT NOT NULL, tipo TEXT "
       "NOT NULL CHECK (tipo IN ('instalado', 'desinstalado', 'aviso', 'resto', 'movido', "
       "'traslado_omitido')), nombre TEXT "
       "NOT NULL, detalle TEXT)"},
      {"huellas",
       "CREATE TABLE huellas (id INTEGER PRIMARY KEY, programa TEXT NOT NULL, nombre TEXT NOT "
       "NULL, ruta TEXT NOT NULL COLLATE NOCASE, origen TEXT NOT NULL CHECK (origen IN "
       "('instalacion', 'deteccion', 'posterior')), detectada_en TEXT NOT NULL, UNIQUE "
       "(programa, ruta))"},
      {"inventario_carpetas",
       "CREATE TABLE inventario_carpetas (ruta TEXT PRIMARY KEY COLLATE NOCASE, visto_en TEXT "
       "NOT NULL)"},
      {"ia_registro",
       "CREATE TABLE ia_registro (id INTEGER PRIMARY KEY, fecha TEXT NOT NULL, pregunta TEXT NOT "
       "NULL, respuesta TEXT NOT NULL, util INTEGER CHECK (util IN (0, 1)), sin_resolver INTEGER "
       "NOT NULL DEFAULT 0 CHECK (sin_resolver IN (0, 1)), mejora INTEGER NOT NULL DEFAULT 0 "
       "CHECK (mejora IN (0, 1)))"},
      {"propuestas",
       "CREATE TABLE propuestas (id INTEGER PRIMARY KEY, fecha TEXT NOT NULL, tipo TEXT NOT NULL "
       "CHECK (tipo IN ('idea', 'problema', 'otra')), texto TEXT NOT NULL, enviada_en TEXT, area "
       "TEXT, diagnostico TEXT)"},
  };
  return golden;
}

// The named indexes: table(columns), with the WHERE clause of the partial ones.
const std::map<std::string, std::string>& golden_indexes() {
  // Written in the form actual_indexes produces: columns in index order, a comma with no space
  // between them, and the WHERE clause flattened to one line.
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

// Rebuilds each named index as "table(columns)" plus any WHERE clause, keyed by index name, so the
// result can be compared whole with golden_indexes.
std::map<std::string, std::string> actual_indexes(db::Database& db) {
  std::map<std::string, std::string> indexes;
  // SQLite stores no SQL for the indexes it makes itself for UNIQUE and PRIMARY KEY, so the last
  // condition leaves those out. Each row holds the index name, its table and its SQL, in that
  // order.
  for (auto& row : query_rows(db,
                              "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = "
                              "'index' AND sql IS NOT NULL")) {
    std::string text = row[1] + "(";
    bool first = true;
    // index_info returns the rank in the index, the column number and the column name, so col[2]
    // is the name. For archivos_tamano_nube the text grows from "archivos(" to "archivos(tamano"
    // and then "archivos(tamano,en_la_nube".
    for (auto& col : query_rows(db, "PRAGMA index_info(" + row[0] + ")")) {
      text += (first ? "" : ",") + col[2];
      first = false;
    }
    text += ")";
    auto where = row[2].find(" WHERE ");
    if (where != std::string::npos) {
      // The cut begins at the space before WHERE, so the clause can be appended straight after the
      // closing bracket.
      std::string clause = row[2].substr(where);
      // One line, single spaces: the schema text may wrap its WHERE clause.
      std::string flat;
      for (char c : clause) {
        // The newline must become a space before the next test, or a line break followed by
        // indentation would leave more than one space. "NULL", a newline, two spaces and "AND"
        // come out as "NULL AND".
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

#if !defined(_WIN32)
// The descriptors of this process that point at `host`.
int open_descriptors_on(const std::filesystem::path& host) {
  // Each entry under /proc/self/fd is a symbolic link to what the descriptor has open, so
  // comparing link targets counts the handles this process still holds on the file.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // An entry can vanish between being listed and being read. The error code form skips it where
    // the other overload would throw.
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target == host) ++count;
  }
  return count;
}
#endif

class OpenDatabaseTest : public ::testing::Test {
 protected:
  // Only the folder is made here. The database file is left to each test, since whether it exists
  // beforehand is often what the test is about.
  void SetUp() override { pc_.mkdirs(kFolder); }
  TestMachine pc_;
};

TEST_F(OpenDatabaseTest, NewFileHasTheFullSchemaInWalWithOnlyTheTestModeRow) {
  auto db = db::open_database(kDbPath);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_TRUE(pc_.exists(kDbPath));

  EXPECT_EQ(user_version(*db), 16);
  // WAL mode is stored in the file, but the three settings after it belong to the connection, so
  // every open has to set them again.
  EXPECT_EQ(scalar(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(*db, "PRAGMA synchronous"), "2");  // FULL
  EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), "1");
  // In milliseconds: a statement waits up to five seconds for another connection's lock before it
  // fails.
  EXPECT_EQ(scalar(*db, "PRAGMA busy_timeout"), "5000");
  // The page size has to be chosen before the first page is written. A file that already has
  // content keeps its own, as AnExistingFileKeepsItsPageSize checks.
  EXPECT_EQ(scalar(*db, "PRAGMA page_size"), "16384");

  std::vector<std::string> expected_tables;
  for (const auto& [name, columns] : golden_columns()) expected_tables.push_back(name);
  // Comparing the full list also catches an extra table, which the loops below would miss because
  // they walk the golden names only.
  EXPECT_EQ(table_names(*db), expected_tables);
  // Guards the golden map itself: a table name entered twice would be dropped silently by the map
  // and leave fewer entries.
  EXPECT_EQ(expected_tables.size(), 18u);
  for (const auto& [table, columns] : golden_columns()) {
    std::vector<std::string> actual;
    // table_info returns position, name, type, not-null flag, default and key position. The
    // position is skipped, since the order of the rows already carries it. A missing default
    // arrives as "NULL" and is turned into an empty field, giving "ruta|TEXT|1||0".
    for (auto& c : query_rows(*db, "PRAGMA table_info(" + table + ")")) {
      actual.push_back(c[1] + "|" + c[2] + "|" + c[3] + "|" + (c[4] == "NULL" ? "" : c[4]) + "|" +
                       c[5]);
    }
    EXPECT_EQ(actual, columns) << table;
  }
  EXPECT_EQ(actual_indexes(*db), golden_indexes());
  auto definitions = table_definitions(*db);
  for (const auto& [table, definition] : golden_definitions()) {
    // A table missing from the result yields an empty text here, so it fails the comparison under
    // its own name.
    EXPECT_EQ(definitions[table], definition) << table;
  }

  EXPECT_EQ(query_rows(*db, "SELECT clave, valor FROM ajustes"),
            (Rows{{"actuar_en_carpetas_reales", "0"}}));
}

TEST_F(OpenDatabaseTest, SchemaConstraintsRefuseWhatTheyMust) {
  auto opened = db::open_database(kDbPath);
  ASSERT_TRUE(opened) << opened.error().text();
  db::Database& db = *opened;
  // The rows up to the case table are what the cases collide with, so they must go in first.
  // Without the folder row, for instance, the UPDATE of vigilada would touch nothing and be
  // accepted.
  exec(db, "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\', 'x')");
  exec(db, "INSERT INTO carpetas (ruta, tipo) VALUES ('C:\\Fotos', 'imagenes')");
  exec(db,
       "INSERT INTO reglas (id, clave, nombre, carpetas, filtro, accion, frecuencia, creada_en) "
       "VALUES (1, 'capturas', 'r', '[]', '{}', 'papelera', 'diaria', 'x')");
  // This sighting and run 1 both point at rule 1. They are the rows that the deletion at the end
  // of the test must remove and clear.
  exec(db, "INSERT INTO vistos (regla_id, ruta, visto_en) VALUES (1, 'C:\\a', 'x')");
  exec(db,
       "INSERT INTO ejecuciones (id, inicio, regla_id, origen, descripcion) "
       "VALUES (1, 'x', 1, 'manual', 'd')");
  // Run 2 has no rule but gets an action below, so the refusal to delete it can come only from
  // that action.
  exec(db,
       "INSERT INTO ejecuciones (id, inicio, origen, descripcion) VALUES (2, 'x', 'manual', 'd')");
  exec(db,
       "INSERT INTO acciones (ejecucion_id, fecha, tipo, ruta_origen) "
       "VALUES (2, 'x', 'mover', 'C:\\a')");

  struct Case {
    const char* what;
    const char* sql;
    // Whether SQLite must take the statement. The accepted cases keep the test from passing on a
    // schema that refuses everything.
    bool accepted;
  };
  // Some refusals are indirect. A perfil row without an id would be numbered 2, one above the
  // existing row, and break CHECK (id = 1). 'c:\fotos' meets 'C:\Fotos' because the UNIQUE column
  // compares with NOCASE. Two rules with a NULL key are accepted because UNIQUE treats NULLs as
  // distinct. Run 2 cannot go because its action refers to it and that foreign key has no ON
  // DELETE rule.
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
    // The statement is runtime text from the table, which does not convert to db::Sql, so it goes
    // to SQLite through the raw handle. The cases share one database, and whatever an accepted one
    // inserts stays for those after it.
    int rc = sqlite3_exec(db.handle(), c.sql, nullptr, nullptr, nullptr);
    EXPECT_EQ(rc == SQLITE_OK, c.accepted) << c.what;
  }

  // Deleting a rule clears it from its runs and removes its sightings.
  exec(db, "DELETE FROM reglas WHERE id = 1");
  // ON DELETE SET NULL keeps the run and clears its rule, while CASCADE deletes the sighting. Both
  // act only while foreign_keys is on for this connection, so this also exercises that setting.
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
  // In WAL mode readers are not blocked by a writer, so the open can still read the schema version
  // and find nothing to do.
  auto db = db::open_database(kDbPath);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(user_version(*db), 16);
  // A second row, or an error on the key, would mean the first-time data was being written again.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM ajustes"), "1");
}

TEST_F(OpenDatabaseTest, AnExistingFileKeepsItsPageSize) {
  {
    auto bare = db::open_bare_connection(kDbPath);
    ASSERT_TRUE(bare);
    ASSERT_TRUE(bare->execute("PRAGMA page_size = 4096; CREATE TABLE antes (x)"));
  }
  auto db = db::open_database(kDbPath);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(scalar(*db, "PRAGMA page_size"), "4096");
  EXPECT_EQ(user_version(*db), 16);
}

TEST_F(OpenDatabaseTest, OpenWaitsForALockHeldDuringItsFirstPragmas) {
  { ASSERT_TRUE(db::open_bare_connection(kDbPath)); }  // an empty file, in rollback mode
  // Another connection holds the file exclusively for 300 ms while the open runs: the busy
  // timeout, set before the first pragma, lets the open wait for it instead of failing.
  std::promise<void> locked;
  // The second connection lives in its own thread because the main thread will be blocked inside
  // open_database while the lock is held.
  std::jthread holder([&] {
    auto db = db::open_bare_connection(kDbPath);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("BEGIN EXCLUSIVE"));
    locked.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(db->execute("COMMIT"));
  });
  // Waits until the lock is really held; otherwise the open could finish first and meet no lock at
  // all. The 300 ms hold is well inside the 5000 ms busy timeout.
  locked.get_future().wait();
  auto db = db::open_database(kDbPath);
  holder.join();
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(scalar(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(user_version(*db), 16);
}

TEST_F(OpenDatabaseTest, ClosingReleasesTheFileWhateverStatementsWereKept) {
  auto db = db::open_database(kDbPath);
  ASSERT_TRUE(db);
  { ASSERT_TRUE(db->prepare("SELECT count(*) FROM ajustes")); }  // kept by the connection
  // A different literal from the one above, so this is a separate statement and not the one the
  // connection kept.
  auto outliving = db->prepare("SELECT valor FROM ajustes");
  ASSERT_TRUE(outliving);
  // The close has to let go of the kept statement by itself. The one in `outliving` belongs to the
  // caller and is still usable as an object, so the file stays open behind it.
  db->close();
  // Only the statement still alive holds the closed connection, until it goes.
  EXPECT_FALSE(os().files().rename(kDbPath, std::string(kFolder) + "\\otro.db"));
  *outliving = db::Statement();
  // Succeeding now shows that the caller's statement was the last hold. Had the kept one survived
  // the close, this rename would fail like the first.
  EXPECT_TRUE(os().files().rename(kDbPath, std::string(kFolder) + "\\otro.db"));
}

TEST_F(OpenDatabaseTest, NewerFileIsRefusedAndLeftAsItIs) {
  {
    auto db = db::open_database(kDbPath);
    ASSERT_TRUE(db);
    // One above the highest version the program knows, the smallest number that must be refused.
    // The block then closes this connection, so the next open starts from the file.
    ASSERT_TRUE(db->execute("PRAGMA user_version = 17"));
  }
  auto db = db::open_database(kDbPath);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().text(),
            "la base de datos es de una versión más nueva de Quib (esquema 17; esta versión "
            "conoce hasta el 16)");
  // The fields are the version found and then the highest known one. Swapping them would still
  // compile, so the debug text below pins each value to its name.
  EXPECT_EQ(db.error(), db::DbError(db::DbError::TooNew{17, 16}));
  EXPECT_EQ(db.error().debug(), "TooNew { found: 17, known: 16 }");

  // open_database would refuse the file again, so a bare connection is used to see that the stored
  // number was not changed.
  auto bare = db::open_bare_connection(kDbPath);
  ASSERT_TRUE(bare);
  EXPECT_EQ(user_version(*bare), 17);
}

TEST_F(OpenDatabaseTest, FileThatIsNotADatabaseFailsAndLeavesNoConnection) {
  // The content must not be empty, because SQLite accepts an empty file as a new database. These
  // 4096 bytes lack the SQLite header, which gives SQLITE_NOTADB, code 26.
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
#if !defined(_WIN32)
  // Counted before the rename below: the descriptor links follow a renamed file, so afterwards a
  // leaked one would no longer match `host`.
  EXPECT_EQ(open_descriptors_on(host), 0);
#endif
  // Nothing holds the file: it can be moved.
  EXPECT_TRUE(os().files().rename(kDbPath, std::string(kFolder) + "\\otro.db"));
}

TEST_F(OpenDatabaseTest, PathsNameOneFileWhateverTheirCase) {
  {
    auto db = db::open_database(kDbPath);
    ASSERT_TRUE(db);
    // A marker row: only the file written here can answer the query after the second open.
    exec(*db, "INSERT INTO ajustes VALUES ('k', 'v')");
  }
  // Both the folder and the extension change case, so matching the file name alone would not be
  // enough to find the file.
  auto db = db::open_database(text::to_upper(kFolder) + "\\quib.DB");
  ASSERT_TRUE(db) << db.error().text();
  // Had the other spelling created a new database, it would hold no row for 'k' and this would
  // read "<no row>".
  EXPECT_EQ(scalar(*db, "SELECT valor FROM ajustes WHERE clave = 'k'"), "v");
  // The emulated PC keeps its files on a host that tells case apart: no second file was made.
  if (kEmulatedMachine) {
    EXPECT_FALSE(std::filesystem::exists(pc_.host(kFolder) / "QUIB.DB"));
  }
}

TEST_F(OpenDatabaseTest, UnusablePathFailsBeforeTouchingAnyFile) {
  // The length is given because the path holds a NUL as its fifth character. Built from the
  // literal alone, the string would stop there and name 'C:\a', an ordinary path.
  auto db = db::open_database(std::string("C:\\a\0b.db", 9));
  ASSERT_FALSE(db);
  ASSERT_NE(db.error().sqlite(), nullptr);
  EXPECT_EQ(db.error().sqlite()->primary, SQLITE_CANTOPEN);
  EXPECT_EQ(db.error().text(), "error de la base de datos: unable to open database file");
}

// A run with administrator rights opens a file the user wrote: nothing planted in its schema may
// run code, and the schema tables cannot be written to corrupt it on purpose.
TEST_F(OpenDatabaseTest, AnUntrustedFileIsOpenedDefensively) {
  {
    // The normal mode is used to prepare the file. Creating the trigger only stores its text; its
    // body runs when a row is inserted into ajustes.
    auto own = db::open_database(kDbPath);
    ASSERT_TRUE(own);
    exec(*own, "CREATE TRIGGER plantado AFTER INSERT ON ajustes BEGIN SELECT "
               "load_extension('C:\\Users\\usuario\\malo.dll'); END");
  }
  // This mode opens what is already there, so a missing file is an error and not a reason to
  // create one.
  EXPECT_FALSE(db::open_database("C:\\Users\\usuario\\falta\\quib.db",
                                 db::OpenMode::ExistingUntrusted));
  auto db = db::open_database(kDbPath, db::OpenMode::ExistingUntrusted);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(scalar(*db, "PRAGMA trusted_schema"), "0");
  int defensive = -1;
  // A value of -1 asks SQLite to report the setting without changing it. The variable starts at -1
  // as well, so a call that wrote nothing could not pass for "on".
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
  EXPECT_EQ(defensive, 1);
  // The planted trigger cannot call the loader, so the insert it guards fails.
  auto planted = db->execute("INSERT INTO ajustes (clave, valor) VALUES ('x', 'y')");
  ASSERT_FALSE(planted);
  // The message must name the function. That ties the failure to the trigger and not to some other
  // reason, such as the table refusing the row.
  EXPECT_NE(planted.error().text().find("load_extension"), std::string::npos);
  // writable_schema is ignored: the schema table stays read-only.
  exec(*db, "PRAGMA writable_schema = ON");
  EXPECT_FALSE(db->execute("UPDATE sqlite_master SET sql = 'x' WHERE name = 'plantado'"));
#if !defined(_WIN32)
  // The emulated PC logs each library a load asks for: none was asked for.
  EXPECT_FALSE(std::filesystem::exists(pc_.pc().dir() / "log" / "libraries.jsonl"));
#endif
}

TEST(SqliteErrorTest, BareCodeAndConnectionErrorsAreFilled) {
  // Only a code is given, so the primary and extended codes are both 5 and the message is SQLite's
  // standard text for it.
  auto bare = db::sqlite_error(SQLITE_BUSY);
  EXPECT_EQ(bare, (SqliteError{5, 5, std::string("database is locked")}));
  EXPECT_EQ(db::sqlite_error_to_string(bare), "database is locked");
  // The database prefix is added at this level; sqlite_error_to_string gives the bare message. The
  // variant for rules must give the same text as this one.
  EXPECT_EQ(db::db_error_to_string(bare), "error de la base de datos: database is locked");
  EXPECT_EQ(db::db_error_to_string_for_rules(bare),
            "error de la base de datos: database is locked");
}

// SQL text comes only from literals: no runtime text converts to it.
static_assert(!std::is_convertible_v<const char*, db::Sql>);
static_assert(!std::is_convertible_v<std::string, db::Sql>);
// is_constructible covers explicit construction too, which the two checks above would not notice.
static_assert(!std::is_constructible_v<db::Sql, std::string_view>);

TEST(StatementTest, ColumnsOfTheWrongKindAreErrors) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
  db::Database db(handle);
  // One row with a column of each kind: NULL, an integer, text, and a single byte ff labelled as
  // text, which is not valid UTF-8. The alias gives the first column a name that the error message
  // can be checked against.
  auto stmt = db.prepare("SELECT NULL AS valor, 7, 'texto', CAST(x'ff' AS TEXT)");
  ASSERT_TRUE(stmt);
  // The star reads the flag inside the result, so this demands a row. Without it the check would
  // pass for a query that ran and returned nothing.
  ASSERT_TRUE(*stmt->step());
  auto null_text = stmt->column_text(0);
  ASSERT_FALSE(null_text);
  EXPECT_EQ(null_text.error().primary, SQLITE_MISMATCH);
  EXPECT_EQ(null_text.error().text(), "Invalid column type Null at index: 0, name: valor");
  // SQLite would convert silently here, turning 7 into "7" and, further down, 'texto' into 0. The
  // wrapper reports the mismatch instead, so a wrong column order cannot pass as data.
  EXPECT_FALSE(stmt->column_text(1));
  EXPECT_EQ(*stmt->column_text(2), "texto");
  EXPECT_FALSE(stmt->column_text(3));  // not UTF-8
  EXPECT_EQ(*stmt->column_int64(1), 7);
  EXPECT_FALSE(stmt->column_int64(2));
  // For columns that may be NULL this reader gives an empty optional where column_text gives an
  // error.
  EXPECT_EQ(*stmt->column_optional_text(0), std::nullopt);

  // An unknown table is found while the SQL is compiled, so the error comes from prepare and no
  // statement exists. Code 1 is SQLITE_ERROR.
  auto bad = db.prepare("SELECT * FROM no_such_table");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (SqliteError{1, 1, std::string("no such table: no_such_table")}));
}

TEST(StatementTest, ALiteralPreparedAgainIsItsStatementResetWithNoValues) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
  db::Database db(handle);
  ASSERT_TRUE(db.execute("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);"));
  // A lambda, so that every call prepares the very same literal, which is what the connection
  // recognises a kept statement by.
  auto select = [&db] { return db.prepare("SELECT a, ?1 FROM t ORDER BY a"); };
  sqlite3_stmt* kept = nullptr;
  {
    auto stmt = select();
    ASSERT_TRUE(stmt);
    // Compared later by address, to tell a statement handed out again from one newly compiled.
    kept = stmt->handle();
    // The bound value and the unfinished step are left behind deliberately; they are what the next
    // user of the statement must not see.
    ASSERT_TRUE(stmt->bind(1, "valor"));
    ASSERT_TRUE(*stmt->step());  // left on its first row
  }
  auto again = select();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->handle(), kept);
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(*again->column_int64(0), 1);  // from the first row again
  EXPECT_EQ(again->column_type(1), SQLITE_NULL);  // no value bound
  // While it is in use, the same literal is another statement.
  auto meanwhile = select();
  ASSERT_TRUE(meanwhile);
  EXPECT_NE(meanwhile->handle(), kept);
  // A statement left stepping holds no read open: the table can be dropped once it is back.
  again = db::Statement();
  meanwhile = db::Statement();
  // SQLite refuses to drop a table while a SELECT on the same connection is part way through, and
  // `again` was left on its first row. Success here means that handing a statement back also
  // resets it.
  EXPECT_TRUE(db.execute("DROP TABLE t"));
}

TEST(TransactionTest, RollsBackUnlessCommitted) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
  db::Database db(handle);
  ASSERT_TRUE(db.execute("CREATE TABLE t (a INTEGER)"));
  {
    // No commit follows in this block, so the end of the scope has to undo the insert.
    auto tx = db::Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM t"), "0");
  // The transaction must be over and not merely emptied, since SQLite does not nest BEGIN and the
  // next block starts another one.
  EXPECT_FALSE(db.in_transaction());
  {
    // An immediate transaction takes the write lock at once instead of at the first write.
    auto tx = db::Transaction::begin(db, db::TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)"));
    // After this the end of the scope must leave the data alone. Reading 2 afterwards, and not 1,
    // shows that only the committed insert survived.
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(scalar(db, "SELECT a FROM t"), "2");
}

}  // namespace
}  // namespace quib::test
