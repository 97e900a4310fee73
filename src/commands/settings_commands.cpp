// The settings command bodies: decode, open the database, call the engine, answer.
#include "commands/settings_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/win_path.h"
#include "commands/shell_commands.h"
#include "commands/thresholds_args.h"
#include "core/config/config_file.h"
#include "core/drives.h"
#include "core/maintenance/notify.h"
#include "core/maintenance/status_overview.h"
#include "core/maintenance/task_state.h"
#include "core/maintenance/tasks.h"
#include "core/rules/schedule.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

// The settings command bodies take the shared AppPaths state, open their own database connection
// and stop at the first step that has to reject. TRY leaves a body early when a state or argument
// cannot be had, which happens before the database is touched. The two serializers build ordered
// objects, so keys go out in the order they are set here. The overview and the drive check send
// lists through them, while the saving and repairing bodies answer null.
Json serialize_status_item(const status::StatusItem& item) {
  Json out = Json::object();
  out["label"] = item.label;
  out["level"] = status::serialize_check_level(item.level);
  out["detail"] = item.detail;
  // The key is left out, not sent as null, when there is no target, so a reader has to test
  // whether it is present.
  if (item.target) out["target"] = *item.target;
  return out;
}

Json serialize_drive_problem(const health::DriveProblem& problem) {
  Json out = Json::object();
  out["letter"] = problem.letter;
  out["level"] = status::serialize_check_level(problem.level);
  out["detail"] = problem.detail;
  return out;
}

Answer body_settings_overview(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto db = db::open_database(paths->db_path);
  if (!db) return reject(db.error().text());
  auto time = rules::get_maintenance_hour(*db);
  if (!time) return reject(db::format_db_error(time.error()));
  // The thresholds come back as a plain value with no error to test, so unlike the time before and
  // the root after, this step cannot reject.
  const settings::Thresholds thresholds = settings::read_thresholds(*db);
  auto root = settings::library_root(*db, core::all_drives());
  if (!root) return reject(db::format_db_error(root.error()));

  Json status = Json::array();
  // Runs after the last database check that can reject, so a call that fails on the time or the
  // root never reaches the work that building the status may start.
  for (const status::StatusItem& item : status::status_overview(*db, paths->db_path)) {
    status.push_back(serialize_status_item(item));
  }
  Json out = Json::object();
  out["thresholds"] = wizard::thresholds_json(thresholds);
  out["hour"] = rules::format_maintenance_time(*time);
  out["root"] = *root;
  // The data folder is the parent of the database file; when the path has no parent the key still
  // holds text, an empty string.
  out["dataDir"] = winpath::parent(paths->db_path).value_or("");
  out["version"] = kProductVersion;
  out["status"] = std::move(status);
  out["notifications"] = maintenance::notices_enabled(*db);
  return reply(out);
}

Answer body_settings_save(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto thresholds = TRY(parse_thresholds_arg(call));
  auto db = db::open_database(paths->db_path);
  if (!db) return reject(db.error().text());
  // This error is passed on as it is, while the opening error has to be turned into text first.
  if (auto saved = settings::save_thresholds(*db, thresholds); !saved) return reject(saved.error());
  return reply_null();
}

Answer body_settings_set_notifications(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto on = TRY(call.arg<bool>("on", read_bool));
  auto db = db::open_database(paths->db_path);
  if (!db) return reject(db.error().text());
  if (auto set = maintenance::set_notices_enabled(*db, on); !set) {
    return reject(db::format_db_error(set.error()));
  }
  return reply_null();
}

Answer body_background_repair(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto db = db::open_database(paths->db_path);
  if (!db) return reject(db.error().text());
  auto executable = os().processes().own_executable();
  if (!executable) return reject(executable.error().text());
  auto time = rules::get_maintenance_hour(*db);
  if (!time) return reject(db::format_db_error(time.error()));
  // The stored maintenance time goes into the order, so the tasks are registered again at the time
  // already set. The account is read in this process because an elevated one can run as a
  // different administrator.
  const TakeOverOrder order{maintenance::current_user_account(), time->hour, time->minute};
  if (auto changed = maintenance::change_tasks_elevated(order, *executable, paths->db_path);
      !changed) {
    // The pattern is checked only when this runs: a bad placeholder in kRepairFailed would throw
    // here and not fail the build.
    return reject(fmt::format(fmt::runtime(kRepairFailed), changed.error()));
  }
  (void)maintenance::run_task_now(maintenance::kMaintenanceTask);
  return reply_null();
}

Answer body_drives_health(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto device_changed = TRY(call.optional_arg<bool>("deviceChanged", read_bool));
  auto connection = db::open_database(paths->db_path);
  if (!connection) return reject(connection.error().text());
  // A missing deviceChanged counts as false, so only an explicit true forces a new probe.
  const auto refresh = device_changed.value_or(false) ? health::ProbeRefresh::Always
                                                      : health::ProbeRefresh::WhenStale;
  Json entries = Json::array();
  for (const auto& problem : health::drives_health(*connection, refresh)) {
    entries.push_back(serialize_drive_problem(problem));
  }
  return reply(entries);
}

}  // namespace quib::commands
