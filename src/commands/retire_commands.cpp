// The hand-over and retirement command bodies: open the database, call the engine, answer. Each
// connection is closed before the cleanup overview opens its own.
#include "commands/retire_commands.h"

#include <nlohmann/json.hpp>

#include "commands/rule_commands.h"
#include "core/organizer/organizer_settings.h"
#include "core/retire/handover.h"
#include "core/trash/trash_context.h"
#include "db/open.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

namespace {

// Turns the database error into a plain string, so that TRY can hand it on from the command
// functions. The connection is moved out of the result, and the caller owns it and closes it by
// leaving its scope.
tl::expected<db::Database, std::string> open(const AppPaths& paths) {
  auto connection = db::open_database(paths.db_path);
  if (!connection) return tl::make_unexpected(db::db_error_to_string(connection.error()));
  return std::move(*connection);
}

using Switch = Result<void, std::string> (*)(db::Database&, std::string_view);

// Both directions of the hand-over have the same signature, so one function serves them and the
// caller passes the engine function to run.
Answer switch_then_overview(const AppPaths& paths, Switch change) {
  {
    auto db = TRY(open(paths));
    // A failed switch leaves the function here with the engine's text, and no overview is read.
    TRY(change(db, paths.db_path));
  }
  return cleanup_overview(paths);
}

}  // namespace

Json retire_preview_json(const retire::RetirePreview& preview) {
  Json out = Json::object();
  // Null when the survey found no folder; the key itself is always present.
  out["folder"] = preview.folder ? Json(*preview.folder) : Json(nullptr);
  out["folderBytes"] = preview.folder_bytes;
  out["tasks"] = preview.tasks;
  out["shortcuts"] = preview.shortcuts;
  out["pathEntries"] = preview.path_entries;
  out["retired"] = preview.retired;
  return out;
}

Json retire_result_json(const retire::RetireResult& result) {
  Json out = Json::object();
  out["tasksRemoved"] = result.tasks_removed;
  out["shortcutsRemoved"] = result.shortcuts_removed;
  out["pathCleaned"] = result.path_cleaned;
  out["archive"] = result.archive ? Json(*result.archive) : Json(nullptr);
  out["problems"] = result.problems;
  return out;
}

Answer take_over(const AppPaths& paths) {
  return switch_then_overview(paths, retire::hand_over_background);
}

Answer give_back(const AppPaths& paths) {
  return switch_then_overview(paths, retire::give_background_back);
}

Answer retire_preview(const AppPaths& paths) {
  auto db = TRY(open(paths));
  // The same call gives the root in retire_old_system, so the survey looks below the root that the
  // retirement will use.
  auto root = TRY(organizer::library_root_or_default(db));
  return reply(retire_preview_json(retire::find_previous_system(db, root)));
}

Answer retire_old_system(const AppPaths& paths) {
  auto db = TRY(open(paths));
  // Tested before the root is asked for and the trash is opened, so a refused call gets no further
  // than this setting.
  auto acting = organizer::is_acting_on_real_folders(db);
  if (!acting || !*acting) return reject(std::string(retire::kNotHandedOver));
  auto root = TRY(organizer::library_root_or_default(db));
  auto context = trash::open_trash(db);
  if (!context) return reject(context.error().text());
  // The engine gets the trash context and the database path. TRY passes its error on as it is,
  // while problems met along the way arrive inside the result and are answered as "problems".
  auto result = TRY(retire::retire_previous_system(*context, paths.db_path, root));
  return reply(retire_result_json(result));
}

Answer body_take_over(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return take_over(*paths);
}

Answer body_give_back(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return give_back(*paths);
}

Answer body_retire_preview(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return retire_preview(*paths);
}

Answer body_retire_old_system(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return retire_old_system(*paths);
}

}  // namespace quib::commands
