// The database watcher's cycle and loop.
#include "core/changes/data_watcher.h"

#include <array>
#include <chrono>

#include "core/named_locks.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::changes {

namespace {

// Polls the backup lock, the database and the drives, and turns differences from the last look
// into section names. run_data_change_watcher owns one DataChangeWatcher and hands each non-empty
// result of cycle() to the sink on the thread it runs on. The watcher's members hold the previous
// state, which is replaced after a comparison. SQLite's data_version is the cheap gate before the
// six larger queries, so the connection stays open between cycles.
constexpr std::chrono::milliseconds kCycleInterval{3000};

// The six fingerprint queries, in the order they run and are compared: inventory, health,
// settings, organization, history, backup. Each answers one row of one text.
constexpr std::array<std::string_view, 6> kSectionOrder{kSectionInventory, kSectionHealth,
                                                        kSectionSettings,  kSectionOrganization,
                                                        kSectionHistory,   kSectionBackup};

// The texts are compared only for equality, never parsed here. The inner ORDER BY keeps the rows
// in a stable order; without it, unchanged rows could give a different text and report a change.
// Index 5, backup, is served by the default case.
db::SqlResult<std::string> fingerprint(db::Database& conn, std::size_t index) {
  auto run = [&](db::Sql sql) -> db::SqlResult<std::string> {
    auto stmt = TRY(conn.prepare(sql));
    if (!TRY(stmt.step())) return std::string();
    // A missing row and a NULL both count as an empty text; only a database error makes the
    // fingerprint fail.
    auto text = TRY(stmt.column_optional_text(0));
    return text.value_or(std::string());
  };
  switch (index) {
    case 0:
      return run(
          "SELECT json_array((SELECT valor FROM ajustes WHERE clave = 'programas_huella'),\n"
          "                (SELECT MAX(id) FROM programas_eventos),\n"
          "                (SELECT json_group_array(json_array(clave, tamano, ultimo_uso, icono)) "
          "FROM\n"
          "                (SELECT clave, tamano, ultimo_uso, icono FROM programas WHERE visible = "
          "1 AND desinstalado_en IS NULL ORDER BY clave)))");
    case 1:
      // Drops the member `at`, so {"at":1,"x":2} and {"at":5,"x":2} give the same text and a new
      // `at` alone reports nothing. json_valid guards json_remove, which raises an error on
      // malformed JSON and would end the whole round of six.
      return run(
          "SELECT json_group_array(json_array(clave, CASE WHEN json_valid(valor) THEN "
          "json_remove(valor, '$.at') ELSE valor END)) FROM\n"
          "                (SELECT clave, valor FROM ajustes WHERE clave IN ('salud_discos', "
          "'salud_sondeo') ORDER BY clave)");
    case 2:
      return run(
          "SELECT json_array((SELECT carpeta_raiz FROM perfil WHERE id = 1),\n"
          "                (SELECT json_group_array(json_array(clave, valor)) FROM\n"
          "                (SELECT clave, valor FROM ajustes WHERE clave IN ('avisos', "
          "'actuar_en_carpetas_reales', 'programas_movibles') ORDER BY clave)))");
    case 3:
      // Everything the organization overview reads from the database: the rules, every
      // setting behind its sentences and switches (sorting, folder names, phone, switches,
      // learned exceptions, test mode, big programs, weekly duplicates), the library root and
      // the input folders; whichever screen or process writes one, Organización follows.
      return run(
          "SELECT json_array((SELECT json_group_array(json_array(id, clave, nombre, activa, "
          "carpetas, filtro, ultima_ejecucion)) FROM\n"
          "                (SELECT * FROM reglas ORDER BY id)), (SELECT "
          "json_group_array(json_array(clave, valor)) FROM\n"
          "                (SELECT clave, valor FROM ajustes WHERE clave IN ('orden_fotos', "
          "'orden_videos', 'carpetas_fotos', 'carpetas_videos', 'carpetas_usadas', 'movil', "
          "'quitar_restos', 'programas_sin_uso', 'apartar_capturas', 'documentos_sueltos', "
          "'repetidos_semanales', 'repartir_espacio', 'aprendido_reglas', "
          "'actuar_en_carpetas_reales') ORDER BY clave)),\n"
          "                (SELECT carpeta_raiz FROM perfil WHERE id = 1),\n"
          "                (SELECT json_group_array(json_array(ruta, vigilada)) FROM\n"
          "                (SELECT ruta, vigilada FROM carpetas WHERE tipo = 'entrada' ORDER BY "
          "id)))");
    case 4:
      // Only the newest 200 runs enter the text; acciones and papelera enter as counts and a
      // highest id, so the text stays short as the tables grow. An action going from 'pendiente'
      // to 'deshecha' keeps the total and MAX(id) but changes both state counts.
      return run(
          "SELECT json_array((SELECT json_group_array(json_array(id, fin, correcta, errores)) "
          "FROM\n"
          "                (SELECT * FROM ejecuciones ORDER BY id DESC LIMIT 200)),\n"
          "                (SELECT COUNT(*) FROM acciones), (SELECT MAX(id) FROM acciones),\n"
          "                (SELECT COUNT(*) FROM acciones WHERE estado = 'pendiente'),\n"
          "                (SELECT COUNT(*) FROM acciones WHERE estado = 'deshecha'),\n"
          "                (SELECT COUNT(*) FROM papelera WHERE restaurado_en IS NULL AND "
          "eliminado_en IS NULL))");
    default:
      return run(
          "SELECT json_group_array(json_array(clave, valor)) FROM\n"
          "                (SELECT clave, valor FROM ajustes WHERE clave LIKE 'copia_%' OR clave = "
          "'disco_copia' ORDER BY clave)");
  }
}

db::SqlResult<std::int64_t> read_data_version(db::Database& conn) {
  // SQLite changes this number when another connection commits to the database; its values can be
  // compared only within one connection.
  auto stmt = TRY(conn.prepare("PRAGMA data_version"));
  if (!TRY(stmt.step())) return std::int64_t{0};
  return stmt.column_int64(0);
}

bool system_drive_low(const std::vector<core::DriveInfo>& drives) {
  for (const auto& d : drives) {
    if (d.is_system && d.free_bytes < kLowSystemSpaceLine) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> drive_list_changes(const std::vector<core::DriveInfo>& before,
                                            const std::vector<core::DriveInfo>& after) {
  std::vector<std::string> out;
  if (before == after) return out;
  bool devices = before.size() != after.size();
  // With different counts `devices` is already true and the loop is skipped, so after[i] is never
  // read past its end, for example with three drives before and two after.
  for (std::size_t i = 0; !devices && i < before.size(); ++i) {
    devices = before[i].letter != after[i].letter || before[i].serial != after[i].serial ||
              before[i].kind != after[i].kind;
  }
  if (devices) out.emplace_back(kSectionDevices);
  // Only crossing the line counts, in either direction: with the same drives, 16 GiB free falling
  // to 14 gives settings and storage, 14 falling to 13 only storage. Exactly 15 GiB is not low.
  if (system_drive_low(before) != system_drive_low(after)) out.emplace_back(kSectionSettings);
  out.emplace_back(kSectionStorage);
  return out;
}

DataChangeWatcher::DataChangeWatcher(std::string db_path)
    : db_path_(std::move(db_path)),
      backup_held_(core::probe_named_mutex(core::kBackupMutex)),
      drives_(core::all_drives()) {}

std::vector<std::string> DataChangeWatcher::cycle() {
  if (!conn_) {
    if (auto opened = db::open_read_only_connection(db_path_)) conn_ = std::move(*opened);
  }
  std::vector<std::string> out;
  bool held = core::probe_named_mutex(core::kBackupMutex);
  if (held != backup_held_) {
    out.emplace_back(kSectionBackup);
    backup_held_ = held;
  }
  if (conn_) compare_fingerprints(out);
  compare_drives(out);
  return out;
}

void DataChangeWatcher::compare_fingerprints(std::vector<std::string>& out) {
  // Read before the fingerprints: a commit that lands in between leaves the older number stored,
  // so the next cycle compares again. Read afterwards, the number could hide that commit.
  auto version = read_data_version(conn_);
  if (!version) return;
  if (fingerprints_ && *version == data_version_) return;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kSectionOrder.size(); ++i) {
    auto text = fingerprint(conn_, i);
    // Leaves before anything is stored, so the next cycle runs all six queries again against the
    // same baseline.
    if (!text) return;
    texts.push_back(std::move(*text));
  }
  if (fingerprints_) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] != (*fingerprints_)[i]) out.emplace_back(kSectionOrder[i]);
    }
  }
  fingerprints_ = std::move(texts);
  data_version_ = *version;
}

void DataChangeWatcher::compare_drives(std::vector<std::string>& out) {
  std::vector<core::DriveInfo> now = core::all_drives();
  for (auto& section : drive_list_changes(drives_, now)) out.push_back(std::move(section));
  drives_ = std::move(now);
}

void run_data_change_watcher(std::stop_token stop, std::string db_path, const SectionsSink& sink) {
  DataChangeWatcher watcher(std::move(db_path));
  // `stop` is looked at only here, so a request made during a cycle or the sleep takes effect once
  // the sleep has ended.
  while (!stop.stop_requested()) {
    auto sections = watcher.cycle();
    if (!sections.empty()) sink(sections);
    os().clock().sleep(kCycleInterval);
  }
}

}  // namespace quib::changes
