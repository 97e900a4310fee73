// The three read-only queries of the history screen, all sharing the undoable condition.
#include "core/trash/views/history.h"

#include "base/time_text.h"

namespace quib::trash {
namespace {

// Tests the column type before reading the integer, so that a run with no result yet stays an
// empty optional and is not taken for a failed one. Otherwise 0 gives false and any other integer
// true.
db::SqlResult<std::optional<bool>> column_optional_bool(const db::Statement& stmt, int column) {
  if (stmt.column_type(column) == 5) return std::optional<bool>{};
  return std::optional<bool>(TRY(stmt.column_int64(column)) != 0);
}

}  // namespace

Result<std::vector<HistoryRun>> query_history_runs(db::Database& db, std::int64_t limit) {
  // The inner join drops runs without actions, while the LEFT JOIN keeps actions that have no
  // trash row. Grouping comes before LIMIT, so the limit counts runs and not actions. A run with a
  // 'mover' of 100 bytes 'hecha' and another of 50 bytes 'fallida' gives 2 actions, 100 bytes and
  // 1 undoable.
  auto stmt = TRY(db.prepare(
      "SELECT e.id, e.inicio, e.fin, e.origen, e.descripcion, e.correcta, e.errores, "
      "e.primer_error,\n"
      "COUNT(a.id),\n"
      "COALESCE(SUM(CASE WHEN a.estado IN ('hecha', 'deshecha') THEN a.tamano ELSE 0 END), 0),\n"
      "COALESCE(SUM(CASE WHEN " QUIB_UNDOABLE_CONDITION
      " THEN 1 ELSE 0 END), 0)\n"
      "FROM ejecuciones e JOIN acciones a ON a.ejecucion_id = e.id\n"
      "LEFT JOIN papelera p ON p.accion_id = a.id\n"
      "GROUP BY e.id\n"
      "ORDER BY e.id DESC\n"
      "LIMIT ?1"));
  TRY(stmt.bind(1, limit));
  std::vector<HistoryRun> runs;
  while (TRY(stmt.step())) {
    HistoryRun run;
    // The indexes follow the SELECT list by position, so a column added or moved there must be
    // renumbered here.
    run.id = TRY(stmt.column_int64(0));
    run.started_at = TRY(stmt.column_text(1));
    run.finished_at = TRY(stmt.column_optional_text(2));
    run.origin = TRY(stmt.column_text(3));
    run.description = TRY(stmt.column_text(4));
    run.ok = TRY(column_optional_bool(stmt, 5));
    run.errors = TRY(stmt.column_int64(6));
    run.first_error = TRY(stmt.column_optional_text(7));
    run.actions = TRY(stmt.column_int64(8));
    run.bytes = TRY(stmt.column_int64(9));
    run.undoable = TRY(stmt.column_int64(10));
    runs.push_back(std::move(run));
  }
  return runs;
}

Result<std::vector<HistoryAction>> query_run_actions(db::Database& db, std::int64_t run_id) {
  auto stmt =
      TRY(db.prepare(
          "SELECT a.id, a.fecha, a.tipo, a.estado, a.ruta_origen, a.ruta_destino, a.es_carpeta, "
          "a.tamano, a.motivo,\n"
          "a.error, CASE WHEN " QUIB_UNDOABLE_CONDITION " THEN 1 ELSE 0 END\n"
          "FROM acciones a LEFT JOIN papelera p ON p.accion_id = a.id\n"
          "WHERE a.ejecucion_id = ?1\n"
          "ORDER BY a.id"));
  TRY(stmt.bind(1, run_id));
  std::vector<HistoryAction> actions;
  while (TRY(stmt.step())) actions.push_back(TRY(read_history_action(stmt)));
  return actions;
}

// Reads the row the statement stands on and never steps it, so the caller must have had a
// successful step first, as the loop of query_run_actions does.
db::SqlResult<HistoryAction> read_history_action(const db::Statement& stmt) {
  HistoryAction action;
  action.id = TRY(stmt.column_int64(0));
  action.date = TRY(stmt.column_text(1));
  action.kind = TRY(stmt.column_text(2));
  action.status = TRY(stmt.column_text(3));
  action.from = TRY(stmt.column_text(4));
  action.to = TRY(stmt.column_optional_text(5));
  action.is_folder = TRY(stmt.column_int64(6)) != 0;
  action.bytes = TRY(stmt.column_int64(7));
  action.reason = TRY(stmt.column_text(8));
  action.error = TRY(stmt.column_optional_text(9));
  action.undoable = TRY(stmt.column_int64(10)) != 0;
  return action;
}

Result<HistorySummary> query_history_totals(db::Database& db, std::string_view since) {
  // The date test sits inside the first three sums and not in the WHERE, because the last one
  // counts undoable actions of every age: a 'mover' older than ?1 adds 0 to those three and 1 to
  // the last. Dates compare as text, so `since` must have the format of a.fecha.
  auto stmt = TRY(db.prepare(
      "SELECT COALESCE(SUM(CASE WHEN a.tipo IN ('mover', 'enlazar') AND a.fecha >= ?1 THEN 1 ELSE "
      "0 END), 0),\n"
      "COALESCE(SUM(CASE WHEN a.tipo = 'mover' AND a.fecha >= ?1 THEN a.tamano ELSE 0 END), 0),\n"
      "COALESCE(SUM(CASE WHEN a.tipo IN ('papelera', 'borrar_temporal') AND a.fecha >= ?1 THEN "
      "a.tamano ELSE 0 END), 0),\n"
      "COALESCE(SUM(CASE WHEN " QUIB_UNDOABLE_CONDITION
      " THEN 1 ELSE 0 END), 0)\n"
      "FROM acciones a LEFT JOIN papelera p ON p.accion_id = a.id\n"
      "WHERE a.estado = 'hecha'"));
  TRY(stmt.bind(1, since));
  HistorySummary summary;
  // An aggregate without GROUP BY yields one row even when no action matches, and COALESCE turns
  // its NULL sums into 0.
  if (!TRY(stmt.step())) return summary;
  summary.ordered = TRY(stmt.column_int64(0));
  summary.moved_bytes = TRY(stmt.column_int64(1));
  summary.freed_bytes = TRY(stmt.column_int64(2));
  summary.recoverable = TRY(stmt.column_int64(3));
  return summary;
}

// The result serves as the `since` of query_history_totals.
std::string history_window_start(std::chrono::system_clock::time_point now) {
  return format_rfc3339_utc(now - kHistoryWindow);
}

}  // namespace quib::trash
