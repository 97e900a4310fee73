// Bodies of the install commands.
#include "commands/programs/install_commands.h"

#include <nlohmann/json.hpp>

#include "base/win_path.h"
#include "commands/shell_commands.h"
#include "core/drives.h"
#include "core/settings/settings_store.h"
#include "db/open.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// Absent "updateOf" and "target" are written as null, so the reader finds the same six keys for
// every plan.
Json install_plan_json(const programs::InstallPlan& plan) {
  Json out = Json::object();
  out["file"] = plan.file;
  out["name"] = plan.name;
  out["kind"] = programs::installer_kind_name(plan.kind);
  out["bytes"] = plan.bytes;
  out["updateOf"] = optional_text(plan.update_of);
  out["target"] = optional_text(plan.target);
  return out;
}

// "installed" is an array of pairs, not of objects: a program with a known folder and one without
// give [["A", "D:\\A"], ["B", null]]. The position carries the meaning, so the name must stay
// first.
Json install_result_json(const programs::InstallResult& result) {
  Json installed = Json::array();
  for (const auto& [name, folder] : result.installed) installed.push_back(Json::array({name, optional_text(folder)}));
  Json out = Json::object();
  out["installed"] = std::move(installed);
  out["placedIn"] = optional_text(result.placed_in);
  out["message"] = result.message;
  out["ok"] = result.ok;
  return out;
}

// Answers the plan for the given file, or for the newest installer in the download folders when
// none is given. The database is opened before that choice because both ways end in
// plan_install_target, which needs it.
Answer install_plan(const AppPaths& paths, const std::optional<std::string>& file) {
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  std::string chosen;
  // Tests whether a file was given, not whether its text is empty; an empty string goes on to the
  // plan as it is.
  if (file) {
    chosen = *file;
  } else {
    // The download folders depend on the library root, which comes from the settings and the
    // drives present now, so it is worked out again in each call.
    auto root = settings::library_root(*db, core::all_drives());
    if (!root) return reject(root.error().text());
    auto newest = programs::newest_installer(programs::download_folders(*root));
    if (!newest) return reject(std::string(programs::kNoInstallerInDownloads));
    chosen = *newest;
  }
  auto plan = programs::plan_install_target(*db, chosen);
  if (!plan) return reject(plan.error());
  return reply(install_plan_json(*plan));
}

// Finding nothing recent answers an empty array, whereas install_plan without a file rejects when
// there is no installer.
Answer downloaded_installers(const AppPaths& paths) {
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  auto root = settings::library_root(*db, core::all_drives());
  if (!root) return reject(root.error().text());
  Json out = Json::array();
  // kRecentInstallerAge is the age limit handed to the search, so older downloads are left to its
  // judgement and not filtered here.
  for (const auto& entry :
       programs::list_recent_installers(programs::download_folders(*root), programs::kRecentInstallerAge)) {
    Json item = Json::object();
    item["id"] = entry.id;
    item["file"] = entry.file;
    item["name"] = entry.name;
    out.push_back(std::move(item));
  }
  return reply(out);
}

// This layer opens no connection; the task gets the database path instead. A rejection means that
// the task gave no result at all. An InstallResult whose ok is false is still a normal reply, so
// the caller has to read "ok" and "message".
Answer install_run(const AppPaths& paths, std::string_view file, const std::optional<std::string>& download_id) {
  auto result = programs::install_run_task(paths.db_path, file, download_id, process_arguments());
  if (!result) return reject(result.error());
  return reply(install_result_json(*result));
}

// Shares install_run's reply shape, so a caller can treat both ways of installing alike, including
// a reply with "ok" false.
Answer install_winget(const AppPaths& paths, std::string_view query) {
  auto result = programs::install_winget_task(paths.db_path, query);
  if (!result) return reject(result.error());
  return reply(install_result_json(*result));
}

// "file" is optional here, and leaving it out is what selects the newest download.
Answer body_install_plan(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto file = TRY(call.optional_arg<std::string>("file", read_string));
  return install_plan(*paths, file);
}

Answer body_downloaded_installers(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return downloaded_installers(*paths);
}

// Unlike the plan, a run needs "file": no installer is picked on the caller's behalf. "downloadId"
// may be missing and is then passed on as absent.
Answer body_install_run(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto file = TRY(call.arg<std::string>("file", read_string));
  auto id = TRY(call.optional_arg<std::string>("downloadId", read_string));
  return install_run(*paths, file, id);
}

Answer body_install_winget(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto query = TRY(call.arg<std::string>("query", read_string));
  return install_winget(*paths, query);
}

}  // namespace quib::commands
