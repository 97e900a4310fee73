// Taking items out of the program's trash: putting them back where they were (restore), deleting
// them for good on request, and the automatic emptying of entries whose 30 days have passed. Each
// is journalled as a 'restaurar' or 'eliminar_definitivo' action pointing at the 'papelera'
// action that put the item there; the trash row is marked, never deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/trash/journal.h"
#include "core/trash/trash_context.h"

namespace quib::trash {

inline constexpr std::string_view kRunRestore = "Restaurar de la papelera de Quib";
inline constexpr std::string_view kMotiveRestore = "Restaurado de la papelera de Quib";
inline constexpr std::string_view kRunAutoEmpty = "Vaciado automático de la papelera de Quib";
// {} is the number of days an entry is kept (30).
inline constexpr std::string_view kMotiveAutoEmpty = "Llevaba {} días en la papelera de Quib";
inline constexpr std::int64_t kTrashKeepDays = 30;
// {} is the entry's ruta_original.
inline constexpr std::string_view kErrorRestoreNeedsAdmin =
    "para devolver «{}» a su sitio hacen falta permisos de administrador";
inline constexpr std::string_view kErrorRestoreNotOurs =
    "«{}» no es lo que Quib quitó de ahí: no se devuelve con permisos";
inline constexpr std::string_view kErrorDeleteNotOurs =
    "«{}» no es lo que Quib quitó de ahí: no se borra con permisos";
inline constexpr std::string_view kErrorNoLongerInTrash = "ya no está en la papelera";
inline constexpr std::string_view kErrorInvalidPath = "«{}» no es una ruta válida";

// The reply of every operation that acts on many items: its run, the items that succeeded, the
// items that failed (refusals included) and the display text of the first failure.
struct BulkResult {
  std::int64_t run_id = 0;
  std::uint32_t done = 0;
  std::uint32_t failed = 0;
  std::optional<std::string> first_error;
  bool operator==(const BulkResult&) const = default;
};

// Puts one entry back inside `run_id`: checks that the stored trash path lies in a trash, the
// administrator rights of the original place, the path's folder and name, the guard (Act) and
// that the trash item exists — each refusal returned with no action written. Then creates the
// original folder, picks a free name there (a new foto.jpg standing there makes it "foto
// (2).jpg"), writes a pending 'restaurar' action, moves the item, removes its emptied action
// folder (and the origin record in it), and in one transaction sets restaurado_en and marks the
// restore 'hecha' and the 'papelera' action 'deshecha'. A failed move closes the action
// 'fallida'; a move whose verified copy is in place but whose trash item could not be removed
// whole is done, the rest removed as far as it can be. A failed final transaction leaves it
// 'pendiente' with the item back (recovery settles it).
// Not elevated, a place that needs administrator rights is refused. Elevated, the trash item's
// folder is opened without following links and held from the checks to the act: an item whose
// action folder holds an origin record (elevated_acts.h) goes back only to the place the record
// names, which the record admits to the guard; an item without one never goes to a place that
// needs administrator rights, and goes anywhere else only when it and everything in it belong
// to the current user; one going to such a place must belong to system accounts; and the
// target's folders are made, and the item moved, through folders held without following links.
// Each refusal is kErrorRestoreNotOurs.
Result<void> restore_trash_entry(const TrashContext& context, std::int64_t run_id,
                                 const TrashEntry& entry);

// Restores the live entries with these ids, in this order, in a run of its own (manual). An id
// with no live entry fails with "ya no está en la papelera". A failure to read an entry returns
// its database error at once and leaves the run open. Not elevated, the journal is written per
// batch of kTrashBatchSize entries: one transaction with the batch's pending actions, the moves,
// one transaction with their outcomes; when that closing transaction fails, the batch's actions
// stay pending for recovery and each entry counts the database error. An entry whose place is,
// holds or lies in one of its batch (or takes a free name one of it would) waits for the next
// batch, so the outcome is the one of restoring them one by one. Elevated, one entry at a time,
// each item's folder held from its checks to its act, and a refusal before the action row is
// also written, as a failed 'restaurar' action with the refusal's text.
Result<BulkResult> restore_trash_entries(const TrashContext& context,
                                         std::span<const std::int64_t> ids);

// Deletes the trash items of these entries for good, in this order, in a run of its own with the
// origin and description; each action 'eliminar_definitivo' carries the motive. An item already
// gone counts as deleted; a real folder goes with its whole tree, anything else as one entry. On
// success the row's eliminado_en is set with the action 'hecha' in one transaction; a disk failure
// closes the action 'fallida' and leaves the row live. In an elevated context the item's folder is
// held without following links from its check to its removal; the item is deleted only when an
// origin record of a system account names it and its place, or when it and everything in it
// belong to the current user; otherwise, and for a path that is_inside_trash refuses, a failed
// action is written (kErrorDeleteNotOurs).
Result<BulkResult> delete_trash_entries(const TrashContext& context,
                                        std::span<const TrashEntry> entries, RunOrigin origin,
                                        std::string_view description, std::string_view motive);

// Removes, as far as it can and without journalling, what restores of the last 30 days left in
// the trash: a restore is done once its verified copy is back, even when part of the trash item
// could not be removed then (a file held open). Only places that is_inside_trash accepts are
// touched; nothing in an elevated context. Database errors are returned.
Result<void> remove_restore_leftovers(const TrashContext& context);

// Deletes the live entries whose borrar_despues_de has passed (origin mantenimiento). Unless the
// context is elevated, entries whose place needs administrator rights are left. Nothing (and no
// run written) when no entry is due. First removes the leftovers of restores (above).
Result<std::optional<BulkResult>> empty_expired_trash(const TrashContext& context);

}  // namespace quib::trash
