// The bodies of the programs commands.
#include "commands/programs/programs_commands.h"

#include <nlohmann/json.hpp>

#include "core/json/json_in.h"
#include "core/named_locks.h"
#include "db/open.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

Json program_event_json(const programs::ProgramEvent& event) {
  Json out = Json::object();
  out["at"] = event.at;
  out["kind"] = event.kind;
  out["name"] = event.name;
  out["detail"] = event.detail ? Json(*event.detail) : Json(nullptr);
  return out;
}

namespace {

std::string_view advice_text(programs::LocationAdvice advice) {
  switch (advice) {
    case programs::LocationAdvice::Ok: return "ok";
    case programs::LocationAdvice::MoveToApplications: return "moveToApplications";
    case programs::LocationAdvice::OutsideApplications: return "outsideApplications";
  }
  // Reached just by a value outside the three enumerators, which is then shown as "ok". The switch
  // has no default, so a compiler can still warn about an enumerator without a case.
  return "ok";
}

// Keeps the key in the object with null when the value is absent, so readers needn't test whether
// the key exists. Both branches are spelled as Json because the conditional operator needs a
// common type.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json leftover_json(const programs::Leftover& leftover) {
  Json out = Json::object();
  out["path"] = leftover.path;
  out["bytes"] = leftover.bytes;
  out["safe"] = leftover.safe;
  out["program"] = optional_json(leftover.program);
  out["approved"] = leftover.approved;
  out["needsAdmin"] = leftover.needs_admin;
  out["error"] = optional_json(leftover.error);
  return out;
}

// The shared ending of programs_overview and programs_refresh, so both reply with the same JSON.
// It works on the connection that the caller already opened and used for its pass.
Answer overview_answer(db::Database& db, const AppPaths& paths) {
  auto overview = programs::build_programs_overview(db, paths.db_path);
  if (!overview) return reject(overview.error());
  return reply(programs_overview_json(*overview));
}

}  // namespace

Json program_entry_json(const programs::ProgramEntry& entry) {
  Json out = Json::object();
  out["key"] = entry.key;
  out["installationGroup"] = optional_json(entry.installation_group);
  out["name"] = entry.name;
  out["publisher"] = optional_json(entry.publisher);
  out["version"] = optional_json(entry.version);
  out["location"] = optional_json(entry.location);
  out["drive"] = optional_json(entry.drive);
  out["bytes"] = entry.bytes;
  out["approx"] = entry.approx;
  out["lastUsed"] = optional_json(entry.last_used);
  out["installed"] = optional_json(entry.installed);
  // A two-way choice: an origin other than Store goes out as "desktop", so a third origin would
  // need a change here.
  out["origin"] = entry.origin == programs::ProgramOrigin::Store ? "store" : "desktop";
  out["canUninstall"] = entry.can_uninstall;
  out["advice"] = advice_text(entry.advice);
  out["icon"] = optional_json(entry.icon);
  out["essential"] = optional_json(entry.essential);
  return out;
}

Json cleanup_result_json(const programs::CleanupResult& result) {
  Json out = Json::object();
  out["checked"] = result.checked;
  out["installed"] = result.installed;
  out["uninstalled"] = result.uninstalled;
  out["warnings"] = result.warnings;
  out["removed"] = result.removed;
  out["removedBytes"] = result.removed_bytes;
  out["waitingAdmin"] = result.waiting_admin;
  out["firstError"] = optional_json(result.first_error);
  return out;
}

// One local, list, is filled and moved into the object four times. The keys appear in the order in
// which they are assigned.
Json programs_overview_json(const programs::ProgramsOverview& overview) {
  Json out = Json::object();
  Json list = Json::array();
  for (const auto& entry : overview.programs) list.push_back(program_entry_json(entry));
  out["programs"] = std::move(list);
  // The move took the contents away, so list must become an empty array again before the next
  // push_back.
  list = Json::array();
  for (const auto& leftover : overview.leftovers) list.push_back(leftover_json(leftover));
  out["leftovers"] = std::move(list);
  list = Json::array();
  for (const auto& installer : overview.installers) {
    Json item = Json::object();
    item["path"] = installer.path;
    item["bytes"] = installer.bytes;
    list.push_back(std::move(item));
  }
  out["installers"] = std::move(list);
  list = Json::array();
  for (const auto& event : overview.events) list.push_back(program_event_json(event));
  out["events"] = std::move(list);
  out["checkedAt"] = optional_json(overview.checked_at);
  out["applicationsDir"] = overview.applications_dir;
  out["systemDrive"] = overview.system_drive;
  out["actingOnReal"] = overview.acting_on_real;
  return out;
}

// Opening the screen usually just reads what is stored. The stored review mark decides: while it
// is missing, a pass has to run first, and if that pass fails the command rejects, because there
// is no earlier review to show.
Answer programs_overview(const AppPaths& paths) {
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  if (!programs::read_setting_value(*db, programs::kReviewedKey)) {
    // Without waiting, a lock held elsewhere comes back as an error at once instead of holding up
    // the screen.
    auto pass = programs::review_programs_locked(*db, programs::LockWait::No, programs::PassForce::Yes);
    if (!pass) return reject(pass.error());
  }
  return overview_answer(*db, paths);
}

// An absent flag counts as false, a request by hand. The flag sets both choices together: true
// gives no wait and no force, false gives wait and force.
Answer programs_refresh(const AppPaths& paths, std::optional<bool> automatic) {
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  const bool is_automatic = automatic.value_or(false);
  auto pass = programs::review_programs_locked(
      *db, is_automatic ? programs::LockWait::No : programs::LockWait::Yes,
      is_automatic ? programs::PassForce::No : programs::PassForce::Yes);
  if (!pass) {
    // All three conditions are needed to go on without a pass. An automatic refresh that finds the
    // lock busy after an earlier review answers the stored overview; the same refresh with no
    // review yet, with another error, or asked for by hand rejects. The error is compared with the
    // whole busy text, so that text must come back unchanged from the pass.
    const bool fall_back = is_automatic && pass.error() == core::kBusyText &&
                           programs::read_setting_value(*db, programs::kReviewedKey);
    if (!fall_back) return reject(pass.error());
  }
  return overview_answer(*db, paths);
}

// Keeps the order that list_installations gives and answers an empty array when the log has no
// entries. It runs no review pass, so it takes no part in the lock handling of the two commands
// above.
Answer program_installations(const AppPaths& paths) {
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  auto events = programs::list_installations(*db);
  if (!events) return reject(events.error().text());
  Json out = Json::array();
  for (const auto& event : *events) out.push_back(program_event_json(event));
  return reply(out);
}

Answer body_program_installations(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return program_installations(*paths);
}

Answer body_programs_overview(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return programs_overview(*paths);
}

// The flag is handed on still optional; programs_refresh alone decides what its absence means.
Answer body_programs_refresh(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto automatic = TRY(call.optional_arg<bool>("automatic", json::read_bool));
  return programs_refresh(*paths, automatic);
}

}  // namespace quib::commands
