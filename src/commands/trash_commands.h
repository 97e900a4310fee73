// The trash commands: the list of live entries, emptying, final deletion and restore of chosen
// entries, and their elevated forms that start the program again with administrator rights for
// entries in protected places; with BulkResult, the reply of every command that acts on many
// items.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "core/trash/file_primitives.h"
#include "core/trash/restore.h"

namespace quib::commands {

inline constexpr std::string_view kRunEmptyTrash = "Vaciar la papelera de Quib";
inline constexpr std::string_view kMotiveEmptyTrash = "Papelera vaciada a mano";
inline constexpr std::string_view kRunDeleteFromTrash = "Eliminar de la papelera de Quib";
inline constexpr std::string_view kMotiveDeleteFromTrash =
    "Eliminado a mano de la papelera de Quib";
inline constexpr std::string_view kAdminDeleteRefused =
    "No se concedió el permiso de administrador: no se ha eliminado nada.";
inline constexpr std::string_view kAdminDeletePartial =
    "No se pudo eliminar todo. Mira el Registro para ver qué pasó.";
inline constexpr std::string_view kAdminRestoreRefused =
    "No se concedió el permiso de administrador: no se ha restaurado nada.";
inline constexpr std::string_view kAdminRestorePartial =
    "No se pudo restaurar todo. Mira el Historial para ver qué pasó.";
inline constexpr std::string_view kDeleteTrashFlag = "--eliminar-papelera";
inline constexpr std::string_view kRestoreTrashFlag = "--restaurar-papelera";
inline constexpr std::string_view kDbFlag = "--db";

// {"runId","done","failed","firstError"} in this order; firstError null when nothing failed.
nlohmann::ordered_json bulk_result_json(const trash::BulkResult& result);

// Whether the place of a trash entry takes administrator rights to restore or delete: inside
// Program Files, Program Files (x86) or ProgramData, or any place that needs administrator
// rights on the system drive (so every entry that the normal deletion leaves is flagged).
bool trash_item_needs_admin(const std::vector<std::string>& system_root_components,
                            const trash::ProgramFolders& program_folders,
                            std::string_view original_path);

// The live entries, due first (borrar_despues_de, then id), as
// [{"id","actionId","originalPath","bytes","isFolder","addedAt","deleteAfter","needsAdmin"}].
// Builds no trash context. Fails with the database text.
Answer trash_items(const AppPaths& paths);
// Deletes every live entry for good in one manual run "Vaciar la papelera de Quib"; entries
// that need administrator rights fail like any other that cannot be deleted. BulkResult.
Answer empty_trash(const AppPaths& paths);
// Deletes for good the live entries among `ids` (other ids ignored, uncounted) in one manual run
// "Eliminar de la papelera de Quib"; entries whose place needs administrator rights are left out
// uncounted (they go through the elevated form). BulkResult.
Answer delete_trash_items(const AppPaths& paths, std::span<const std::int64_t> ids);
// First lets the cleanup rules learn from the ids on a connection of its own (its failure and
// its answer ignored), then restores the ids in their order in one run. BulkResult.
Answer restore_trash_items(const AppPaths& paths, std::span<const std::int64_t> ids);
// Start the program elevated with `--eliminar-papelera <ids> --db "<path>"` (or
// --restaurar-papelera) and wait for it: null on exit code 0; the refusal text when it could not
// be started; the "not everything" text for any other exit code.
Answer delete_trash_items_as_admin(const AppPaths& paths, std::span<const std::int64_t> ids);
Answer restore_trash_items_as_admin(const AppPaths& paths, std::span<const std::int64_t> ids);

Answer body_trash_items(const Call& call);
Answer body_empty_trash(const Call& call);
Answer body_delete_trash_items(const Call& call);
Answer body_delete_trash_items_as_admin(const Call& call);
Answer body_restore_trash_items(const Call& call);
Answer body_restore_trash_items_as_admin(const Call& call);

}  // namespace quib::commands
