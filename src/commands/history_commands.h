// The history commands: undo of one action or a whole run, the history screen's runs, actions
// and 30-day totals, and the activity summary, with their JSON replies.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "commands/command.h"
#include "core/activity/activity.h"
#include "core/trash/views/history.h"

namespace quib::commands {

// The replies, keys in this order:
// HistoryRun {"id","startedAt","finishedAt","origin","description","ok","errors","firstError",
// "actions","bytes","undoable"}; HistoryAction {"id","date","kind","status","from","to",
// "isFolder","bytes","reason","error","undoable"}; HistorySummary {"ordered","movedBytes",
// "freedBytes","recoverable"}; ActivityLine {"text","count","bytes","kind"}; ActivitySummary
// {"today","week","freedWeek"}.
nlohmann::ordered_json history_run_json(const trash::HistoryRun& run);
nlohmann::ordered_json history_action_json(const trash::HistoryAction& action);
nlohmann::ordered_json history_summary_json(const trash::HistorySummary& summary);
nlohmann::ordered_json activity_line_json(const activity::ActivityLine& line);
nlohmann::ordered_json activity_summary_json(const activity::ActivitySummary& summary);

// Each opens its own connection on the database path (its failure answers format_db_error's
// text). The undo bodies then build the trash context (its failure answers its display text)
// and answer the BulkResult, or an error's display text. The queries answer their record or
// list, or the database error's own text without the opening prefix.
Answer undo_action(const AppPaths& paths, std::int64_t action_id);
Answer undo_run(const AppPaths& paths, std::int64_t run_id);
// The limit is passed on unchanged: 0 lists nothing, a negative limit lists every run.
Answer history_runs(const AppPaths& paths, std::int64_t limit);
// An unknown run answers an empty list.
Answer history_actions(const AppPaths& paths, std::int64_t run_id);
// The window starts 30 days before the clock's now, taken before the database is opened.
Answer history_summary(const AppPaths& paths);
Answer activity_summary(const AppPaths& paths);

// The command bodies: state `paths`, then actionId, runId or limit as integers.
Answer body_undo_action(const Call& call);
Answer body_undo_run(const Call& call);
Answer body_history_runs(const Call& call);
Answer body_history_actions(const Call& call);
Answer body_history_summary(const Call& call);
Answer body_activity_summary(const Call& call);

}  // namespace quib::commands
