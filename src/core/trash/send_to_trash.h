// Sending files and folders to the program's own trash: <drive root>\.quib\papelera\<action
// id>\<name>, journalled as a 'papelera' action and recorded as a papelera row kept 30 days; and
// the redirection with which the low-space step sends a drive's items to another drive's trash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/trash/trash_context.h"

namespace quib::trash {

inline constexpr std::string_view kReadmeName = "LEEME.txt";
// The notice file's exact content (UTF-8, CRLF, 182 bytes).
inline constexpr std::string_view kReadmeText =
    "Papelera de Quib.\r\n\r\nNo borres esta carpeta a mano: lo que hay aquí se puede restaurar "
    "durante 30 días desde Quib > Historial > Papelera de Quib, y después Quib lo elimina "
    "solo.\r\n";
inline constexpr std::string_view kErrorNoDrive = "ruta sin unidad";
inline constexpr std::string_view kErrorNoName = "ruta sin nombre";
// How long an entry stays in the trash.
inline constexpr std::int64_t kTrashKeepSeconds = 2'592'000;

// Moves the item into its trash folder as a new 'papelera' action of the run (the motive is
// stored as motivo) and returns the action id. The guard (mode Trash) and a missing item refuse
// without writing anything. The trash folder is the first of: the folder trash that contains the
// item, the redirection's target (not when elevated), the item's own drive's .quib\papelera, or
// when that cannot be created the local trash's folder for the drive letter. Failures after the
// action was written close it 'fallida'. When a cross-drive copy was verified but the source could
// not be removed, the copy is removed again only if the source is proven to still hold all of it
// (copy_covers); otherwise (short, or not readable whole) the copy is recorded as a trash entry so
// it can be restored and emptied, nothing is deleted, and the action fails with the move's error.
Result<std::int64_t> send_to_trash(TrashContext& context, std::int64_t run_id,
                                   std::string_view path, std::string_view motive);

// How many items share one transaction of intents and one of outcomes; it bounds the pending
// actions that a crash in the middle of a batch leaves for recovery.
inline constexpr std::size_t kTrashBatchSize = 128;

// Sends each path as send_to_trash does and answers one result per path, in order, writing the
// journal per batch: one transaction with the pending actions (targets recorded) of the whole
// batch, then the moves, then one transaction with their outcomes (trash rows and 'hecha', or
// 'fallida'). Every move has its action committed before it. When the closing transaction fails,
// the batch's actions stay pending with their items where the moves left them, recovery settles
// them, and each item answers the database error; when the intents cannot be committed, nothing
// of the batch is moved. An item that is, holds or lies in another of its batch waits for the
// next batch, so the outcome is the same as sending them one by one.
std::vector<Result<std::int64_t>> send_many_to_trash(TrashContext& context, std::int64_t run_id,
                                                     std::span<const std::string> paths,
                                                     std::string_view motive);

// Writes LEEME.txt into the folder unless something of that name exists (write failures ignored)
// and sets the folder hidden and system. Reports nothing.
void write_trash_readme(std::string_view folder);

// Inserts the papelera row: entrada_en = now, borrar_despues_de = now + 30 days.
Result<void> insert_trash_entry(const TrashContext& context, std::int64_t action_id,
                                std::string_view original_path, std::string_view trash_path,
                                bool is_folder, std::int64_t size);

// From now on items under `prefix` go to `target_trash` (replacing an earlier redirection).
void redirect_trash(TrashContext& context, std::string_view prefix, std::string_view target_trash);

struct MovedEntries {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  bool operator==(const MovedEntries&) const = default;
};
// Moves the live entries whose place lies under the redirection's prefix into its target, one by
// one; an entry that cannot be moved is skipped, its row naming a complete place: when the old
// place could not be removed whole after a verified copy, the row follows the new copy unless the
// old place is proven still complete. Nothing when there is no redirection or the context is
// elevated. Before each entry moves, its 'papelera' action is pointed at the new place (the
// intent, committed on its own): should the process end between the move and the trash row,
// the recovery of interrupted actions makes the row follow the item. A database failure ends it
// with the error, the item first moved back to the place its rows still name (unless the old
// place was already partly removed).
Result<MovedEntries> move_trash_entries(TrashContext& context);

}  // namespace quib::trash
