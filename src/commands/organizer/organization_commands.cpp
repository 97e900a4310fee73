// The Organización page's command bodies. Each opens its own connection; only set_rule takes the
// maintenance lock (it moves and deletes files); the re-sort after a Sorting change is left to
// the maintenance task, or to a re-sort thread when the task cannot be started.
#include "commands/organizer/organization_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/win_path.h"
#include "commands/organizer/organizer_json.h"
#include "core/albums/album_links.h"
#include "core/drives.h"
#include "core/duplicates/removal.h"
#include "core/maintenance/task_state.h"
#include "core/named_locks.h"
#include "core/organizer/folder_templates.h"
#include "core/organizer/organize_plan.h"
#include "core/rules/execute.h"
#include "core/rules/learned.h"
#include "core/rules/plan.h"
#include "core/rules/rule_folders.h"
#include "core/rules/rules.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "core/trash/file_primitives.h"
#include "core/trash/trash_context.h"
#include "core/wizard/library_root.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::array<std::string_view, 3> kOptionKeys = {rules::kScreenshotsKey, rules::kDownloadsKey,
                                                         rules::kRecycleBinKey};
constexpr std::string_view kWeeklyDuplicatesKey = "repetidos_semanales";
constexpr std::string_view kAutoDistributeKey = "repartir_espacio";
// The OneDrive camera roll that was an input folder when another phone was chosen, so that
// choosing "android" again connects it again; empty when there is none.
constexpr std::string_view kLeftCameraRollKey = "movil_carrete_anterior";

// The switches of set_switch that are one ajustes key each.
struct SwitchKey {
  std::string_view name;
  std::string_view key;
};
constexpr std::array<SwitchKey, 4> kSwitchKeys = {{{"restos", "quitar_restos"},
                                                   {"sinUso", "programas_sin_uso"},
                                                   {"capturas", "apartar_capturas"},
                                                   {"documentos", "documentos_sueltos"}}};
constexpr std::string_view kSystemSwitch = "sistema";

// The month folder that the overview shows as an example: always of Saturday 5 December 2026.
constexpr organizer::LocalDate kExampleDate{std::chrono::year{2026}, std::chrono::month{12},
                                            std::chrono::day{5}};
constexpr std::string_view kExampleFile = "foto.jpg";

using Opened = tl::expected<db::Database, std::string>;

Opened open(const Call& call) {
  auto paths = call.state<AppPaths>("paths");
  if (!paths) return tl::make_unexpected(std::move(paths).error());
  auto db = db::open_database((*paths)->db_path);
  if (!db) return tl::make_unexpected(db::format_db_error(db.error()));
  return std::move(*db);
}

// A database error's own text (SQLite's message), other errors their display text.
std::string own_text(const CoreError& error) { return error.cause().value_or(error.text()); }

Answer items_and_bytes(std::uint64_t items, std::uint64_t bytes) {
  Json out = Json::object();
  out["items"] = items;
  out["bytes"] = bytes;
  return reply(out);
}

Answer nothing_now() { return items_and_bytes(0, 0); }

// The reply of a rule change: what was removed, and how many items could not be with the first
// of their texts, so that a partial failure is not told as a success.
Answer rule_run(std::uint64_t items, std::uint64_t bytes, std::uint64_t failed,
                const std::optional<std::string>& first_error) {
  Json out = Json::object();
  out["items"] = items;
  out["bytes"] = bytes;
  out["failed"] = failed;
  out["firstError"] = first_error ? Json(*first_error) : Json(nullptr);
  return reply(out);
}

Answer nothing_run() { return rule_run(0, 0, 0, std::nullopt); }

// Tells the interface that the change waits for another process's pass (true), or that it has
// taken its turn (false).
void tell_pass_wait(const Call& call, bool waiting) {
  if (call.emit()) call.emit()(kPassWaitEvent, waiting ? "true" : "false");
}

// The first rule with that key in the list.
const rules::CleanupRule* rule_with_key(const std::vector<rules::CleanupRule>& list,
                                        std::string_view key) {
  for (const rules::CleanupRule& rule : list) {
    if (rule.key == key) return &rule;
  }
  return nullptr;
}

// The cleanup rule behind an organization option, or the answer's text.
tl::expected<rules::CleanupRule, std::string> find_organization_option(db::Database& db,
                                                                       std::string_view key) {
  if (std::find(kOptionKeys.begin(), kOptionKeys.end(), key) == kOptionKeys.end()) {
    return tl::make_unexpected(std::string(kNoSuchOption));
  }
  auto listed = rules::list_rules(db);
  if (!listed) return tl::make_unexpected(listed.error().text());
  const rules::CleanupRule* rule = rule_with_key(*listed, key);
  if (!rule) return tl::make_unexpected(std::string(kNoSuchOption));
  return *rule;
}

// The days an option may keep its items: 1 to 365, fractions included.
bool days_in_range(double days) { return days >= 1 && days <= 365; }

// Applies the option's rule now under the maintenance lock; what the run handled and what it
// could not. A wait for the lock is told to the interface as it starts and as it ends.
Answer apply_option_now(const Call& call, db::Database& db, std::string_view key) {
  auto lock = core::try_lock_named_mutex(core::kMaintenanceMutex);
  if (!lock) {
    tell_pass_wait(call, true);
    lock = core::wait_maintenance_mutex();
    tell_pass_wait(call, false);
  }
  if (!lock) return nothing_run();
  // Looked up again under the lock, so the run uses the days just stored.
  auto rule = find_organization_option(db, key);
  if (!rule) return reject(rule.error());
  auto context = rules::rule_placeholder_context(db);
  if (!context) return reject(context.error().text());
  const rules::RulePlan plan = rules::plan_rule(db, *rule, *context, os().clock().now());
  auto trash = trash::open_trash(db);
  if (!trash) return reject(format_core_error(trash.error()));
  auto result = rules::execute_rule_plan(*trash, db, *rule, plan, trash::RunOrigin::Manual);
  if (!result) return reject(format_core_error(result.error()));
  // The run is done whether or not its time can be written.
  (void)rules::set_rule_last_run(db, rule->id);
  return rule_run(result->done, result->bytes, result->failed, result->first_error);
}

// After a Sorting change on the real folders: the maintenance task's next pass re-sorts; when the
// task cannot be started, a re-sort thread of the organizer does it now.
Answer resort_after_change(db::Database& db, const std::string& db_path,
                           OrganizerHandle& watcher) {
  auto real = organizer::is_acting_on_real_folders(db);
  if (!real) return reject(own_text(real.error()));
  if (*real && !maintenance::run_task_now(kMaintenanceTaskName)) {
    watcher.reorganize_real_folders(db_path);
  }
  return reply_null();
}

Json rule_state_json(const std::vector<rules::CleanupRule>& list, std::string_view key) {
  const rules::CleanupRule* rule = rule_with_key(list, key);
  if (!rule) return Json(nullptr);
  Json out = Json::object();
  out["key"] = key;
  out["days"] = rule->active ? Json(rule->filter.min_age_days) : Json(nullptr);
  return out;
}

bool has_active_rule(const std::vector<rules::CleanupRule>& list, std::string_view key) {
  const rules::CleanupRule* rule = rule_with_key(list, key);
  return rule && rule->active;
}

// Whether the iCloud Drive folder (the bridge folder's parent) is there.
bool icloud_drive_exists() {
  auto bridge = organizer::icloud_bridge_dir();
  if (!bridge) return false;
  auto parent = winpath::parent(*bridge);
  return parent && !parent->empty() && organizer::is_existing_folder(*parent);
}

// The OneDrive camera roll, when OneDrive and a camera roll below it are there.
std::optional<std::string> onedrive_camera_roll() {
  auto onedrive = organizer::onedrive_dir();
  if (!onedrive) return std::nullopt;
  return organizer::camera_roll_dir(*onedrive);
}

// Paths compared name by name with their exact text (a different letter case is another path).
bool same_exact_path(std::string_view a, std::string_view b) {
  return winpath::split(a) == winpath::split(b);
}

Json learned_json(db::Database& db) {
  Json out = Json::array();
  for (const rules::LearnedException& pair :
       rules::learned_exception_pairs(rules::read_learned_exceptions(db))) {
    Json item = Json::object();
    item["rule"] = pair.rule;
    item["extension"] = pair.extension;
    out.push_back(std::move(item));
  }
  return out;
}

// Another phone than "android": the camera roll stops being an input folder; when it was one,
// it is remembered, so that going back to "android" keeps the connection.
Result<void> leave_camera_roll(db::Database& db, const std::string& roll) {
  auto inputs = TRY(organizer::list_input_folders(db));
  const bool connected = std::any_of(inputs.begin(), inputs.end(), [&](const std::string& folder) {
    return same_exact_path(folder, roll);
  });
  if (connected) TRY(settings::set_setting(db, kLeftCameraRollKey, roll));
  TRY(organizer::remove_input_folder_row(db, roll));
  return {};
}

// "android" again: the camera roll that was connected when another phone was chosen is an
// input folder again (the same folder only: a roll elsewhere waits for "Ya está, conectar").
Result<void> connect_left_camera_roll(db::Database& db, const std::string& roll) {
  auto left = TRY(settings::read_setting(db, kLeftCameraRollKey));
  if (!left || left->empty()) return {};
  if (same_exact_path(*left, roll)) TRY(organizer::add_input_folder_row(db, roll));
  TRY(settings::set_setting(db, kLeftCameraRollKey, ""));
  return {};
}

}  // namespace

Answer body_organization_overview(const Call& call) {
  auto db = TRY(open(call));
  auto listed = rules::list_rules(db);
  if (!listed) return reject(listed.error().text());
  auto config = organizer::load_organizer_config(db, organizer::Target::real);
  if (!config) return reject(own_text(config.error()));
  const bool onedrive = organizer::onedrive_dir().has_value();
  const std::optional<std::string> phone_folder = onedrive_camera_roll();
  std::uint64_t album_files = 0;
  const std::vector<albums::AlbumEntry> album_list = albums::list_album_folders(config->root);
  for (const albums::AlbumEntry& album : album_list) album_files += album.files;
  Json inputs = Json::array();
  bool phone_connected = false;
  for (const std::string& folder : config->input_folders) {
    inputs.push_back(input_folder_json(folder));
    if (phone_folder && same_exact_path(folder, *phone_folder)) phone_connected = true;
  }
  std::size_t fixed_disks = 0;
  for (const core::DriveInfo& drive : core::all_drives()) {
    if (drive.kind == core::DriveKind::Fixed) ++fixed_disks;
  }

  Json out = Json::object();
  out["libraryRoot"] = config->root;
  out["downloads"] = rule_state_json(*listed, rules::kDownloadsKey);
  out["screenshots"] = rule_state_json(*listed, rules::kScreenshotsKey);
  out["recycleBin"] = rule_state_json(*listed, rules::kRecycleBinKey);
  out["photos"] = organizer::sorting_name(config->photo_sorting);
  out["videos"] = organizer::sorting_name(config->video_sorting);
  out["folderExample"] =
      organizer::render_folder_name(config->formats.photo_template, kExampleDate, kExampleFile);
  out["albums"] = album_list.size();
  out["albumFiles"] = album_files;
  out["bridge"] = inputs.empty() ? Json(nullptr) : inputs.front();
  out["duplicates"] = duplicates::weekly_duplicates_enabled(db);
  out["actingOnReal"] = organizer::is_acting_on_real(db);
  out["inputs"] = std::move(inputs);
  out["phone"] = settings::phone_kind(db);
  out["icloud"] = icloud_drive_exists();
  out["fixedDisks"] = fixed_disks;
  out["systemDrive"] = core::system_drive();
  out["dataDrive"] = text::to_upper(text::take_chars(config->root, 2));
  out["autoDistribute"] = settings::auto_distribute_enabled(db);
  out["onedrive"] = onedrive;
  out["phoneFolder"] = phone_folder ? Json(*phone_folder) : Json(nullptr);
  out["phoneConnected"] = phone_connected;
  out["leftovers"] = settings::organizer_switch(db, 0);
  out["systemClean"] =
      has_active_rule(*listed, rules::kUserTempKey) && has_active_rule(*listed, rules::kSystemTempKey);
  out["unusedPrograms"] = settings::organizer_switch(db, 1);
  out["screenshotsApart"] = settings::organizer_switch(db, 2);
  out["looseDocuments"] = settings::organizer_switch(db, 3);
  out["learned"] = learned_json(db);
  return reply(out);
}

Answer body_organization_set_root(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto watcher = TRY(call.state<OrganizerHandle>("watcher"));
  auto root = TRY(call.arg<std::string>("root", read_string));
  auto db = TRY(open(call));
  auto created = wizard::prepare_library_root(db, root, core::system_drive());
  if (!created) return reject(created.error());
  watcher->rewatch_input_folders(paths->db_path);
  return reply(Json(*created));
}

Answer body_organization_set_rule(const Call& call) {
  auto key = TRY(call.arg<std::string>("key", read_string));
  auto days = TRY(call.optional_arg<double>("days", read_f64));
  auto db = TRY(open(call));
  auto rule = find_organization_option(db, key);
  if (!rule) return reject(rule.error());
  if (!days) {
    if (auto off = rules::set_rule_active(db, rule->id, false); !off) return reject(off.error().text());
    return nothing_run();
  }
  if (!days_in_range(*days)) return reject(std::string(kDaysOutOfRange));
  if (auto stored = rules::set_rule_days(db, rule->id, *days); !stored) {
    return reject(stored.error().text());
  }
  if (auto on = rules::set_rule_active(db, rule->id, true); !on) return reject(on.error().text());
  // In test mode the maintenance pass applies the rule later.
  if (!organizer::is_acting_on_real(db)) return nothing_run();
  return apply_option_now(call, db, key);
}

Answer body_organization_rule_preview(const Call& call) {
  auto key = TRY(call.arg<std::string>("key", read_string));
  auto days = TRY(call.optional_arg<double>("days", read_f64));
  if (!days) return nothing_now();
  auto db = TRY(open(call));
  auto rule = find_organization_option(db, key);
  if (!rule) return reject(rule.error());
  // In test mode the change removes nothing now, so its preview promises nothing either.
  if (!organizer::is_acting_on_real(db)) return nothing_now();
  // The range is not checked here: what is not above 0 previews as age 0.
  rule->filter.min_age_days = *days > 0 ? *days : 0;
  auto context = rules::rule_placeholder_context(db);
  if (!context) return reject(context.error().text());
  const rules::RulePlan plan = rules::plan_rule(db, *rule, *context, os().clock().now());
  return items_and_bytes(plan.items.size(), plan.total_bytes);
}

Answer body_organization_set_switch(const Call& call) {
  auto name = TRY(call.arg<std::string>("name", read_string));
  auto on = TRY(call.arg<bool>("on", read_bool));
  auto db = TRY(open(call));
  for (const SwitchKey& entry : kSwitchKeys) {
    if (name != entry.name) continue;
    TRY(settings::set_setting_or_message(db, entry.key, on ? "1" : "0"));
    return reply_null();
  }
  if (name != kSystemSwitch) return reject(std::string(kUnknownSwitch));
  // The two temporary-file rules are no organization options; they are found by key alone.
  for (std::string_view key : {rules::kUserTempKey, rules::kSystemTempKey}) {
    auto listed = rules::list_rules(db);
    if (!listed) return reject(listed.error().text());
    const rules::CleanupRule* rule = rule_with_key(*listed, key);
    if (!rule) return reject(std::string(kNoSuchOption));
    if (auto set = rules::set_rule_active(db, rule->id, on); !set) return reject(set.error().text());
  }
  return reply_null();
}

Answer body_organization_set_sorting(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto watcher = TRY(call.state<OrganizerHandle>("watcher"));
  auto video = TRY(call.arg<bool>("video", read_bool));
  auto sorting = TRY(call.arg<organizer::Sorting>("sorting", organizer::read_sorting));
  auto db = TRY(open(call));
  if (auto saved = organizer::save_sorting(db, video, sorting); !saved) {
    return reject(own_text(saved.error()));
  }
  return resort_after_change(db, paths->db_path, *watcher);
}

Answer body_organization_sorting_preview(const Call& call) {
  auto video = TRY(call.arg<bool>("video", read_bool));
  auto sorting = TRY(call.arg<organizer::Sorting>("sorting", organizer::read_sorting));
  auto db = TRY(open(call));
  auto config = organizer::load_organizer_config(db, organizer::Target::real);
  if (!config) return reject(own_text(config.error()));
  (video ? config->video_sorting : config->photo_sorting) = sorting;
  const organizer::ResortCount count = organizer::resort_preview(
      *config, video ? organizer::MediaKind::video : organizer::MediaKind::photo);
  return items_and_bytes(count.files, count.bytes);
}

Answer body_organization_set_folder_format(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto watcher = TRY(call.state<OrganizerHandle>("watcher"));
  auto template_text = TRY(call.arg<std::string>("template", read_string));
  auto db = TRY(open(call));
  auto saved = organizer::save_folder_format(db, template_text);
  if (!saved) return reject(own_text(saved.error()));
  if (!*saved) return reject(std::string(kFolderNameRefused));
  // Month folders are used only under yearMonth.
  for (bool video : {false, true}) {
    if (auto set = organizer::save_sorting(db, video, organizer::Sorting::yearMonth); !set) {
      return reject(own_text(set.error()));
    }
  }
  return resort_after_change(db, paths->db_path, *watcher);
}

Answer body_organization_set_phone(const Call& call) {
  auto phone = TRY(call.arg<std::string>("phone", read_string));
  auto db = TRY(open(call));
  TRY(settings::set_phone_kind(db, phone));
  if (auto roll = onedrive_camera_roll()) {
    auto kept = phone == "android" ? connect_left_camera_roll(db, *roll) : leave_camera_roll(db, *roll);
    if (!kept) return reject(own_text(kept.error()));
  }
  auto bridge = organizer::icloud_bridge_dir();
  if (!bridge) return reply_null();
  if (phone != "iphone") {
    if (auto removed = organizer::remove_input_folder_row(db, *bridge); !removed) {
      return reject(own_text(removed.error()));
    }
    return reply_null();
  }
  // The bridge folder is made only where the iCloud app keeps its drive.
  if (!icloud_drive_exists()) return reply_null();
  if (auto made = trash::create_folder_with_parents(*bridge); !made) return reject(made.error().text());
  if (auto added = organizer::add_input_folder_row(db, *bridge); !added) {
    return reject(own_text(added.error()));
  }
  return reply_null();
}

Answer body_organization_connect_phone(const Call& call) {
  auto db = TRY(open(call));
  auto roll = onedrive_camera_roll();
  if (!roll) return reply_null();
  if (auto added = organizer::add_input_folder_row(db, *roll); !added) {
    return reject(own_text(added.error()));
  }
  return reply(Json(*roll));
}

Answer body_organization_forget_learned(const Call& call) {
  auto rule = TRY(call.arg<std::string>("rule", read_string));
  auto extension = TRY(call.arg<std::string>("extension", read_string));
  auto db = TRY(open(call));
  if (auto forgot = rules::forget_learned_exception(db, rule, extension); !forgot) {
    return reject(forgot.error().text());
  }
  return reply_null();
}

Answer body_organization_set_duplicates(const Call& call) {
  auto on = TRY(call.arg<bool>("on", read_bool));
  auto db = TRY(open(call));
  if (auto set = settings::set_setting(db, kWeeklyDuplicatesKey, on ? "1" : "0"); !set) {
    return reject(set.error().text());
  }
  return reply_null();
}

Answer body_organization_set_auto_distribute(const Call& call) {
  auto on = TRY(call.arg<bool>("on", read_bool));
  auto db = TRY(open(call));
  TRY(settings::set_setting_or_message(db, kAutoDistributeKey, on ? "1" : "0"));
  return reply_null();
}

}  // namespace quib::commands
