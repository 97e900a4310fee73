// Settling the actions that an interrupted run left 'pendiente': looking at the disk to see how
// far each operation got and closing the action 'hecha' or 'fallida' with a text that says what
// was found. It only records, except for removing leftover temporary copies and putting back a
// program data folder whose move to another disk was cut off.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "core/trash/trash_context.h"

namespace quib::trash {

inline constexpr std::string_view kRecoveryBase = "Se interrumpió (Quib se cerró o el PC se apagó)";
// The first {} of each is kRecoveryBase.
inline constexpr std::string_view kRecoveryNotFound = "{}: no se encuentra";
inline constexpr std::string_view kRecoveryNothingMoved = "{}: no se movió nada";
inline constexpr std::string_view kRecoveryBothPlaces =
    "{}: está en los dos sitios; revisa cuál conservar";
// The second {} is the destination path as stored.
inline constexpr std::string_view kRecoveryHalfway =
    "{}: se quedó a mitad y los datos están en {}; revisa antes de borrar nada";
inline constexpr std::string_view kRecoveryDataInPlace = "{}: los datos siguen en su sitio";
// The second {} is the system's text of the failed rename.
inline constexpr std::string_view kRecoveryRenameBack = "{}: no se pudo devolver su nombre ({})";

// Closes every action found 'pendiente' (ascending id) in a run that this process's account
// opened (a run without a recorded account counts as the user's, never the system account's)
// as 'hecha' or 'fallida' by what is on the
// disk, and returns how many it read. Removes a leftover ".{name}.quib-tmp" beside a destination;
// for an interrupted program data move whose marker folder still holds all the data, deletes the
// partial destination and renames the marker back. When both places of a move, a send to the
// trash or a restore hold something, they count as two copies only when the source is proven to
// hold at least what the destination does; otherwise the move was cut while removing its source
// and the destination is the complete copy: a restore is closed done, a send to the trash gets
// its trash row, and the action fails with the half-way text. An interrupted 'papelera' action
// whose item reached the trash gets its trash row. A 'restaurar' or 'eliminar_definitivo' action closed
// 'hecha' also marks the still-live trash row of the action it undoes (restaurado_en with the
// 'papelera' action 'deshecha', or eliminado_en) in the same transaction. A live trash entry
// whose 'papelera' action names another trash place than its row was cut off while it moved to a
// redirected trash: the row follows the item to the place that holds it (the action names the
// row's place again when the item never left). Opens and closes no run.
//
// A program's folder moved behind a junction is never settled from its row: only runs with
// administrator rights make that move, and an elevated context (the system cleanup's) settles it
// from the act's record in the machine folder (act_records.h), compared with the action's row,
// with the record's destination admitted to the guard. An elevated context settles on the disk
// only such recorded acts; the pending actions of its account without a record (the system
// account's) it closes by what their paths hold, changing nothing on the disk and writing no
// trash row, since the user can write those rows too. The count includes the recorded acts.
// Only database failures are returned; the actions after the failing one stay pending.
Result<std::int64_t> recover_interrupted_actions(const TrashContext& context);

}  // namespace quib::trash
