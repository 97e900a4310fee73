// The history queries: the newest runs with their counts, the actions of one run and the totals
// of the last 30 days, read afresh from the journal on every call. Nothing here writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/database.h"

// Whether an action `a`, LEFT JOINed with its trash row `p`, can still be undone: done, and a
// move or a link, a removed link whose photo is known, or a trip to the trash whose entry is
// live. A macro so that the queries can splice it into their SQL literals.
#define QUIB_UNDOABLE_CONDITION                                                       \
  "a.estado = 'hecha' AND (a.tipo IN ('mover', 'enlazar')\n"                          \
  "    OR (a.tipo = 'quitar_enlace' AND a.ruta_destino IS NOT NULL)\n"                \
  "    OR (a.tipo = 'papelera' AND p.id IS NOT NULL AND p.restaurado_en IS NULL AND " \
  "p.eliminado_en IS NULL))"

namespace quib::trash {

inline constexpr std::string_view kUndoableCondition = QUIB_UNDOABLE_CONDITION;
// The history summary's window: 30 days.
inline constexpr std::chrono::seconds kHistoryWindow{2'592'000};

struct HistoryRun {
  std::int64_t id = 0;
  std::string started_at;
  std::optional<std::string> finished_at;  // nothing while the run is open
  std::string origin;
  std::string description;
  std::optional<bool> ok;  // nothing while the run is open
  std::int64_t errors = 0;
  std::optional<std::string> first_error;
  std::int64_t actions = 0;   // in any state
  std::int64_t bytes = 0;     // of the actions 'hecha' or 'deshecha'
  std::int64_t undoable = 0;  // a count
  bool operator==(const HistoryRun&) const = default;
};

struct HistoryAction {
  std::int64_t id = 0;
  std::string date;
  std::string kind;
  std::string status;
  std::string from;
  std::optional<std::string> to;
  bool is_folder = false;
  std::int64_t bytes = 0;
  std::string reason;
  std::optional<std::string> error;
  bool undoable = false;
  bool operator==(const HistoryAction&) const = default;
};

struct HistorySummary {
  std::int64_t ordered = 0;
  std::int64_t moved_bytes = 0;
  std::int64_t freed_bytes = 0;
  std::int64_t recoverable = 0;
  bool operator==(const HistorySummary&) const = default;
};

// The newest runs that have at least one action, newest first, at most `limit` (a negative limit
// lists every run). Database errors are returned.
Result<std::vector<HistoryRun>> query_history_runs(db::Database& db, std::int64_t limit);

// The actions of the run in ascending id; an unknown run gives an empty list.
Result<std::vector<HistoryAction>> query_run_actions(db::Database& db, std::int64_t run_id);

// One action from a row of a.id, a.fecha, a.tipo, a.estado, a.ruta_origen, a.ruta_destino,
// a.es_carpeta, a.tamano, a.motivo, a.error and the undoable flag (0 or 1), in that order.
db::SqlResult<HistoryAction> read_history_action(const db::Statement& stmt);

// Over the 'hecha' actions: moves and links dated at or after `since` (RFC 3339 text), the bytes
// of those moves, the bytes freed by trash trips and temporary deletions since then, and the
// undoable actions of every age.
Result<HistorySummary> query_history_totals(db::Database& db, std::string_view since);

// The start of the summary's window: `now` minus 30 days, as "YYYY-MM-DDTHH:MM:SSZ".
std::string history_window_start(std::chrono::system_clock::time_point now);

}  // namespace quib::trash
