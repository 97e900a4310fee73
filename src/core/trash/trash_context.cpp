// Building the trash context from the drives, the profile row and the journal's own tables, and
// reading the live trash entries.
#include "core/trash/trash_context.h"

#include "base/text.h"
#include "base/win_path.h"
#include "core/paths/app_folders.h"
#include "core/settings/settings_store.h"
#include "core/trash/allow_lists.h"
#include "core/trash/journal.h"
#include "db/row_collectors.h"
#include "platform/platform.h"

namespace quib::trash {
namespace {

// The motives that mark earlier driver copies and program data moves; they are read back here to
// admit those paths again, so they must stay exactly as their writers spell them.
constexpr std::string_view kDriverCopyMotive =
    "Copia de controladores: Windows Update los vuelve a instalar si hacen falta";
constexpr std::string_view kProgramDataMoveMotive = kMotiveProgramDataMove;

// Column 0 of every row of a statement with the motive bound to ?1; nothing on any failure.
std::vector<std::string> paths_with_motive(db::Database& db, db::Statement stmt,
                                           std::string_view motive) {
  std::vector<std::string> out;
  if (!stmt.bind(1, motive)) return out;
  for (;;) {
    auto row = stmt.step();
    if (!row || !*row) break;
    if (auto text = stmt.column_text(0)) out.push_back(std::move(*text));
  }
  (void)db;
  return out;
}

}  // namespace

Result<TrashContext> open_trash(db::Database& connection) {
  TrashContext context;
  context.connection = &connection;

  // 1 and 2: the drives serve the choice of a library root when the profile has none.
  std::string system_drive = core::system_drive();
  context.drives = core::collect_drives(os().volumes().logical_drives(), system_drive);
  context.library_root = TRY(settings::library_root(connection, context.drives));
  context.guard.managed_folders.push_back(context.library_root);

  // 3: every folder of carpetas.
  {
    auto stmt = TRY(connection.prepare("SELECT ruta FROM carpetas"));
    for (;;) {
      if (!TRY(stmt.step())) break;
      context.guard.managed_folders.push_back(TRY(stmt.column_text(0)));
    }
  }

  // 4 and 5.
  context.system_root = system_drive + "\\";
  context.local_trash = paths::local_trash_folder();
  context.guard.system_root_components = winpath::lowercase_components(context.system_root);
  context.guard.cache_base_components = context.guard.system_root_components;
  // Deleting at once reaches only this user's temporary and cache folders and Recycle Bin.
  if (auto profile = os().env().variable("USERPROFILE");
      profile && winpath::is_absolute(*profile) && !winpath::has_dot_dot(*profile)) {
    auto components = winpath::lowercase_components(*profile);
    if (components.size() >= 2) context.guard.user_profile_components = std::move(components);
  }
  context.guard.user_sid = text::to_lower(os().processes().current_user_sid());

  // 6: leftovers already removed through the journal (best effort).
  if (auto stmt = connection.prepare("SELECT ruta FROM restos WHERE accion_id IS NOT NULL")) {
    if (auto rows = db::collect_removed_leftover_rows(*stmt)) {
      for (auto& row : *rows) context.guard.allowed_items.push_back(std::move(row));
    }
  }

  // 7: earlier driver copies (best effort; refusals skipped).
  if (auto stmt = connection.prepare(
          "SELECT DISTINCT ruta_origen FROM acciones WHERE tipo = 'papelera' AND motivo = ?1")) {
    for (const auto& path : paths_with_motive(connection, std::move(*stmt), kDriverCopyMotive)) {
      (void)allow_driver_copy_folder(context, path, context.system_root);
    }
  }

  // 8: earlier program data moves, when the profile folder is known.
  if (auto profile = os().env().variable("USERPROFILE"); profile && !profile->empty()) {
    if (auto stmt = connection.prepare(
            "SELECT DISTINCT ruta_origen FROM acciones WHERE tipo = 'mover' AND motivo = ?1")) {
      for (const auto& path :
           paths_with_motive(connection, std::move(*stmt), kProgramDataMoveMotive)) {
        (void)allow_program_data_folder(context, path, *profile);
      }
    }
  }

  // 9: the organizer's test copy is managed and has its own trash.
  std::string test_copy = paths::test_copy_dir();
  context.guard.managed_folders.push_back(test_copy);
  context.folder_trashes.push_back(
      FolderTrash{test_copy, winpath::join(test_copy, ".quib\\papelera")});
  return context;
}

Result<TrashContext> open_elevated_trash(db::Database& connection) {
  TrashContext context = TRY(open_trash(connection));
  context.elevated = true;
  context.guard.allowed_items.clear();
  context.guard.allowed_top_folders.clear();
  return context;
}

Result<TrashContext> open_system_trash(db::Database& connection) {
  TrashContext context = TRY(open_elevated_trash(connection));
  // The test copy comes from the environment; every other managed folder from the user's rows.
  context.guard.managed_folders = {paths::test_copy_dir()};
  return context;
}

db::SqlResult<TrashEntry> map_trash_entry_row(const db::Statement& stmt) {
  TrashEntry entry;
  entry.id = TRY(stmt.column_int64(0));
  entry.accion_id = TRY(stmt.column_int64(1));
  entry.ruta_original = TRY(stmt.column_text(2));
  entry.ruta_en_papelera = TRY(stmt.column_text(3));
  entry.es_carpeta = TRY(stmt.column_int64(4)) != 0;
  entry.tamano = TRY(stmt.column_int64(5));
  return entry;
}

db::SqlResult<std::vector<TrashEntry>> collect_trash_rows(db::Statement& stmt) {
  std::vector<TrashEntry> out;
  for (;;) {
    if (!TRY(stmt.step())) break;
    out.push_back(TRY(map_trash_entry_row(stmt)));
  }
  return out;
}

Result<std::vector<TrashEntry>> list_trash_entries(const TrashContext& context,
                                                   const TrashQuery& query) {
  auto& db = context.db();
  db::Statement stmt;
  switch (query.kind()) {
    case TrashQuery::Kind::All:
      stmt = TRY(db.prepare(
          "SELECT id, accion_id, ruta_original, ruta_en_papelera, es_carpeta, tamano FROM papelera "
          "WHERE restaurado_en IS NULL AND eliminado_en IS NULL ORDER BY id"));
      break;
    case TrashQuery::Kind::ById:
      stmt = TRY(db.prepare(
          "SELECT id, accion_id, ruta_original, ruta_en_papelera, es_carpeta, tamano FROM papelera "
          "WHERE restaurado_en IS NULL AND eliminado_en IS NULL AND id = ?1 ORDER BY id"));
      TRY(stmt.bind(1, query.number()));
      break;
    case TrashQuery::Kind::ByAction:
      stmt = TRY(db.prepare(
          "SELECT id, accion_id, ruta_original, ruta_en_papelera, es_carpeta, tamano FROM papelera "
          "WHERE restaurado_en IS NULL AND eliminado_en IS NULL AND accion_id = ?1 ORDER BY id"));
      TRY(stmt.bind(1, query.number()));
      break;
    case TrashQuery::Kind::DueBy:
      stmt = TRY(db.prepare(
          "SELECT id, accion_id, ruta_original, ruta_en_papelera, es_carpeta, tamano FROM papelera "
          "WHERE restaurado_en IS NULL AND eliminado_en IS NULL AND borrar_despues_de <= ?1 "
          "ORDER BY id"));
      TRY(stmt.bind(1, query.time()));
      break;
  }
  return TRY(collect_trash_rows(stmt));
}

Result<std::optional<TrashEntry>> find_trash_entry_by_action(const TrashContext& context,
                                                             std::int64_t action_id) {
  auto entries = TRY(list_trash_entries(context, TrashQuery::by_action(action_id)));
  if (entries.empty()) return std::optional<TrashEntry>{};
  return std::optional<TrashEntry>(std::move(entries.front()));
}

db::SqlResult<db::Statement> prepare_trash_entry_rows(db::Database& db) {
  return db.prepare(
      "SELECT id, accion_id, ruta_original, tamano, es_carpeta, entrada_en, borrar_despues_de "
      "FROM papelera\n         WHERE restaurado_en IS NULL AND eliminado_en IS NULL\n         "
      "ORDER BY borrar_despues_de, id");
}

db::SqlResult<std::vector<TrashListEntry>> collect_trash_entry_rows(db::Statement& stmt) {
  std::vector<TrashListEntry> out;
  for (;;) {
    if (!TRY(stmt.step())) break;
    TrashListEntry entry;
    entry.id = TRY(stmt.column_int64(0));
    entry.accion_id = TRY(stmt.column_int64(1));
    entry.ruta_original = TRY(stmt.column_text(2));
    entry.tamano = TRY(stmt.column_int64(3));
    entry.es_carpeta = TRY(stmt.column_int64(4)) != 0;
    entry.entrada_en = TRY(stmt.column_text(5));
    entry.borrar_despues_de = TRY(stmt.column_text(6));
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace quib::trash
