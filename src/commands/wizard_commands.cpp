// The first-run command bodies: decode, call the wizard's engine, answer.
#include "commands/wizard_commands.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "commands/shell_commands.h"
#include "commands/thresholds_args.h"
#include "commands/wizard_rules_json.h"
#include "core/config/config_file.h"
#include "core/drives.h"
#include "core/rules/rules.h"
#include "core/settings/backup_records.h"
#include "core/settings/settings_store.h"
#include "db/open.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

namespace {

// The rejection of body_wizard_cleanup_preview for a call that the engine ran without error but
// that named no built-in rule it knows.
constexpr std::string_view kNoSuchBuiltinRule = "Esa regla no existe.";

// read_choices fetches its fields by their index in this array, and the array form of the record
// uses the same positions. Reordering the names without changing those indexes would put one value
// into another's place: "thresholds" is 3 here and field(3, ...) there.
constexpr std::array<std::string_view, 5> kChoicesFields = {"root", "bridge", "rules", "thresholds",
                                                            "copy"};

// An empty optional becomes null instead of a missing key, so a record keeps the same set of keys
// whatever is filled in. A key that must disappear needs its own condition, as "bridge" has in
// previous_system_config_json.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A day count: a JSON float, null when infinite (JSON has no infinity).
Json days_json(const std::optional<double>& days) {
  // Infinity is turned into null in the tree itself, so "no limit" and "not given" look the same
  // to the reader of the reply. A finite count passes unchanged: 30 days stay the float 30.0.
  if (!days || std::isinf(*days)) return nullptr;
  return *days;
}

Json wizard_rule_json(const wizard::WizardRule& rule) {
  Json out = Json::object();
  out["id"] = rule.id;
  out["key"] = rule.key;
  out["name"] = rule.name;
  out["active"] = rule.active;
  out["days"] = rule.days;
  out["needsAdmin"] = rule.needs_admin;
  out["action"] = rules::rule_action_name(rule.action);
  // The array is created before the loop, so a rule without folder days answers [] and not a
  // missing key.
  out["folderDays"] = Json::array();
  for (const std::optional<double>& days : rule.folder_days) {
    // An empty entry is written as null and not skipped, which keeps the length and positions of
    // folder_days: 7, nothing, 30 gives [7.0,null,30.0].
    out["folderDays"].push_back(days ? Json(*days) : Json(nullptr));
  }
  return out;
}

Json scan_disk_json(const organizer::ScanDisk& disk) {
  Json out = Json::object();
  out["letter"] = disk.letter;
  out["label"] = disk.label;
  out["isSystem"] = disk.is_system;
  out["media"] = disk.media;
  out["totalBytes"] = disk.total_bytes;
  out["freeBytes"] = disk.free_bytes;
  return out;
}

Json windows_folder_json(const organizer::WindowsFolder& folder) {
  Json out = Json::object();
  out["name"] = folder.name;
  out["path"] = folder.path;
  out["onSystem"] = folder.on_system;
  out["inOneDrive"] = folder.in_onedrive;
  return out;
}

Json media_folder_json(const organizer::MediaFolder& folder) {
  Json out = Json::object();
  out["name"] = folder.name;
  out["path"] = folder.path;
  out["photos"] = folder.photos;
  out["videos"] = folder.videos;
  out["bytes"] = folder.bytes;
  out["layout"] = organizer::folder_layout_name(folder.layout);
  out["partial"] = folder.partial;
  return out;
}

// The optional members follow two conventions. "days", "key", "activeBefore" and "daysBefore" are
// written in every case, as null when empty, while "folders" and "action" appear only when the
// change carries them. A reader can therefore tell the two kinds of rule apart by the presence of
// those keys.
Json rule_change_json(const wizard::RuleChange& rule) {
  Json out = Json::object();
  out["name"] = rule.name;
  out["active"] = rule.active;
  out["days"] = rule.days ? Json(*rule.days) : Json(nullptr);
  out["change"] = rule.change;
  out["key"] = rule.key ? Json(*rule.key) : Json(nullptr);
  out["activeBefore"] = rule.active_before ? Json(*rule.active_before) : Json(nullptr);
  out["daysBefore"] = rule.days_before ? Json(*rule.days_before) : Json(nullptr);
  if (rule.folders) {
    // The folders are held as JSON text, so they are parsed and embedded as a value; assigned
    // directly they would arrive as one escaped string. The text ["a"] becomes an array with one
    // element. Text that does not parse gives null and leaves the rest of the preview intact.
    auto doc = JsonDoc::parse(*rule.folders);
    out["folders"] = doc ? doc->root() : Json(nullptr);
  }
  if (rule.action) out["action"] = *rule.action;
  return out;
}

// Gives the calling body a connection of its own, closed when that body returns. The bodies that
// take arguments decode them before calling this, so a malformed argument is rejected without
// opening the database; keep that order in new bodies.
tl::expected<db::Database, std::string> open(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto db = db::open_database(paths->db_path);
  if (!db) return tl::make_unexpected(db::format_db_error(db.error()));
  // The connection is moved out of the local expected, because returning *db alone would ask for a
  // copy of it.
  return std::move(*db);
}

// Gives the copy options' own parser the shape of a field reader whose value is already an
// optional, so read_choices can hand it to field_or.
Read<std::optional<disk_backup::CopyOptions>> read_copy(const JsonIn& in) {
  return disk_backup::parse_optional_copy_options(in);
}

}  // namespace

tl::expected<Json, std::string> wizard_state_json(const wizard::WizardState& state) {
  Json out = Json::object();
  out["done"] = state.done;
  out["drives"] = Json::array();
  for (const core::DriveInfo& drive : state.drives) out["drives"].push_back(drive_info_json(drive));
  out["suggestedRoot"] = state.suggested_root;
  // The one step here that can fail. TRY leaves the function with the structure's error, so the
  // half-filled object is dropped and never answered.
  out["structure"] = TRY(structure_folders_json(state.structure));
  out["bridge"] = optional_json(state.bridge);
  out["icloudFound"] = state.icloud_found;
  out["rules"] = Json::array();
  for (const wizard::WizardRule& rule : state.rules) out["rules"].push_back(wizard_rule_json(rule));
  out["thresholds"] = settings::thresholds_json(state.thresholds);
  if (state.reference) {
    Json reference = Json::object();
    reference["configPath"] = state.reference->config_path;
    reference["config"] = previous_system_config_json(state.reference->config);
    reference["tasksActive"] = state.reference->tasks_active;
    out["reference"] = std::move(reference);
  } else {
    // Written explicitly so that "reference" is present even when no previous system was found.
    out["reference"] = nullptr;
  }
  return out;
}

Json previous_system_config_json(const wizard::PreviousSystemConfig& config) {
  Json out = Json::object();
  // These three counts may be infinite, so they go through days_json; optional_json would put the
  // infinity into the tree.
  out["screenshotsDays"] = days_json(config.screenshots_days);
  out["downloadsDays"] = days_json(config.downloads_days);
  out["recycleBinDays"] = days_json(config.recycle_bin_days);
  out["bigProgramGb"] = optional_json(config.big_program_gb);
  out["bigInstallerMb"] = optional_json(config.big_installer_mb);
  out["lowSpaceGb"] = optional_json(config.low_space_gb);
  // Three cases stay distinct: no key when the configuration did not mention the bridge, null when
  // it mentioned it without a value, and the value otherwise. Writing the key unconditionally
  // would merge the first two.
  if (config.bridge_given) out["bridge"] = optional_json(config.bridge);
  out["copyEveryHours"] = optional_json(config.copy_every_hours);
  out["copyKeepDays"] = optional_json(config.copy_keep_days);
  out["copyExcluded"] = optional_json(config.copy_excluded);
  return out;
}

// Each list is created as an empty array before its loop, so a scan that found no disks, folders
// or media still answers [] under those keys.
Json recognition_scan_json(const organizer::RecognitionScan& scan) {
  Json out = Json::object();
  out["disks"] = Json::array();
  for (const organizer::ScanDisk& disk : scan.disks) out["disks"].push_back(scan_disk_json(disk));
  out["external"] = scan.external;
  out["dataRoot"] = scan.data_root;
  out["windowsFolders"] = Json::array();
  for (const organizer::WindowsFolder& folder : scan.windows_folders) {
    out["windowsFolders"].push_back(windows_folder_json(folder));
  }
  out["media"] = Json::array();
  for (const organizer::MediaFolder& folder : scan.media) {
    out["media"].push_back(media_folder_json(folder));
  }
  Json cloud = Json::object();
  cloud["icloud"] = scan.cloud.icloud;
  cloud["oneDrive"] = optional_json(scan.cloud.onedrive);
  cloud["googleDrive"] = scan.cloud.google_drive;
  out["cloud"] = std::move(cloud);
  out["backupDisk"] = optional_json(scan.backup_disk);
  return out;
}

Json wizard_finish_json(const wizard::WizardFinish& finish) {
  Json out = Json::object();
  out["foldersCreated"] = finish.folders_created;
  out["background"] = finish.background;
  out["backgroundError"] = optional_json(finish.background_error);
  // Null means that the finish imported no configuration. Otherwise this is the same record that
  // body_config_import answers, so a change to import_result_json reaches both.
  out["imported"] = finish.imported ? import_result_json(*finish.imported) : Json(nullptr);
  return out;
}

Json config_preview_json(const wizard::ConfigPreview& preview) {
  Json out = Json::object();
  out["exportedAt"] = preview.exported_at;
  out["fromRoot"] = preview.from_root;
  out["root"] = preview.root;
  out["rules"] = Json::array();
  for (const wizard::RuleChange& rule : preview.rules)
    out["rules"].push_back(rule_change_json(rule));
  out["foldersToCreate"] = preview.folders_to_create;
  out["inputs"] = preview.inputs;
  out["maintenanceHour"] = preview.maintenance_hour;
  out["thresholds"] = settings::thresholds_json(preview.thresholds);
  out["albums"] = preview.albums;
  out["photos"] = preview.photos;
  out["photosFound"] = preview.photos_found;
  out["skippedRules"] = preview.skipped_rules;
  out["changesMaintenanceHour"] = preview.changes_maintenance_hour;
  out["changesThresholds"] = preview.changes_thresholds;
  // A null "backup" means that the preview has no backup part at all. When there is one, its
  // options are written in every case and only "disk" may be null, so the two nulls say different
  // things.
  if (preview.backup) {
    Json backup = Json::object();
    backup["options"] = disk_backup::copy_options_json(preview.backup->options);
    backup["disk"] = preview.backup->disk ? disk_backup::disk_record_json(*preview.backup->disk)
                                          : Json(nullptr);
    out["backup"] = std::move(backup);
  } else {
    out["backup"] = nullptr;
  }
  return out;
}

Json import_result_json(const wizard::ImportResult& result) {
  Json out = Json::object();
  out["foldersCreated"] = result.folders_created;
  out["rules"] = result.rules;
  out["albumPhotos"] = result.album_photos;
  out["maintenanceHourChanged"] = result.maintenance_hour_changed;
  out["thresholdsChanged"] = result.thresholds_changed;
  return out;
}

// The fields are read in the order of kChoicesFields and the first one that fails ends the
// reading, so the caller gets either complete choices or one error.
Read<wizard::Choices> read_choices(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "Choices", kChoicesFields));
  wizard::Choices out;
  out.root = TRY(record.field(0, read_string));
  out.bridge = TRY(record.optional_field(1, read_string));
  out.rules = TRY(record.field(2, list_of<wizard::RuleChoice, read_rule_choice>));
  out.thresholds = TRY(record.field(3, deserialize_thresholds));
  // read_copy yields an optional itself, so the missing field is given an empty one as its
  // default. optional_field, as used for the bridge, would wrap that optional in a second one.
  out.copy = TRY(record.field_or(4, read_copy, std::optional<disk_backup::CopyOptions>{}));
  return out;
}

Answer body_wizard_state(const Call& call) {
  auto db = TRY(open(call));
  auto state = wizard::gather_wizard_state(db);
  if (!state) return reject(state.error());
  // Gathering can succeed and the JSON still fail on a structure path, so this step has its own
  // way out as a rejection.
  return reply(TRY(wizard_state_json(*state)));
}

// Works from the root in the call alone and opens no database, so the wizard can show the
// structure of a root that has not been stored.
Answer body_wizard_structure(const Call& call) {
  auto root = TRY(call.arg<std::string>("root", read_string));
  return reply(TRY(structure_folders_json(wizard::structure_folders(root))));
}

Answer body_recognition_scan(const Call& call) {
  auto db = TRY(open(call));
  auto scan = organizer::locations_overview(db);
  if (!scan) return reject(scan.error());
  return reply(recognition_scan_json(*scan));
}

Answer body_wizard_finish(const Call& call) {
  auto choices = TRY(call.arg<wizard::Choices>("choices", read_choices));
  auto take_over = TRY(call.arg<bool>("takeOver", read_bool));
  auto config = TRY(call.optional_arg<std::string>("config", read_string));
  // The paths are needed here besides the open connection, because wizard_finish also takes the
  // database path itself.
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto db = TRY(open(call));
  auto finished = wizard::wizard_finish(db, paths->db_path, choices, take_over, config);
  if (!finished) return reject(finished.error());
  return reply(wizard_finish_json(*finished));
}

// What a built-in rule with these days would free now (wizard::builtin_rule_freed).
Answer body_wizard_cleanup_preview(const Call& call) {
  auto key = TRY(call.arg<std::string>("key", read_string));
  auto days = TRY(call.arg<double>("days", read_f64));
  auto db = TRY(open(call));
  auto freed = wizard::builtin_rule_freed(db, key, days);
  if (!freed) return reject(freed.error().text());
  // The result has two layers: the outer one carries an engine error, the inner optional is empty
  // when the key matches no rule. Both must be checked before the ->items and ->bytes below, which
  // dereference them.
  if (!*freed) return reject(std::string(kNoSuchBuiltinRule));
  Json out = Json::object();
  out["items"] = (*freed)->items;
  out["bytes"] = (*freed)->bytes;
  return reply(out);
}

// The destination path is used only in the last step. If finding the library root or building the
// file fails, the body answers before write_config_file is called and nothing is written.
Answer body_config_export(const Call& call) {
  auto path = TRY(call.arg<std::string>("path", read_string));
  auto db = TRY(open(call));
  auto root = settings::library_root(db, core::all_drives());
  if (!root) return reject(root.error().text());
  auto file = wizard::build_config_file(db, *root);
  if (!file) return reject(file.error().text());
  if (auto written = wizard::write_config_file(*file, path); !written) {
    return reject(written.error());
  }
  return reply_null();
}

Answer body_config_preview(const Call& call) {
  auto path = TRY(call.arg<std::string>("path", read_string));
  auto root = TRY(call.optional_arg<std::string>("root", read_string));
  // The wizard asks with the choices its finish stores before it imports the file.
  auto choices = TRY(call.optional_arg<wizard::Choices>("choices", read_choices));
  auto db = TRY(open(call));
  // The choices are passed as a pointer, null when the call has none. It points into the local
  // optional, which outlives this call, so the engine may use it only while the call runs.
  auto preview = wizard::config_preview(db, path, root, choices ? &*choices : nullptr);
  if (!preview) return reject(preview.error());
  return reply(config_preview_json(*preview));
}

// Takes the same path and optional root as the preview but no choices: this import applies the
// file to the settings as they are stored.
Answer body_config_import(const Call& call) {
  auto path = TRY(call.arg<std::string>("path", read_string));
  auto root = TRY(call.optional_arg<std::string>("root", read_string));
  auto db = TRY(open(call));
  auto imported = wizard::config_import(db, path, root);
  if (!imported) return reject(imported.error());
  return reply(import_result_json(*imported));
}

}  // namespace quib::commands
