// Runs and actions of the journal, each a single statement on the context's connection.
#include "core/trash/journal.h"

#include "base/text.h"
#include "base/time_text.h"
#include "core/trash/act_records.h"
#include "core/trash/file_primitives.h"
#include "platform/platform.h"

namespace quib::trash {
namespace {

// An absent value is stored as NULL, which keeps it apart from a present empty text or a present
// 0. In finish_run a missing first error leaves primer_error NULL, and in insert_pending_action a
// missing target leaves ruta_destino NULL.
db::SqlResult<void> bind_optional(db::Statement& stmt, int index,
                                  std::optional<std::string_view> value) {
  if (value) return stmt.bind(index, *value);
  return stmt.bind_null(index);
}

db::SqlResult<void> bind_optional(db::Statement& stmt, int index,
                                  std::optional<std::int64_t> value) {
  if (value) return stmt.bind(index, *value);
  return stmt.bind_null(index);
}

}  // namespace

std::string_view serialize_run_origin(RunOrigin origin) {
  switch (origin) {
    case RunOrigin::Programada:
      return "programada";
    case RunOrigin::Manual:
      return "manual";
    case RunOrigin::Mantenimiento:
      return "mantenimiento";
  }
  // Reached only by a value outside the enumerators, since each named case returns above.
  return "manual";
}

// These texts are a stored format: recovery's queries and its decide() compare them literally.
// Changing one would leave the rows already written unmatched.
std::string_view serialize_action_kind(ActionKind kind) {
  switch (kind) {
    case ActionKind::Mover:
      return "mover";
    case ActionKind::Papelera:
      return "papelera";
    case ActionKind::Enlazar:
      return "enlazar";
    case ActionKind::QuitarEnlace:
      return "quitar_enlace";
    case ActionKind::Restaurar:
      return "restaurar";
    case ActionKind::EliminarDefinitivo:
      return "eliminar_definitivo";
    case ActionKind::BorrarTemporal:
      return "borrar_temporal";
  }
  return "mover";
}

// 'pendiente' and 'fallida' are also spelled out inside SQL statements, here and in recovery, so a
// change to either text has to reach those too.
std::string_view serialize_action_state(ActionState state) {
  switch (state) {
    case ActionState::Pendiente:
      return "pendiente";
    case ActionState::Hecha:
      return "hecha";
    case ActionState::Fallida:
      return "fallida";
    case ActionState::Deshecha:
      return "deshecha";
  }
  return "pendiente";
}

// The replacement is one-way: two paths that differ only in invalid bytes can end as the same
// text. Valid text comes back unchanged, so a second pass does no harm.
std::string path_text(std::string_view path) { return text::replace_invalid_utf8(path); }

std::chrono::system_clock::time_point journal_now(const TrashContext& context) {
  // The clock is read even when a fixed time is set, because value_or evaluates its argument
  // first. The floor then drops the fraction: 10:00:05.900 becomes 10:00:05.
  auto now = context.fixed_time.value_or(os().clock().now());
  return std::chrono::floor<std::chrono::seconds>(now);
}

std::string journal_now_text(const TrashContext& context) {
  return format_rfc3339_utc(journal_now(context));
}

Result<std::int64_t> start_run(const TrashContext& context, RunOrigin origin,
                               std::optional<std::int64_t> rule_id, std::string_view description) {
  auto& db = context.db();
  // fin, correcta, errores and primer_error are not set here; finish_run writes them when the run
  // closes.
  auto stmt = TRY(db.prepare(
      "INSERT INTO ejecuciones (inicio, regla_id, origen, descripcion, cuenta) "
      "VALUES (?1, ?2, ?3, ?4, ?5)"));
  TRY(stmt.bind(1, journal_now_text(context)));
  TRY(bind_optional(stmt, 2, rule_id));
  TRY(stmt.bind(3, serialize_run_origin(origin)));
  TRY(stmt.bind(4, description));
  TRY(stmt.bind(5, os().processes().current_user_sid()));
  TRY(stmt.run());
  // Read before anything else is inserted on this connection, which would change the value.
  return db.last_insert_rowid();
}

// Tells a caller which failures to count as unrecorded. One that has its own 'fallida' row is
// already counted by finish_run, so adding it there would count it twice.
bool failed_before_action(const CoreError& error) {
  return error.kind() == CoreError::Kind::Forbidden || error.kind() == CoreError::Kind::NotFound;
}

Result<void> finish_run(const TrashContext& context, std::int64_t run_id,
                        const UnrecordedFailures& unrecorded) {
  auto& db = context.db();
  std::int64_t failed = 0;
  std::optional<std::string> first_error;
  {
    // An aggregate without GROUP BY gives one row even when nothing failed, so the result of
    // step() needs no test: the count is then 0 and the subquery's error NULL.
    auto stmt = TRY(db.prepare(
        "SELECT COUNT(*), (SELECT error FROM acciones WHERE ejecucion_id = ?1 AND estado = "
        "'fallida' ORDER BY id LIMIT 1) FROM acciones WHERE ejecucion_id = ?1 AND estado = "
        "'fallida'"));
    TRY(stmt.bind(1, run_id));
    TRY(stmt.step());
    failed = TRY(stmt.column_int64(0));
    first_error = TRY(stmt.column_optional_text(1));
  }
  // With 2 failed rows and 3 unrecorded failures, errores becomes 5 and correcta 0. If the caller
  // gives no first error, the one read from the rows stays.
  if (unrecorded.count > 0) {
    failed += unrecorded.count;
    if (unrecorded.first_error) first_error = unrecorded.first_error;
  }
  auto stmt = TRY(db.prepare(
      "UPDATE ejecuciones SET fin = ?1, correcta = ?2, errores = ?3, primer_error = ?4 WHERE id "
      "= ?5"));
  TRY(stmt.bind(1, journal_now_text(context)));
  TRY(stmt.bind(2, std::int64_t{failed == 0 ? 1 : 0}));
  TRY(stmt.bind(3, failed));
  // The bound view points into first_error, which outlives the run() below.
  TRY(bind_optional(stmt, 4,
                    first_error ? std::optional<std::string_view>(*first_error) : std::nullopt));
  TRY(stmt.bind(5, run_id));
  TRY(stmt.run());
  return {};
}

Result<std::int64_t> insert_pending_action(const TrashContext& context, std::int64_t run_id,
                                           ActionKind kind, std::string_view source,
                                           std::optional<std::string_view> target, bool is_folder,
                                           std::int64_t size, std::string_view motive,
                                           std::optional<std::int64_t> undoes) {
  auto& db = context.db();
  auto stmt = TRY(db.prepare(
      "INSERT INTO acciones (ejecucion_id, fecha, tipo, estado, ruta_origen, ruta_destino, "
      "es_carpeta, tamano, motivo, error, deshace_a) VALUES (?1, ?2, ?3, 'pendiente', ?4, ?5, ?6, "
      "?7, ?8, NULL, ?9)"));
  TRY(stmt.bind(1, run_id));
  TRY(stmt.bind(2, journal_now_text(context)));
  TRY(stmt.bind(3, serialize_action_kind(kind)));
  TRY(stmt.bind(4, path_text(source)));
  // Kept as a named local because the statement binds a view of it and the act record copies it
  // later.
  std::optional<std::string> target_text;
  if (target) target_text = path_text(*target);
  TRY(bind_optional(stmt, 5,
                    target_text ? std::optional<std::string_view>(*target_text) : std::nullopt));
  TRY(stmt.bind(6, std::int64_t{is_folder ? 1 : 0}));
  TRY(stmt.bind(7, size));
  TRY(stmt.bind(8, motive));
  TRY(bind_optional(stmt, 9, undoes));
  TRY(stmt.run());
  const std::int64_t id = db.last_insert_rowid();
  // Recovery accepts a record only when its kind, source, destination and motive equal the row's,
  // so both are built from the same converted texts. A missing target is NULL in the row and empty
  // in the record; recovery reads that NULL back as an empty text before comparing.
  if (context.act_recorder) {
    ActRecord act{id, std::string(serialize_action_kind(kind)), std::string(motive),
                  path_text(source), target_text.value_or(std::string())};
    // When the record cannot be written, the caller gets an error instead of an id and the row is
    // closed as failed.
    if (auto recorded = context.act_recorder->record(act); !recorded) {
      // Nothing is done that a later run could not prove its own.
      return fail(fail_action(context, id, CoreError(recorded.error())));
    }
  }
  return id;
}

// The error column is written on each call, so moving to a state without an error clears the
// earlier text.
Result<void> set_action_state(db::Database& connection, std::int64_t action_id,
                              std::string_view state, std::optional<std::string_view> error) {
  auto stmt = TRY(connection.prepare("UPDATE acciones SET estado = ?1, error = ?2 WHERE id = ?3"));
  TRY(stmt.bind(1, state));
  TRY(bind_optional(stmt, 2, error));
  TRY(stmt.bind(3, action_id));
  TRY(stmt.run());
  return {};
}

Result<void> set_action_state(db::Database& connection, std::int64_t action_id, ActionState state,
                              std::optional<std::string_view> error) {
  return set_action_state(connection, action_id, serialize_action_state(state), error);
}

// Returns a bare CoreError, so callers wrap it in fail(). If the update fails, the row keeps its
// earlier state.
CoreError fail_action(const TrashContext& context, std::int64_t action_id, CoreError error) {
  auto written = set_action_state(context.db(), action_id, ActionState::Fallida, error.text());
  if (!written) return written.error();
  return error;
}

// These are two updates with no transaction of their own. A caller that needs both or neither
// opens one around the call, as recovery's close_trash_exit does.
Result<void> mark_action_undone(const TrashContext& context, std::int64_t undo_action_id,
                                std::int64_t undone_action_id) {
  TRY(set_action_state(context.db(), undo_action_id, ActionState::Hecha));
  TRY(set_action_state(context.db(), undone_action_id, ActionState::Deshecha));
  return {};
}

// A value means refusal, so a result that tests true is a path that must not be touched.
std::optional<std::string> check_path_safe(const TrashContext& context, std::string_view path,
                                           paths::GuardMode mode) {
  return paths::check_path_safe(context.guard, path, mode);
}

Result<void> guard_path(const TrashContext& context, std::string_view path, paths::GuardMode mode) {
  if (auto reason = check_path_safe(context, path, mode)) {
    return fail(CoreError::forbidden(path_text(path), std::move(*reason)));
  }
  return {};
}

Result<void> guard_path(const TrashContext& context, paths::PathFacts& facts,
                        paths::GuardMode mode) {
  // Calls the guard directly with the caller's facts, since the wrapper above takes only a path
  // text.
  if (auto reason = paths::check_path_safe(context.guard, facts, mode)) {
    return fail(CoreError::forbidden(path_text(facts.path()), std::move(*reason)));
  }
  return {};
}

std::optional<std::string> existing_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  // A link whose target is gone still counts as existing, because the link itself is looked at. A
  // look that fails for another reason gives nothing, as a missing item does.
  if (!os().files().stat(*path, platform::Follow::NoLinks)) return std::nullopt;
  return path;
}

bool is_real_folder(const OsResult<platform::FileStat>& stat) {
  // The inner call picks the overload for a plain FileStat, so this does not recurse; a failed
  // look gives false before it is reached.
  return stat && is_real_folder(*stat);
}

}  // namespace quib::trash
