// The migration runner and its sixteen scripts. Each script runs as one batch inside its step's
// transaction, followed by the PRAGMA that records its version.
#include "db/migrations.h"

#include <array>

namespace quib::db {
namespace {

struct Step {
  Sql script;
  Sql set_version;
};

// Step 1: the initial schema. reglas, ejecuciones, acciones and papelera in their first forms,
// archivos and programas with their first columns.
constexpr char kStep1[] = R"sql(
-- Profile row and folder structure.
CREATE TABLE perfil (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  carpeta_raiz TEXT NOT NULL,
  hora_mantenimiento TEXT NOT NULL DEFAULT '04:00',
  idioma TEXT NOT NULL DEFAULT 'es',
  creado_en TEXT NOT NULL
);
CREATE TABLE carpetas (
  id INTEGER PRIMARY KEY,
  ruta TEXT NOT NULL UNIQUE COLLATE NOCASE,
  tipo TEXT NOT NULL CHECK (tipo IN ('imagenes', 'videos', 'capturas', 'grabaciones', 'albumes',
    'entrada', 'descargas', 'aplicaciones', 'documentos', 'otra')),
  vigilada INTEGER NOT NULL DEFAULT 0 CHECK (vigilada IN (0, 1))
);
-- First form of the rules, replaced in step 5.
CREATE TABLE reglas (
  id INTEGER PRIMARY KEY,
  nombre TEXT NOT NULL,
  carpeta_id INTEGER REFERENCES carpetas (id) ON DELETE CASCADE,
  filtro TEXT NOT NULL DEFAULT '{}',
  accion TEXT NOT NULL CHECK (accion IN ('mover', 'borrar', 'enlazar')),
  frecuencia TEXT NOT NULL,
  activa INTEGER NOT NULL DEFAULT 0 CHECK (activa IN (0, 1))
);
-- The file index.
CREATE TABLE archivos (
  id INTEGER PRIMARY KEY,
  ruta TEXT NOT NULL UNIQUE COLLATE NOCASE,
  tamano INTEGER NOT NULL,
  hash TEXT,
  fecha_captura TEXT,
  origen_fecha TEXT CHECK (origen_fecha IN ('metadatos', 'nombre', 'archivo', 'ninguna')),
  tipo_mime TEXT,
  modificado_en TEXT,
  ultimo_acceso TEXT,
  visto_en TEXT NOT NULL
);
CREATE INDEX archivos_tamano ON archivos (tamano);
CREATE INDEX archivos_hash ON archivos (hash) WHERE hash IS NOT NULL;
-- First forms of runs, actions and trash, replaced in step 3.
CREATE TABLE ejecuciones (
  id INTEGER PRIMARY KEY,
  inicio TEXT NOT NULL,
  fin TEXT,
  regla_id INTEGER REFERENCES reglas (id) ON DELETE SET NULL,
  origen TEXT NOT NULL CHECK (origen IN ('programada', 'manual')),
  correcta INTEGER CHECK (correcta IN (0, 1)),
  errores INTEGER NOT NULL DEFAULT 0,
  primer_error TEXT
);
CREATE TABLE acciones (
  id INTEGER PRIMARY KEY,
  ejecucion_id INTEGER REFERENCES ejecuciones (id) ON DELETE SET NULL,
  fecha TEXT NOT NULL,
  regla_id INTEGER REFERENCES reglas (id) ON DELETE SET NULL,
  tipo TEXT NOT NULL CHECK (tipo IN ('mover', 'papelera', 'enlazar', 'restaurar',
    'eliminar_definitivo', 'borrar_temporal')),
  ruta_origen TEXT NOT NULL,
  ruta_destino TEXT,
  tamano INTEGER NOT NULL DEFAULT 0,
  deshecha INTEGER NOT NULL DEFAULT 0 CHECK (deshecha IN (0, 1))
);
CREATE INDEX acciones_fecha ON acciones (fecha);
CREATE INDEX acciones_ejecucion ON acciones (ejecucion_id);
CREATE TABLE papelera (
  id INTEGER PRIMARY KEY,
  accion_id INTEGER NOT NULL REFERENCES acciones (id),
  ruta_original TEXT NOT NULL,
  ruta_en_papelera TEXT NOT NULL UNIQUE COLLATE NOCASE,
  borrar_despues_de TEXT NOT NULL
);
CREATE INDEX papelera_caducidad ON papelera (borrar_despues_de);
-- Album entries and the programs' first columns.
CREATE TABLE albumes_enlaces (
  ruta_album TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
  ruta_biblioteca TEXT NOT NULL COLLATE NOCASE
);
CREATE TABLE programas (
  id INTEGER PRIMARY KEY,
  clave TEXT NOT NULL UNIQUE,
  nombre TEXT NOT NULL,
  editor TEXT,
  ruta TEXT,
  unidad TEXT,
  tamano INTEGER,
  ultimo_uso TEXT,
  restos TEXT NOT NULL DEFAULT '[]',
  desinstalado_en TEXT
);
)sql";

// Step 2: disk analysis.
constexpr char kStep2[] = R"sql(
ALTER TABLE archivos ADD COLUMN unidad TEXT;
ALTER TABLE archivos ADD COLUMN categoria TEXT CHECK (categoria IN ('fotos', 'videos',
  'documentos', 'programas', 'sistema', 'basura', 'otros'));
ALTER TABLE archivos ADD COLUMN en_la_nube INTEGER NOT NULL DEFAULT 0
  CHECK (en_la_nube IN (0, 1));
ALTER TABLE archivos ADD COLUMN modificado_unix INTEGER;
CREATE INDEX archivos_unidad ON archivos (unidad);
CREATE INDEX archivos_categoria ON archivos (categoria);
CREATE TABLE analisis (
  id INTEGER PRIMARY KEY,
  inicio TEXT NOT NULL,
  fin TEXT NOT NULL,
  unidades TEXT NOT NULL,
  archivos INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  carpetas_sin_leer INTEGER NOT NULL,
  resumen TEXT NOT NULL
);
)sql";

// Step 3: history and trash in their final forms. The old tables hold no rows at this version.
constexpr char kStep3[] = R"sql(
DROP TABLE papelera;
DROP TABLE acciones;
DROP TABLE ejecuciones;
CREATE TABLE ejecuciones (
  id INTEGER PRIMARY KEY,
  inicio TEXT NOT NULL,
  fin TEXT,
  regla_id INTEGER REFERENCES reglas (id) ON DELETE SET NULL,
  origen TEXT NOT NULL CHECK (origen IN ('programada', 'manual', 'mantenimiento')),
  descripcion TEXT NOT NULL,
  correcta INTEGER CHECK (correcta IN (0, 1)),
  errores INTEGER NOT NULL DEFAULT 0,
  primer_error TEXT
);
CREATE INDEX ejecuciones_inicio ON ejecuciones (inicio);
CREATE TABLE acciones (
  id INTEGER PRIMARY KEY,
  ejecucion_id INTEGER NOT NULL REFERENCES ejecuciones (id),
  fecha TEXT NOT NULL,
  tipo TEXT NOT NULL CHECK (tipo IN ('mover', 'papelera', 'enlazar', 'quitar_enlace',
    'restaurar', 'eliminar_definitivo', 'borrar_temporal')),
  estado TEXT NOT NULL DEFAULT 'pendiente' CHECK (estado IN ('pendiente', 'hecha', 'fallida',
    'deshecha')),
  ruta_origen TEXT NOT NULL,
  ruta_destino TEXT,
  es_carpeta INTEGER NOT NULL DEFAULT 0 CHECK (es_carpeta IN (0, 1)),
  tamano INTEGER NOT NULL DEFAULT 0,
  motivo TEXT NOT NULL DEFAULT '',
  error TEXT,
  deshace_a INTEGER REFERENCES acciones (id)
);
CREATE INDEX acciones_ejecucion ON acciones (ejecucion_id);
CREATE INDEX acciones_estado ON acciones (estado);
CREATE TABLE papelera (
  id INTEGER PRIMARY KEY,
  accion_id INTEGER NOT NULL UNIQUE REFERENCES acciones (id),
  ruta_original TEXT NOT NULL,
  ruta_en_papelera TEXT NOT NULL,
  es_carpeta INTEGER NOT NULL DEFAULT 0 CHECK (es_carpeta IN (0, 1)),
  tamano INTEGER NOT NULL DEFAULT 0,
  entrada_en TEXT NOT NULL,
  borrar_despues_de TEXT NOT NULL,
  restaurado_en TEXT,
  eliminado_en TEXT
);
CREATE INDEX papelera_caducidad ON papelera (borrar_despues_de)
  WHERE restaurado_en IS NULL AND eliminado_en IS NULL;
)sql";

// Step 4: key/value settings; the program starts in test mode.
constexpr char kStep4[] = R"sql(
CREATE TABLE ajustes (
  clave TEXT PRIMARY KEY,
  valor TEXT NOT NULL
);
INSERT INTO ajustes (clave, valor) VALUES ('organizar_carpetas_reales', '0');
)sql";

// Step 5: cleanup rules in their final form, first sightings, and the test-mode switch renamed
// now that it covers cleaning too. reglas is empty at this version.
constexpr char kStep5[] = R"sql(
DROP TABLE reglas;
CREATE TABLE reglas (
  id INTEGER PRIMARY KEY,
  clave TEXT UNIQUE,
  nombre TEXT NOT NULL,
  carpetas TEXT NOT NULL,
  filtro TEXT NOT NULL,
  accion TEXT NOT NULL CHECK (accion IN ('papelera', 'eliminar')),
  frecuencia TEXT NOT NULL CHECK (frecuencia IN ('cada_30_min', 'diaria', 'semanal')),
  activa INTEGER NOT NULL DEFAULT 1 CHECK (activa IN (0, 1)),
  ultima_ejecucion TEXT,
  creada_en TEXT NOT NULL
);
CREATE TABLE vistos (
  regla_id INTEGER NOT NULL REFERENCES reglas (id) ON DELETE CASCADE,
  ruta TEXT NOT NULL COLLATE NOCASE,
  visto_en TEXT NOT NULL,
  PRIMARY KEY (regla_id, ruta)
);
UPDATE ajustes SET clave = 'actuar_en_carpetas_reales' WHERE clave = 'organizar_carpetas_reales';
)sql";

// Step 6: duplicates, unopened files and albums.
constexpr char kStep6[] = R"sql(
ALTER TABLE archivos ADD COLUMN acceso_unix INTEGER;
ALTER TABLE archivos ADD COLUMN hash_parcial TEXT;
CREATE INDEX archivos_tamano_nube ON archivos (tamano, en_la_nube);
)sql";

// Step 7: programs, leftovers and program events.
constexpr char kStep7[] = R"sql(
ALTER TABLE programas ADD COLUMN version TEXT;
ALTER TABLE programas ADD COLUMN desinstalador TEXT;
ALTER TABLE programas ADD COLUMN instalado_en TEXT;
ALTER TABLE programas ADD COLUMN origen TEXT NOT NULL DEFAULT 'escritorio'
  CHECK (origen IN ('escritorio', 'tienda', 'referencia'));
ALTER TABLE programas ADD COLUMN tamano_aprox INTEGER NOT NULL DEFAULT 0;
ALTER TABLE programas ADD COLUMN visto_en TEXT;
ALTER TABLE programas ADD COLUMN medido_en TEXT;
ALTER TABLE programas ADD COLUMN visible INTEGER NOT NULL DEFAULT 1 CHECK (visible IN (0, 1));
CREATE TABLE restos (
  ruta TEXT PRIMARY KEY COLLATE NOCASE,
  tamano INTEGER NOT NULL DEFAULT 0,
  seguro INTEGER NOT NULL DEFAULT 0 CHECK (seguro IN (0, 1)),
  programa TEXT,
  detectado_en TEXT NOT NULL,
  aprobado INTEGER NOT NULL DEFAULT 0 CHECK (aprobado IN (0, 1)),
  accion_id INTEGER REFERENCES acciones (id),
  quitado_en TEXT,
  error TEXT
);
CREATE TABLE programas_eventos (
  id INTEGER PRIMARY KEY,
  fecha TEXT NOT NULL,
  tipo TEXT NOT NULL CHECK (tipo IN ('instalado', 'desinstalado', 'aviso', 'resto')),
  nombre TEXT NOT NULL,
  detalle TEXT
);
CREATE INDEX programas_eventos_fecha ON programas_eventos (fecha);
)sql";

// Step 8: the first-run wizard counts as done where a library root already exists.
constexpr char kStep8[] = R"sql(
INSERT OR IGNORE INTO ajustes (clave, valor)
  SELECT 'asistente_completado', strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
  WHERE EXISTS (SELECT 1 FROM perfil WHERE carpeta_raiz IS NOT NULL);
)sql";

// Step 9: program icons.
constexpr char kStep9[] = R"sql(
ALTER TABLE programas ADD COLUMN icono TEXT;
)sql";

// Step 10: program footprints and the folder inventory.
constexpr char kStep10[] = R"sql(
CREATE TABLE huellas (
  id INTEGER PRIMARY KEY,
  programa TEXT NOT NULL,
  nombre TEXT NOT NULL,
  ruta TEXT NOT NULL COLLATE NOCASE,
  origen TEXT NOT NULL CHECK (origen IN ('instalacion', 'deteccion', 'posterior')),
  detectada_en TEXT NOT NULL,
  UNIQUE (programa, ruta)
);
CREATE INDEX huellas_ruta ON huellas (ruta);
CREATE TABLE inventario_carpetas (
  ruta TEXT PRIMARY KEY COLLATE NOCASE,
  visto_en TEXT NOT NULL
);
)sql";

// Step 11: the log of questions to the assistant.
constexpr char kStep11[] = R"sql(
CREATE TABLE ia_registro (
  id INTEGER PRIMARY KEY,
  fecha TEXT NOT NULL,
  pregunta TEXT NOT NULL,
  respuesta TEXT NOT NULL,
  util INTEGER CHECK (util IN (0, 1)),
  sin_resolver INTEGER NOT NULL DEFAULT 0 CHECK (sin_resolver IN (0, 1)),
  mejora INTEGER NOT NULL DEFAULT 0 CHECK (mejora IN (0, 1))
);
CREATE INDEX ia_registro_fecha ON ia_registro (fecha);
)sql";

// Step 12: the feedback queue.
constexpr char kStep12[] = R"sql(
CREATE TABLE propuestas (
  id INTEGER PRIMARY KEY,
  fecha TEXT NOT NULL,
  tipo TEXT NOT NULL CHECK (tipo IN ('idea', 'problema', 'otra')),
  texto TEXT NOT NULL,
  enviada_en TEXT
);
)sql";

// Step 13: problem reports.
constexpr char kStep13[] = R"sql(
ALTER TABLE propuestas ADD COLUMN area TEXT;
ALTER TABLE propuestas ADD COLUMN diagnostico TEXT;
)sql";

// Step 14: backup disks turned down before are offered again.
constexpr char kStep14[] = R"sql(
UPDATE ajustes SET valor = json_set(valor, '$.rejected', json('[]'))
  WHERE clave = 'disco_copia' AND json_valid(valor);
)sql";

// Step 15: program events also record automatic moves ('movido') and the moves they gave up
// ('traslado_omitido'). SQLite cannot change a CHECK in place, so the table is made again under
// its own name (keeping its CREATE text plain) and its rows are copied back with their ids.
constexpr char kStep15[] = R"sql(
CREATE TABLE programas_eventos_copia AS SELECT id, fecha, tipo, nombre, detalle FROM programas_eventos;
DROP TABLE programas_eventos;
CREATE TABLE programas_eventos (
  id INTEGER PRIMARY KEY,
  fecha TEXT NOT NULL,
  tipo TEXT NOT NULL CHECK (tipo IN ('instalado', 'desinstalado', 'aviso', 'resto', 'movido',
                                     'traslado_omitido')),
  nombre TEXT NOT NULL,
  detalle TEXT
);
INSERT INTO programas_eventos (id, fecha, tipo, nombre, detalle)
  SELECT id, fecha, tipo, nombre, detalle FROM programas_eventos_copia ORDER BY id;
DROP TABLE programas_eventos_copia;
CREATE INDEX programas_eventos_fecha ON programas_eventos (fecha);
)sql";

// Step 16: a run records the account (SID) of the process that opened it, so that the
// recovery of interrupted actions settles only the actions of its own account: the system
// account's daily pass and the user's runs never close each other's moves in flight.
constexpr char kStep16[] = R"sql(
ALTER TABLE ejecuciones ADD COLUMN cuenta TEXT;
)sql";

constexpr std::array<Step, kKnownSchemaVersion> kSteps{{
    {kStep1, "PRAGMA user_version = 1"},
    {kStep2, "PRAGMA user_version = 2"},
    {kStep3, "PRAGMA user_version = 3"},
    {kStep4, "PRAGMA user_version = 4"},
    {kStep5, "PRAGMA user_version = 5"},
    {kStep6, "PRAGMA user_version = 6"},
    {kStep7, "PRAGMA user_version = 7"},
    {kStep8, "PRAGMA user_version = 8"},
    {kStep9, "PRAGMA user_version = 9"},
    {kStep10, "PRAGMA user_version = 10"},
    {kStep11, "PRAGMA user_version = 11"},
    {kStep12, "PRAGMA user_version = 12"},
    {kStep13, "PRAGMA user_version = 13"},
    {kStep14, "PRAGMA user_version = 14"},
    {kStep15, "PRAGMA user_version = 15"},
    {kStep16, "PRAGMA user_version = 16"},
}};

}  // namespace

DbResult<void> migrate_database_to(Database& db, std::int64_t target) {
  // A first read outside any transaction: a file that is up to date (or too new) is only read.
  std::int64_t version = TRY(read_user_version(db));
  if (version > kKnownSchemaVersion) {
    return fail(DbError(DbError::TooNew{version, kKnownSchemaVersion}));
  }
  for (std::int64_t k = version + 1; k <= target; ++k) {
    // IMMEDIATE takes the write lock first, so the version read next cannot change under us;
    // another process migrating the same file waits here (busy timeout) and then finds the
    // step done.
    auto tx = TRY(Transaction::begin(db, TransactionKind::Immediate));
    std::int64_t current = TRY(read_user_version(db));
    if (current > kKnownSchemaVersion) {
      tx.rollback();
      return fail(DbError(DbError::TooNew{current, kKnownSchemaVersion}));
    }
    if (current >= k) {
      tx.rollback();
      continue;
    }
    const Step& step = kSteps[static_cast<std::size_t>(k - 1)];
    TRY(db.execute(step.script));
    TRY(db.execute(step.set_version));
    TRY(tx.commit());
  }
  return {};
}

DbResult<void> migrate_database(Database& db) {
  return migrate_database_to(db, kKnownSchemaVersion);
}

}  // namespace quib::db
