// The bodies of the undo, history and activity commands.
#include "commands/history_commands.h"

#include <nlohmann/json.hpp>

#include "base/core_error.h"
#include "commands/trash_commands.h"
#include "core/organizer/organizer_settings.h"
#include "core/retire/retire.h"
#include "core/trash/trash_context.h"
#include "core/trash/undo.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

namespace {

// An empty optional becomes an explicit null, so the key stays in the reply and a reader can tell
// "no value" from a changed record.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A database error of a query: its own text, without the prefix of the opening errors.
std::string query_error_text(const CoreError& error) {
  // Only the Db alternative is unwrapped; an error of another kind keeps its full display text.
  if (const auto* db = error.get<CoreError::Db>()) return db->error.text();
  return error.text();
}

using Undo = Result<trash::BulkResult> (*)(trash::TrashContext&, std::int64_t);

// Opens the database, builds the trash context on it and lets `undo` do the work. The connection
// is declared before the context so that it is destroyed after it. A rejection means the undo as a
// whole failed; failures counted inside the BulkResult still travel in a successful answer, so
// callers must look at them too.
Answer run_undo(const AppPaths& paths, std::int64_t id, Undo undo) {
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  auto context = trash::open_trash(*db);
  if (!context) return reject(context.error().text());
  auto result = undo(*context, id);
  if (!result) return reject(result.error().text());
  return reply(bulk_result_json(*result));
}

}  // namespace

// ordered_json writes keys in the order they are assigned, so moving a line here changes the
// reply's key order. finishedAt, ok and firstError may be null; the other keys carry the record's
// value as it is.
Json history_run_json(const trash::HistoryRun& run) {
  Json out = Json::object();
  out["id"] = run.id;
  out["startedAt"] = run.started_at;
  out["finishedAt"] = optional_json(run.finished_at);
  out["origin"] = run.origin;
  out["description"] = run.description;
  out["ok"] = optional_json(run.ok);
  out["errors"] = run.errors;
  out["firstError"] = optional_json(run.first_error);
  out["actions"] = run.actions;
  out["bytes"] = run.bytes;
  out["undoable"] = run.undoable;
  return out;
}

// Here only `to` and `error` may be null. As in history_run_json, the order of the assignments is
// the order of the keys.
Json history_action_json(const trash::HistoryAction& action) {
  Json out = Json::object();
  out["id"] = action.id;
  out["date"] = action.date;
  out["kind"] = action.kind;
  out["status"] = action.status;
  out["from"] = action.from;
  out["to"] = optional_json(action.to);
  out["isFolder"] = action.is_folder;
  out["bytes"] = action.bytes;
  out["reason"] = action.reason;
  out["error"] = optional_json(action.error);
  out["undoable"] = action.undoable;
  return out;
}

Json history_summary_json(const trash::HistorySummary& summary) {
  Json out = Json::object();
  out["ordered"] = summary.ordered;
  out["movedBytes"] = summary.moved_bytes;
  out["freedBytes"] = summary.freed_bytes;
  out["recoverable"] = summary.recoverable;
  return out;
}

Json activity_line_json(const activity::ActivityLine& line) {
  Json out = Json::object();
  out["text"] = line.text;
  out["count"] = line.count;
  out["bytes"] = line.bytes;
  out["kind"] = line.kind;
  return out;
}

// Both lists go through the same lambda. It starts from Json::array(), so a period without
// activity is written as [] and not as null.
Json activity_summary_json(const activity::ActivitySummary& summary) {
  auto lines = [](const std::vector<activity::ActivityLine>& list) {
    Json out = Json::array();
    for (const auto& line : list) out.push_back(activity_line_json(line));
    return out;
  };
  Json out = Json::object();
  out["today"] = lines(summary.today);
  out["week"] = lines(summary.week);
  out["freedWeek"] = summary.freed_week;
  return out;
}

// Takes the id of a single action, as history_actions lists them, not the id of a run.
Answer undo_action(const AppPaths& paths, std::int64_t action_id) {
  return run_undo(paths, action_id, trash::undo_action_in_run);
}

// A retirement of the previous system undone: what the moves could not put back is said.
Answer undo_run(const AppPaths& paths, std::int64_t run_id) {
  // Does not go through run_undo, because it also needs the library root and has a second step
  // after the moves.
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  // Read before anything is moved: if the root cannot be had, the command is rejected with the run
  // still untouched.
  auto root = TRY(organizer::library_root_or_default(*db));
  auto context = trash::open_trash(*db);
  if (!context) return reject(context.error().text());
  // From here on files may have been put back, so the only rejection left before the reply is that
  // of the undo itself.
  auto result = trash::undo_whole_run(*context, run_id);
  if (!result) return reject(result.error().text());
  // The moves are done: a failure to tell the rest is one more failure of the answer.
  if (auto told = retire::tell_undone_retirement(*context, run_id, root, *result); !told) {
    // The answer stays a success that carries the failure. With no failed moves, `failed` goes
    // from 0 to 1 and first_error takes this text; with 2 failed moves it goes to 3 and the error
    // already recorded is kept, since it came first.
    ++result->failed;
    if (!result->first_error) result->first_error = told.error().text();
  }
  return reply(bulk_result_json(*result));
}

Answer history_runs(const AppPaths& paths, std::int64_t limit) {
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  auto runs = trash::query_history_runs(*db, limit);
  if (!runs) return reject(query_error_text(runs.error()));
  // Starting from an array makes an empty history answer []; a default Json would be written as
  // null.
  Json out = Json::array();
  for (const auto& run : *runs) out.push_back(history_run_json(run));
  return reply(out);
}

// Takes the id that history_runs gives for a run. The rows keep the order of the query; nothing is
// sorted here.
Answer history_actions(const AppPaths& paths, std::int64_t run_id) {
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  auto actions = trash::query_run_actions(*db, run_id);
  if (!actions) return reject(query_error_text(actions.error()));
  Json out = Json::array();
  for (const auto& action : *actions) out.push_back(history_action_json(action));
  return reply(out);
}

Answer history_summary(const AppPaths& paths) {
  std::string since = trash::history_window_start(os().clock().now());
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  auto totals = trash::query_history_totals(*db, since);
  if (!totals) return reject(query_error_text(totals.error()));
  return reply(history_summary_json(*totals));
}

Answer activity_summary(const AppPaths& paths) {
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  // Passes the present moment itself and leaves the bounds of "today" and "week" to
  // build_activity_summary, whereas history_summary works out its window start first.
  auto summary = activity::build_activity_summary(*db, os().clock().now());
  if (!summary) return reject(query_error_text(summary.error()));
  return reply(activity_summary_json(*summary));
}

// The state is fetched before the argument, so a missing state is reported even when the argument
// is wrong too. Each TRY returns its error at once, and no database is opened for a call that does
// not decode.
Answer body_undo_action(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto action_id = TRY(call.arg<std::int64_t>("actionId", read_i64));
  return undo_action(*paths, action_id);
}

Answer body_undo_run(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto run_id = TRY(call.arg<std::int64_t>("runId", read_i64));
  return undo_run(*paths, run_id);
}

Answer body_history_runs(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  // The limit is a required argument: leaving it out is a rejection, not a request for a default
  // number of runs.
  auto limit = TRY(call.arg<std::int64_t>("limit", read_i64));
  return history_runs(*paths, limit);
}

Answer body_history_actions(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto run_id = TRY(call.arg<std::int64_t>("runId", read_i64));
  return history_actions(*paths, run_id);
}

// Reads no argument, so the payload is never looked at and even a bytes payload is accepted.
Answer body_history_summary(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return history_summary(*paths);
}

Answer body_activity_summary(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return activity_summary(*paths);
}

}  // namespace quib::commands
