// Retiring the previous system for good while keeping it as a keepsake: an archive folder with
// the saved definitions of its scheduled tasks, its shortcuts and its whole folder, its entries
// removed from the user's Path, and a note that says how to go back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/organizer/old_system_keepsake.h"
#include "core/trash/restore.h"
#include "core/trash/trash_context.h"

namespace quib::retire {

inline constexpr std::string_view kNotHandedOver =
    "Primero Quib tiene que hacer el relevo de tu sistema anterior.";
inline constexpr std::string_view kArchiveExists =
    "Ya hay una carpeta {}: muévela o cámbiale el nombre y vuelve a intentarlo.";
inline constexpr std::string_view kCannotCreate = "No se pudo crear {}: {}";
inline constexpr std::string_view kTasksNotRemoved =
    "No se concedió el permiso de administrador: no se ha quitado nada.";
inline constexpr std::string_view kRetireRun = "Guardar el sistema anterior como recuerdo";
inline constexpr std::string_view kShortcutMotive = "Acceso directo del sistema anterior";
inline constexpr std::string_view kFolderMotive = "Sistema anterior, guardado como recuerdo";
inline constexpr std::string_view kItemProblem = "{}: {}";
inline constexpr std::string_view kPathNotCleaned = "No se pudo quitar su ruta del PATH.";
inline constexpr std::string_view kNoteProblem = "LÉEME.txt: {}";

inline constexpr std::string_view kArchiveName = organizer::kOldSystemKeepsakeName;
inline constexpr std::string_view kTasksFolderName = "Tareas de Windows";
inline constexpr std::string_view kShortcutsFolderName = "Accesos directos";
inline constexpr std::string_view kNoteName = "LÉEME.txt";
// The user's Path as it was read just before the retirement rewrote it; read back only to tell
// which entries an undone retirement did not put back.
inline constexpr std::string_view kPreviousPathKey = "path_anterior";
// The archive of a retirement that was undone: a new retirement may keep its things there again.
inline constexpr std::string_view kUndoneArchiveKey = "recuerdo_deshecho";
// What the undo of a retirement does not put back, in its answer and in the history: "{}" the
// parts ("5 tareas de Windows", "2 rutas del PATH", joined by " ni "), then the archive.
inline constexpr std::string_view kNotPutBack =
    "No se han vuelto a poner {}: sus copias están en «{}».";
inline constexpr std::string_view kTasksNotPutBack = "{} tareas de Windows";
inline constexpr std::string_view kTaskNotPutBack = "1 tarea de Windows";
inline constexpr std::string_view kPathEntriesNotPutBack = "{} rutas del PATH";
inline constexpr std::string_view kPathEntryNotPutBack = "1 ruta del PATH";

struct RetireResult {
  std::uint64_t tasks_removed = 0;
  std::uint64_t shortcuts_removed = 0;
  bool path_cleaned = false;
  std::optional<std::string> archive;
  std::vector<std::string> problems;  // one line per step that failed without stopping it
  bool operator==(const RetireResult&) const = default;
};

// The archive folder (the organizer's walk never enters it).
using organizer::old_system_archive_dir;

// The note's bytes: the UTF-8 byte-order mark, then its lines, each ending in "\r\n"; the line
// on the archived shortcuts unless none was moved and some stayed; the shortcuts that stayed in
// their place, four spaces before each; the Path lines (four spaces and the entry) only when
// there are entries.
std::string retire_note(const std::vector<std::string>& path_entries, std::uint64_t shortcuts_moved,
                        const std::vector<std::string>& shortcuts_stayed);

// Retires what find_previous_system finds now below `root`, with the context's connection:
// 1. refuses with kArchiveExists (the archive's path) when anything stands at the archive path,
//    unless it is the archive of a retirement that was undone (kUndoneArchiveKey), which is used
//    again (what it holds stays; a saved definition of the same name is replaced);
// 2. creates archive\Tareas de Windows with its missing parents (kCannotCreate);
// 3. when tasks were found, the elevated order "retirar" saves each one there as "<name>.xml"
//    and deletes it; on any failure kTasksNotRemoved, after the folders step 2 created that are
//    still empty real folders are removed again (never recursively: a saved definition and the
//    folders holding it stay), so that a later call is not shut out;
// 4. opens the manual run kRetireRun (its error text);
// and from there each failure is a line of `problems`: the shortcuts moved into
// archive\Accesos directos; the old entries taken out of the user's Path (written back with the
// type it had, empty rather than deleted when nothing is left, the text read stored under
// path_anterior first, then the change broadcast); the folder moved into the archive; the run
// closed; the note written; referencia_retirada stored with the time now and kUndoneArchiveKey
// removed.
Result<RetireResult, std::string> retire_previous_system(trash::TrashContext& context,
                                                         std::string_view db_path,
                                                         std::string_view root);

// After undo_whole_run undid the run `run_id` with the result `undone`: when that run was a
// retirement (kRetireRun) and every move came back, the retirement no longer stands, yet what
// the undo cannot put back stays away (the deleted tasks are brought back only by the previous
// system's own installer, which the note names; the Path entries likewise). So:
// referencia_retirada is removed; kUndoneArchiveKey names the archive (old_system_archive_dir of
// `root`); its emptied "Accesos directos" goes; "LÉEME.txt" is written again to say what came
// back and what did not; and when tasks were saved (the "<name>.xml" files in "Tareas de
// Windows") or Path entries taken out (those of path_anterior), the undo's run and `undone`
// count each of them as not undone, with kNotPutBack as the first error. Any other run, or a
// retirement whose undo failed in part, is left as it is. Database errors are returned.
Result<void> tell_undone_retirement(trash::TrashContext& context, std::int64_t run_id,
                                    std::string_view root, trash::BulkResult& undone);

}  // namespace quib::retire
