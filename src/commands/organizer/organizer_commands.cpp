// The bodies of the organizer's commands.
#include "commands/organizer/organizer_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/win_path.h"
#include "commands/history_commands.h"
#include "commands/organizer/organizer_json.h"
#include "commands/organizer/organizer_thread.h"
#include "core/drives.h"
#include "core/organizer/input_folder_limits.h"
#include "core/organizer/organize_plan.h"
#include "core/organizer/recent_organized.h"
#include "core/organizer/test_copy.h"
#include "core/settings/settings_store.h"
#include "db/open.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

namespace {

// A database error's own text (SQLite's message), other errors their display text.
std::string own_text(const CoreError& error) { return error.cause().value_or(error.text()); }

}  // namespace

// Builds the full overview reply for one target on a connection of its own. Both
// body_organizer_overview and body_prepare_test_copy answer with it, so a key added or renamed
// here changes the replies of both commands.
Answer organizer_overview(const std::string& db_path, organizer::Target target) {
  auto db = db::open_database(db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  auto config = organizer::load_organizer_config(*db, target);
  if (!config) return reject(own_text(config.error()));
  // Read whatever the target is, because realEnabled is reported for the test target too.
  auto real = organizer::is_acting_on_real_folders(*db);
  if (!real) return reject(own_text(real.error()));
  // The test copy counts as present when its bridge folder exists, which is what decides
  // canOrganize for the test target.
  const bool test_copy_exists = organizer::is_existing_folder(organizer::test_copy_bridge_dir());
  // Computed again on each call from the config of the requested target, then passed through
  // summarize_plan before it becomes JSON.
  const organizer::OrganizePlan plan =
      organizer::summarize_plan(organizer::build_organize_plan(*config));
  // Started as an array so that a config without input folders gives [] and not null.
  Json inputs = Json::array();
  for (const std::string& folder : config->input_folders) inputs.push_back(input_folder_json(folder));
  Json out = Json::object();
  out["target"] = organizer::target_name(target);
  // Each target has its own condition: with target test and no test copy this is false even when
  // realEnabled is true, and with target real the test copy plays no part.
  out["canOrganize"] = target == organizer::Target::test ? test_copy_exists : *real;
  out["realEnabled"] = *real;
  out["libraryRoot"] = config->root;
  out["inputs"] = std::move(inputs);
  out["plan"] = organize_plan_json(plan);
  out["testCopyExists"] = test_copy_exists;
  return reply(out);
}

Answer body_organizer_overview(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto target = TRY(call.arg<organizer::Target>("target", organizer::read_target));
  return organizer_overview(paths->db_path, target);
}

// Opens no connection here: organize_now gets the database path and does the run, marked as Manual
// because the user asked for it.
Answer body_organize_now(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto target = TRY(call.arg<organizer::Target>("target", organizer::read_target));
  auto report = organize_now(paths->db_path, target, trash::RunOrigin::Manual);
  if (!report) return reject(report.error());
  return reply(organize_report_json(*report));
}

Answer body_add_input_folder(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto watcher = TRY(call.state<OrganizerHandle>("watcher"));
  auto path = TRY(call.arg<std::string>("path", read_string));
  auto db = db::open_database(paths->db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  // Checked before the limits, so a path that is no folder gets the message naming it.
  // fmt::runtime is needed for a format string that is not checked at compile time.
  if (!organizer::is_existing_folder(path)) return reject(fmt::format(fmt::runtime(kNotAFolder), path));
  // A drive, the profile, the library or a folder of the programs would have the library's
  // files renamed, album links, the trash and programs' pictures taken in on every pass.
  auto root = settings::library_root(*db, core::all_drives());
  if (!root) return reject(root.error().text());
  // The test is the reverse of the ones around it: a value here means the folder is refused and
  // carries the reason, and an empty result lets the path through.
  if (auto refused = organizer::input_folder_refusal(organizer::input_folder_limits(*root), path)) {
    return reject(refused->text());
  }
  if (auto added = organizer::add_input_folder_row(*db, path); !added) {
    return reject(own_text(added.error()));
  }
  // Runs only after the row is stored, since the watcher is given the database path and not this
  // connection. Any earlier return leaves the watching as it was.
  watcher->rewatch_input_folders(paths->db_path);
  return reply_null();
}

// Unlike adding, this does not ask whether the folder exists, so one that was deleted or sits on
// an unplugged drive can still be taken off the list.
Answer body_remove_input_folder(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto watcher = TRY(call.state<OrganizerHandle>("watcher"));
  auto path = TRY(call.arg<std::string>("path", read_string));
  auto db = db::open_database(paths->db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  if (auto removed = organizer::remove_input_folder_row(*db, path); !removed) {
    return reject(own_text(removed.error()));
  }
  watcher->rewatch_input_folders(paths->db_path);
  return reply_null();
}

Answer body_prepare_test_copy(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto watcher = TRY(call.state<OrganizerHandle>("watcher"));
  {
    // The inner block ends this connection before the watcher and organizer_overview are given the
    // path; the latter opens its own.
    auto db = db::open_database(paths->db_path);
    if (!db) return reject(db::format_db_error(db.error()));
    // The real config is loaded although the command is about the test copy, because the copy is
    // made from the real library root.
    auto config = organizer::load_organizer_config(*db, organizer::Target::real);
    if (!config) return reject(own_text(config.error()));
    if (auto made = organizer::make_test_copy(organizer::test_copy_dir(), config->root); !made) {
      return reject(made.error().text());
    }
  }
  watcher->rewatch_input_folders(paths->db_path);
  // Answers with the test target's overview, so the caller sees the new state without a second
  // command.
  return organizer_overview(paths->db_path, organizer::Target::test);
}

Answer body_recent_organized(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto limit = TRY(call.arg<std::int64_t>("limit", read_i64));
  auto db = db::open_database(paths->db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  auto actions = organizer::recent_organized(*db, limit);
  if (!actions) return reject(own_text(actions.error()));
  // An empty history gives [], and the actions keep the order in which recent_organized returned
  // them.
  Json out = Json::array();
  for (const trash::HistoryAction& action : *actions) out.push_back(history_action_json(action));
  return reply(out);
}

}  // namespace quib::commands
