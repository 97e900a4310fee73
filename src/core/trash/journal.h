// The action journal: runs (ejecuciones) and actions (acciones). Every change to the user's files
// is written as a pending action before the disk is touched and closed as done or failed after.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/paths/guard.h"
#include "core/trash/trash_context.h"
#include "db/database.h"
#include "platform/files.h"

namespace quib::trash {

// Motives that the trash context and the recovery of interrupted actions read back as keys: the
// writers of those moves use these constants, so the texts stay exactly as stored.
inline constexpr std::string_view kMotiveProgramDataMove =
    "Datos de un programa movidos a otro disco (carpeta enlazada)";
inline constexpr std::string_view kMotiveLinkedProgramMove =
    "Programa movido a otro disco (carpeta enlazada)";

enum class RunOrigin { Programada, Manual, Mantenimiento };
enum class ActionKind {
  Mover,
  Papelera,
  Enlazar,
  QuitarEnlace,
  Restaurar,
  EliminarDefinitivo,
  BorrarTemporal,
};
enum class ActionState { Pendiente, Hecha, Fallida, Deshecha };

// The stored texts: "programada", "mover", "hecha", …
std::string_view serialize_run_origin(RunOrigin origin);
std::string_view serialize_action_kind(ActionKind kind);
std::string_view serialize_action_state(ActionState state);

// The journal time: the context's fixed time or the clock's, to whole seconds.
std::chrono::system_clock::time_point journal_now(const TrashContext& context);
// The journal time: the context's fixed time or the clock's, as "YYYY-MM-DDTHH:MM:SSZ".
std::string journal_now_text(const TrashContext& context);

// Opens a run with inicio = now and cuenta = the SID of the account this process runs as (what
// recovery reads to settle only its own account's actions); its id.
Result<std::int64_t> start_run(const TrashContext& context, RunOrigin origin,
                               std::optional<std::int64_t> rule_id, std::string_view description);

// The failures of a run that left no action row (a refusal before anything was written), as its
// caller counted them, with the run's first failure as the caller met it.
struct UnrecordedFailures {
  std::int64_t count = 0;
  std::optional<std::string> first_error;
};

// Whether a failure of the journalled file operations came before their action row was written:
// a refusal of the guard (Forbidden) or an item that was missing (NotFound).
bool failed_before_action(const CoreError& error);

// Closes the run: fin = now, errores = the number of its failed actions plus the unrecorded
// failures, correcta = no failures, primer_error = the unrecorded failures' first error when
// there are any and it is given, else the error of the failed action with the lowest id. When the
// count cannot be read the run stays open and the error is returned.
Result<void> finish_run(const TrashContext& context, std::int64_t run_id,
                        const UnrecordedFailures& unrecorded = {});

// Writes an action as 'pendiente' (fixed in the statement) with fecha = now and no error; its id.
// Paths are stored as UTF-8 text with invalid bytes replaced.
Result<std::int64_t> insert_pending_action(const TrashContext& context, std::int64_t run_id,
                                           ActionKind kind, std::string_view source,
                                           std::optional<std::string_view> target, bool is_folder,
                                           std::int64_t size, std::string_view motive,
                                           std::optional<std::int64_t> undoes);

// Sets estado and error of one action in one statement (no error writes NULL).
Result<void> set_action_state(db::Database& connection, std::int64_t action_id,
                              std::string_view state, std::optional<std::string_view> error);
Result<void> set_action_state(db::Database& connection, std::int64_t action_id, ActionState state,
                              std::optional<std::string_view> error = {});

// Marks the action 'fallida' with the error's display text and hands the error back; when that
// update fails, its database error is returned instead.
CoreError fail_action(const TrashContext& context, std::int64_t action_id, CoreError error);

// Sets the undo action 'hecha' and then the undone action 'deshecha', errors cleared; the first
// failure stops it.
Result<void> mark_action_undone(const TrashContext& context, std::int64_t undo_action_id,
                                std::int64_t undone_action_id);

// check_path_safe with the context's guard data; a refusal is Forbidden {path, reason}.
Result<void> guard_path(const TrashContext& context, std::string_view path, paths::GuardMode mode);
// The same for the path of `facts`, which keeps the look the guard makes for the caller's next
// step.
Result<void> guard_path(const TrashContext& context, paths::PathFacts& facts,
                        paths::GuardMode mode);
// The guard's reason, or nothing when the path is allowed.
std::optional<std::string> check_path_safe(const TrashContext& context, std::string_view path,
                                           paths::GuardMode mode);

// The path back when its own attributes can be read (a final link not followed); else nothing.
std::optional<std::string> existing_path(const std::optional<std::string>& path);
// True only for readable attributes of a folder that is not a junction or symbolic link.
bool is_real_folder(const OsResult<platform::FileStat>& stat);

// A path as the journal stores it: UTF-8 with invalid bytes as U+FFFD.
std::string path_text(std::string_view path);

}  // namespace quib::trash
