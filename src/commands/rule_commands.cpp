// The cleanup-rule command bodies: decode, call the rules engine, answer. Each opens its own
// connection; run-now and clean_now hold the maintenance lock while they act.
#include "commands/rule_commands.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/maintenance/pass.h"
#include "core/maintenance/task_state.h"
#include "core/maintenance/tasks.h"
#include "core/named_locks.h"
#include "core/organizer/organizer_settings.h"
#include "core/paths/guard.h"
#include "core/rules/execute.h"
#include "core/rules/plan.h"
#include "core/rules/rule_folders.h"
#include "core/rules/schedule.h"
#include "core/trash/trash_context.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

namespace {

// The order matters: read_new_rule addresses the fields by index, so 0 is "name", 3 is "kinds" and
// 5 is "frequency". Moving a name here means changing the indices there.
constexpr std::array<std::string_view, 6> kNewRuleFields = {"name",  "folder",   "minAgeDays",
                                                            "kinds", "minBytes", "frequency"};
using maintenance::kMaintenanceTask;
using maintenance::kPreviousSystemTasks;
using maintenance::kSystemCleanTask;

// Does the same as its namesake in retire_commands.cpp, but words the error with
// db_error_to_string_for_rules.
tl::expected<db::Database, std::string> open(const AppPaths& paths) {
  auto connection = db::open_database(paths.db_path);
  if (!connection) return tl::make_unexpected(db::db_error_to_string_for_rules(connection.error()));
  return std::move(*connection);
}

std::string sql_text(const SqliteError& error) { return db::sqlite_error_to_string(error); }

// The rule of `id`, the SQLite text, or "Esa regla ya no existe.".
tl::expected<rules::CleanupRule, std::string> find_rule(db::Database& db, std::int64_t id) {
  // The lookup has two levels: an error from SQLite, and a successful query that found no rule.
  // Each gets its own text, and the double dereference at the end is valid only after both tests.
  auto rule = rules::get_rule(db, id);
  if (!rule) return tl::make_unexpected(sql_text(rule.error()));
  if (!*rule) return tl::make_unexpected(std::string(kRuleGone));
  return std::move(**rule);
}

Json item_json(const rules::CleanupItem& item) {
  Json out = Json::object();
  out["path"] = item.path;
  out["bytes"] = item.bytes;
  out["ageDays"] = item.age_days;
  out["isDir"] = item.is_dir;
  out["original"] = item.original ? Json(*item.original) : Json(nullptr);
  return out;
}

Json run_result_json(const rules::RuleRunResult& result) {
  Json out = Json::object();
  out["runId"] = result.run_id ? Json(*result.run_id) : Json(nullptr);
  out["done"] = result.done;
  out["bytes"] = result.bytes;
  out["failed"] = result.failed;
  out["firstError"] = result.first_error ? Json(*result.first_error) : Json(nullptr);
  return out;
}

Json task_state_json(std::string_view name) {
  // The state is asked for when the JSON is built, so each overview shows the tasks as they are at
  // that moment.
  Json out = Json::object();
  out["name"] = name;
  out["state"] = maintenance::serialize_feature_state(maintenance::query_task_enabled(name));
  return out;
}

Json last_pass_json(db::Database& db, maintenance::PassKind kind) {
  // Null when there is no report to show, so the overview still succeeds without one.
  auto report = maintenance::read_last_pass(db, kind);
  return report ? pass_report_json(*report) : Json(nullptr);
}

Json background_json(db::Database& db) {
  Json out = Json::object();
  out["quibTask"] =
      maintenance::serialize_feature_state(maintenance::query_task_enabled(kMaintenanceTask));
  out["quibSystemTask"] =
      maintenance::serialize_feature_state(maintenance::query_task_enabled(kSystemCleanTask));
  Json reference = Json::array();
  for (std::string_view name : kPreviousSystemTasks) reference.push_back(task_state_json(name));
  out["reference"] = std::move(reference);
  out["kept"] = Json::array();
  out["lastPass"] = last_pass_json(db, maintenance::PassKind::normal);
  out["lastSystemPass"] = last_pass_json(db, maintenance::PassKind::system_cleanup);
  return out;
}

Read<std::uint64_t> read_min_bytes(const JsonIn& in) {
  // Missing is 0, but a null written out is refused like any other non-integer.
  if (in.is_null()) return tl::make_unexpected(in.invalid_type("u64"));
  return json::read_u64(in);
}

}  // namespace

// Accepts the rule as an object with named fields or in the positional form. The fields are read
// in order and the first bad one ends the reading, so with both a wrong name and a wrong frequency
// the error is about the name.
Read<rules::NewRule> read_new_rule(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "NewRule", kNewRuleFields));
  rules::NewRule out;
  out.name = TRY(record.field(0, read_string));
  out.folder = TRY(record.field(1, read_string));
  out.min_age_days = TRY(record.field(2, read_f64));
  // In an object, "kinds" and "minBytes" may be left out, and the defaults of NewRule then stay.
  // They are therefore looked up with member rather than with record.field.
  if (in.is_object()) {
    if (auto kinds = in.member("kinds")) {
      // The extra parentheses are needed: without them the preprocessor would take the comma
      // between the template arguments as a separator of TRY's own arguments.
      out.kinds = TRY((list_of<rules::FileKind, rules::read_file_kind>(*kinds)));
    }
    if (auto min_bytes = in.member("minBytes")) out.min_bytes = TRY(read_min_bytes(*min_bytes));
  } else {
    // In the positional form these two are read by index like the other fields. The comma needs no
    // extra parentheses here, because it already stands inside those of the call to field.
    out.kinds = TRY(record.field(3, list_of<rules::FileKind, rules::read_file_kind>));
    out.min_bytes = TRY(record.field(4, read_min_bytes));
  }
  out.frequency = TRY(record.field(5, rules::read_rule_frequency));
  return out;
}

Json cleanup_rule_json(const rules::CleanupRule& rule) {
  Json out = Json::object();
  out["id"] = rule.id;
  out["key"] = rule.key ? Json(*rule.key) : Json(nullptr);
  out["name"] = rule.name;
  // Folders and filter come from the engine as JSON text and are parsed, so that they nest as real
  // values instead of going out as quoted strings. Json::parse throws on malformed text, so both
  // functions must return valid JSON.
  out["folders"] = Json::parse(rules::rule_folders_json(rule.folders));
  out["filter"] = Json::parse(rules::rule_filter_json(rule.filter));
  out["action"] = rules::rule_action_name(rule.action);
  out["frequency"] = rules::rule_frequency_name(rule.frequency);
  out["active"] = rule.active;
  out["lastRun"] = rule.last_run ? Json(*rule.last_run) : Json(nullptr);
  return out;
}

Json pass_report_json(const maintenance::PassReport& report) {
  return Json::parse(maintenance::serialize_pass_report(report));
}

Answer rule_create(const AppPaths& paths, const rules::NewRule& rule) {
  // A name made only of whitespace counts as missing. The checks run from here down before the
  // database is opened, so a refused rule leaves nothing stored.
  if (text::trim_unicode_whitespace(rule.name).empty())
    return reject(std::string(kRuleNameMissing));
  // A rule's items go to the trash unattended: no drive root, system, program or trash folder,
  // and no spelling that Windows would read as another place.
  const auto system_root = winpath::lowercase_components(core::system_drive() + "\\");
  // A returned value is the reason for refusing; an empty one lets the folder through.
  if (auto reason = paths::check_rule_folder(system_root, rule.folder)) {
    // Ill-formed bytes in the folder are replaced before it is quoted, because the message has to
    // be valid UTF-8 to travel as JSON text.
    return reject(CoreError::forbidden(text::replace_invalid_utf8(rule.folder), *reason).text());
  }
  // Asked only of a folder that has passed the guard, so a forbidden place gets the guard's reason
  // and not this message.
  if (!rules::is_real_directory(rule.folder))
    return reject(fmt::format(fmt::runtime(kNotAFolder), rule.folder));
  auto db = TRY(open(paths));
  auto id = rules::insert_user_rule(db, rule);
  if (!id) return reject(sql_text(id.error()));
  return reply(Json(*id));
}

Answer rule_delete(const AppPaths& paths, std::int64_t id) {
  auto db = TRY(open(paths));
  auto deleted = rules::delete_user_rule(db, id);
  if (!deleted) return reject(sql_text(deleted.error()));
  // False means that the engine deleted nothing, which is not an SQLite error and has its own
  // text.
  if (!*deleted) return reject(std::string(kBuiltinRuleKept));
  return reply_null();
}

// Plans the rule with the same plan_rule as rule_run_now but stops before the trash is opened, so
// it needs neither the maintenance lock nor real mode.
Answer rule_preview(const AppPaths& paths, std::int64_t id) {
  auto db = TRY(open(paths));
  auto rule = TRY(find_rule(db, id));
  auto context = rules::rule_placeholder_context(db);
  if (!context) return reject(sql_text(context.error()));
  const rules::RulePlan plan = rules::plan_rule(db, rule, *context, os().clock().now());
  Json items = Json::array();
  // Only the first kPreviewItems are listed, while the totals cover the whole plan: with
  // kPreviewItems + 5 items planned, the list is five shorter than "totalItems" says.
  for (std::size_t i = 0; i < plan.items.size() && i < kPreviewItems; ++i) {
    items.push_back(item_json(plan.items[i]));
  }
  Json out = Json::object();
  out["items"] = std::move(items);
  out["totalItems"] = plan.items.size();
  out["totalBytes"] = plan.total_bytes;
  out["problems"] = plan.problems;
  return reply(out);
}

// Nothing is taken over from an earlier preview: the rule is read and planned again under the
// lock, so what is executed matches the state found now and may differ from what the preview
// showed.
Answer rule_run_now(const AppPaths& paths, std::int64_t id) {
  auto lock = core::wait_maintenance_mutex();
  if (!lock) return reject(std::string(core::kBusyText));
  auto db = TRY(open(paths));
  auto real = organizer::is_acting_on_real_folders(db);
  // A mode that cannot be read is refused like test mode, before the rule is even looked up.
  if (!real || !*real) return reject(std::string(kTestModeRefusal));
  auto rule = TRY(find_rule(db, id));
  // The key is optional, and an absent one never equals kSystemTempKey, so rules without a key
  // pass this test.
  if (rule.key == rules::kSystemTempKey) return reject(std::string(kNeedsAdmin));
  auto context = rules::rule_placeholder_context(db);
  if (!context) return reject(sql_text(context.error()));
  const rules::RulePlan plan = rules::plan_rule(db, rule, *context, os().clock().now());
  auto trash = trash::open_trash(db);
  if (!trash) return reject(format_core_error(trash.error()));
  // Manual marks the run as started by the user. Items that fail are counted in the result, and
  // only an error of the whole execution is rejected below.
  auto result = rules::execute_rule_plan(*trash, db, rule, plan, trash::RunOrigin::Manual);
  if (!result) return reject(format_core_error(result.error()));
  return reply(run_result_json(*result));
}

Answer rule_set_days(const AppPaths& paths, std::int64_t id, double days) {
  auto db = TRY(open(paths));
  // No range is checked here: the number goes to set_rule_days as it was decoded, fractions
  // included.
  auto stored = rules::set_rule_days(db, id, days);
  if (!stored) return reject(sql_text(stored.error()));
  return reply_null();
}

Answer rule_set_active(const AppPaths& paths, std::int64_t id, bool active) {
  auto db = TRY(open(paths));
  auto stored = rules::set_rule_active(db, id, active);
  if (!stored) return reject(sql_text(stored.error()));
  return reply_null();
}

Answer set_maintenance_hour(const AppPaths& paths, std::string_view hour) {
  auto db = TRY(open(paths));
  // The engine judges the text of the hour, and its error is already a string, so TRY can pass it
  // on directly.
  TRY(rules::store_maintenance_hour(db, hour));
  return reply_null();
}

// Also called by take_over and give_back once they have closed their own connection. Any failed
// read rejects the whole overview, so no partial list of rules is answered.
Answer cleanup_overview(const AppPaths& paths) {
  auto db = TRY(open(paths));
  auto context = rules::rule_placeholder_context(db);
  if (!context) return reject(sql_text(context.error()));
  auto time = rules::get_maintenance_hour(db);
  if (!time) return reject(sql_text(time.error()));
  // Taken once before the loop, so every "nextRun" is computed from the same moment.
  const rules::LocalMoment now = rules::local_now();
  auto listed = rules::list_rules(db);
  if (!listed) return reject(sql_text(listed.error()));
  Json lines = Json::array();
  for (const rules::CleanupRule& rule : *listed) {
    Json line = cleanup_rule_json(rule);
    Json labels = Json::array();
    for (const rules::RuleFolder& folder : rule.folders) {
      labels.push_back(rules::rule_folder_label(*context, folder.path));
    }
    line["foldersText"] = std::move(labels);
    // The same test with which rule_run_now refuses, so the rules marked here are the ones that it
    // answers with kNeedsAdmin.
    line["needsAdmin"] = rule.key == rules::kSystemTempKey;
    line["nextRun"] =
        rules::format_local_moment(rules::next_rule_run(rule, time->hour, time->minute, now));
    lines.push_back(std::move(line));
  }
  Json out = Json::object();
  out["rules"] = std::move(lines);
  out["hour"] = rules::format_maintenance_time(*time);
  // This call gives a plain value with no error to check; the commands that act use
  // is_acting_on_real_folders and refuse when it fails.
  out["actingOnReal"] = organizer::is_acting_on_real(db);
  out["background"] = background_json(db);
  return reply(out);
}

Answer clean_now(const AppPaths& paths, const MaintenancePassFn& pass) {
  // The two flags are system_cleanup and manual, so this asks for a normal pass started by hand.
  // The pass is a parameter, and body_clean_now supplies the real one.
  auto report = pass(paths.db_path, false, true);
  if (!report) return reject(std::move(report).error());
  // A pass can succeed without having run, and the report in hand is answered only when it did
  // run.
  if (report->ran) return reply(pass_report_json(*report));
  // Another pass held the lock: wait for it to end and answer what it stored.
  auto lock = core::wait_maintenance_mutex();
  if (!lock) return reject(std::string(core::kBusyText));
  auto db = TRY(open(paths));
  // Read while the lock is held, so no pass can be halfway through replacing the report. When
  // nothing is stored, the busy text is the answer.
  auto stored = maintenance::read_last_pass(db, maintenance::PassKind::normal);
  if (!stored) return reject(std::string(core::kBusyText));
  return reply(pass_report_json(*stored));
}

Answer body_clean_now(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  // Turns the two flags into the enums of the maintenance engine: false and true, as clean_now
  // passes them, become PassKind::normal and PassStart::manual.
  return clean_now(*paths, [](std::string_view db_path, bool system_cleanup, bool manual) {
    return maintenance::run_maintenance_pass(
        db_path,
        system_cleanup ? maintenance::PassKind::system_cleanup : maintenance::PassKind::normal,
        manual ? maintenance::PassStart::manual : maintenance::PassStart::scheduled);
  });
}

Answer body_rule_create(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  // A rule that cannot be decoded ends the command here, before rule_create runs its checks or
  // opens the database.
  auto rule = TRY(call.arg<rules::NewRule>("rule", read_new_rule));
  return rule_create(*paths, rule);
}

Answer body_rule_delete(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto id = TRY(call.arg<std::int64_t>("id", read_i64));
  return rule_delete(*paths, id);
}

Answer body_rule_preview(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto id = TRY(call.arg<std::int64_t>("id", read_i64));
  return rule_preview(*paths, id);
}

Answer body_rule_run_now(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto id = TRY(call.arg<std::int64_t>("id", read_i64));
  return rule_run_now(*paths, id);
}

Answer body_rule_set_days(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto id = TRY(call.arg<std::int64_t>("id", read_i64));
  // Both arguments are decoded before the rule is touched, so a bad "days" leaves the stored value
  // as it was.
  auto days = TRY(call.arg<double>("days", read_f64));
  return rule_set_days(*paths, id, days);
}

Answer body_rule_set_active(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto id = TRY(call.arg<std::int64_t>("id", read_i64));
  auto active = TRY(call.arg<bool>("active", read_bool));
  return rule_set_active(*paths, id, active);
}

Answer body_set_maintenance_hour(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  // The hour stays plain text at this stage; only its JSON type is checked by the reader.
  auto hour = TRY(call.arg<std::string>("hour", read_string));
  return set_maintenance_hour(*paths, hour);
}

Answer body_cleanup_overview(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return cleanup_overview(*paths);
}

}  // namespace quib::commands
