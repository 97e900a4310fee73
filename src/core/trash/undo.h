// Undo: takes back one action or a whole run by journalling a new action that reverses it, in a
// run of its own; the old action becomes 'deshecha' only once the new one has succeeded. Undoing
// the run of an undo reverses it once more, which serves as a redo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/trash/restore.h"
#include "core/trash/trash_context.h"

namespace quib::trash {

// Refusals, each an Invalid error whose display text is the message itself.
inline constexpr std::string_view kErrorNoSuchAction = "esa acción no existe";
inline constexpr std::string_view kErrorNotDone =
    "esa acción ya está deshecha o no se llegó a hacer";
inline constexpr std::string_view kErrorCannotUndo = "esta acción no se puede deshacer";
inline constexpr std::string_view kErrorUndoNeedsAdmin =
    "devolver un programa a Program Files necesita permisos de administrador";
inline constexpr std::string_view kErrorLinkToOtherFolder =
    "en su sitio hay un enlace a otra carpeta";
inline constexpr std::string_view kErrorNotInQuibTrash = "ya no está en la papelera de Quib";
inline constexpr std::string_view kErrorPhotoUnknown = "no se sabe cuál era la foto original";
inline constexpr std::string_view kErrorNoSuchRun = "esa ejecución no existe";

// Motives of the reversing actions and the run texts.
inline constexpr std::string_view kMotiveUndoMove = "Deshacer: devolver a su sitio";
inline constexpr std::string_view kMotiveUndoLink = "Deshacer: quitar del álbum";
inline constexpr std::string_view kMotiveUndoUnlink = "Deshacer: volver a poner en el álbum";
inline constexpr std::string_view kRunUndoOne = "Deshacer una acción";
inline constexpr std::string_view kRunUndoTemplate = "Deshacer: {}";
inline constexpr std::string_view kRunRedoTemplate = "Rehacer: {}";

// Undoes the action `action_id` inside the run `run_id`. The action must exist and be 'hecha',
// and be one of:
// - 'mover': the item goes back from its destination to its source path (or the first free
//   numbered name beside it) as a new 'mover' action. A folder link standing at the source path
//   (left by a program data move) is removed first when it leads to the item's current place;
//   under a system location that needs an elevated context. Album rows that name the item's
//   current place as their library file name the place it went back to.
// - 'papelera': its live trash entry is restored (restore_trash_entry).
// - 'enlazar': the album link at the destination is removed as a 'quitar_enlace' action.
// - 'quitar_enlace': the link is made again from the photo (the destination) as 'enlazar'.
// Every new action points at the undone one with deshace_a. Refusals before the new action is
// written leave nothing behind; a disk failure after it closes the new action 'fallida' and
// returns the error; the undone action then stays 'hecha'.
Result<void> undo_one_action(TrashContext& context, std::int64_t run_id, std::int64_t action_id);

// Undoes every 'hecha' action of kind mover, papelera, enlazar or quitar_enlace of the run,
// newest first, in a new manual run described by describe_undo_run. Single failures are counted
// (the first one's text kept) and never stop the loop. Fails with "esa ejecución no existe" for an
// unknown run, and with the database errors of reading the run, its actions, or starting or
// closing the new run.
Result<BulkResult> undo_whole_run(TrashContext& context, std::int64_t run_id);

// The description of the run that undoes a run described `description`: "Deshacer: X" becomes
// "Rehacer: X", "Rehacer: X" becomes "Deshacer: X", anything else X becomes "Deshacer: X".
std::string describe_undo_run(std::string_view description);

// Undoes one action in a run "Deshacer una acción" of its own: done 1 on success, failed 1 with
// the error's display text otherwise. Only starting or closing the run fails the call.
Result<BulkResult> undo_action_in_run(TrashContext& context, std::int64_t action_id);

}  // namespace quib::trash
