// The configuration import and its preview. Both start from one plan of what the file may set
// on this PC, made before anything is written, so that the preview tells exactly what the
// import stores.
#include "core/wizard/config_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/albums/album_links.h"
#include "core/drives.h"
#include "core/json/json_in.h"
#include "core/organizer/input_folder_limits.h"
#include "core/organizer/organizer_settings.h"
#include "core/paths/guard.h"
#include "core/rules/rule_folders.h"
#include "core/rules/schedule.h"
#include "core/settings/settings_store.h"
#include "core/wizard/library_root.h"
#include "core/wizard/wizard_rules.h"
#include "core/wizard/wizard_state.h"
#include "platform/platform.h"

namespace quib::wizard {
namespace {

using SortedJson = nlohmann::json;

constexpr std::string_view kTrashAction = "papelera";
constexpr std::array<std::string_view, 2> kUserActions = {"papelera", "eliminar"};
constexpr std::array<std::string_view, 3> kFrequencies = {"cada_30_min", "diaria", "semanal"};

// The current rules by what a rule of the file is matched with: a built-in rule by its key, a
// rule of the user by its exact name (the first in list order).
struct CurrentRules {
  std::map<std::string, const rules::CleanupRule*, std::less<>> by_key;
  std::map<std::string, const rules::CleanupRule*, std::less<>> user_by_name;

  explicit CurrentRules(const std::vector<rules::CleanupRule>& current) {
    for (const rules::CleanupRule& rule : current) {
      if (rule.key) {
        by_key.emplace(*rule.key, &rule);
      } else {
        user_by_name.emplace(rule.name, &rule);
      }
    }
  }
  const rules::CleanupRule* counterpart(const RuleExport& rule) const {
    const auto& index = rule.key ? by_key : user_by_name;
    auto found = index.find(rule.key ? *rule.key : rule.name);
    return found == index.end() ? nullptr : found->second;
  }
};

SortedJson parsed(std::string_view text) {
  auto doc = json::JsonDoc::parse(text);
  if (!doc) return nullptr;
  return SortedJson(doc->root());
}

std::string compact(const SortedJson& value) {
  return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

// The file filter's numeric minAgeDays as a rule stores it: below 0 is 0.
std::optional<double> numeric_min_age(std::string_view filter) {
  const SortedJson value = parsed(filter);
  if (!value.is_object()) return std::nullopt;
  auto days = value.find("minAgeDays");
  if (days == value.end() || !days->is_number()) return std::nullopt;
  return rules::clamp_days(days->get<double>());
}

// A rule of the user's filter as stored: the file's text, with a minAgeDays below 0 written as 0
// so that the rule shows and keeps the days the preview told.
std::string user_rule_filter(const std::string& filter) {
  SortedJson value = parsed(filter);
  if (!value.is_object()) return filter;
  auto days = value.find("minAgeDays");
  if (days == value.end() || !days->is_number() || days->get<double>() >= 0) return filter;
  *days = 0;
  return compact(value);
}

bool one_of(std::span<const std::string_view> names, std::string_view text) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

// A path spelled as what it names: no "..", no form Windows reads as another place.
bool plain_form(std::string_view path) {
  return winpath::is_absolute(path) && !winpath::has_dot_dot(path) &&
         !paths::windows_form_reason(path);
}

// The folders of a rule of the user as they would be stored, or nothing when one of them is not
// a folder the user could have chosen.
std::optional<std::string> user_rule_folders(std::string_view stored, std::string_view root,
                                             std::string_view system_drive) {
  SortedJson folders = parsed(stored);
  if (!folders.is_array()) return std::nullopt;
  for (SortedJson& folder : folders) {
    if (!folder.is_object()) return std::nullopt;
    auto path = folder.find("path");
    if (path == folder.end() || !path->is_string()) return std::nullopt;
    const std::string text = path->get<std::string>();
    if (rules::is_rule_placeholder(text)) continue;
    std::string expanded = expand_root_placeholder(text, root);
    if (!check_library_root_form(expanded, system_drive)) return std::nullopt;
    *path = std::move(expanded);
  }
  return compact(folders);
}

std::optional<PlannedRule> plan_rule(const RuleExport& rule, std::string_view root,
                                     std::string_view system_drive) {
  PlannedRule planned{&rule, numeric_min_age(rule.filter), {}, {}};
  if (rule.key) return planned;
  if (!one_of(kUserActions, rule.action) || !one_of(kFrequencies, rule.frequency)) {
    return std::nullopt;
  }
  auto folders = user_rule_folders(rule.folders, root, system_drive);
  if (!folders) return std::nullopt;
  planned.folders = std::move(*folders);
  planned.filter = user_rule_filter(rule.filter);
  return planned;
}

bool is_file(std::string_view path) {
  auto stat = os().files().stat(path, platform::Follow::Links);
  return stat && !stat->is_directory();
}

bool serial_of_fixed_drive(const std::optional<std::string>& serial) {
  if (!serial) return false;
  const std::string wanted = text::to_upper(*serial);
  const auto drives = core::all_drives();
  return std::any_of(drives.begin(), drives.end(), [&](const core::DriveInfo& drive) {
    return drive.kind == core::DriveKind::Fixed && text::to_upper(drive.serial) == wanted;
  });
}

// What the import refuses of the file's values, checked before anything is written so that a
// preview that passes promises an import that passes.
Result<void, std::string> check_file_values(const ConfigFile& file) {
  if (file.rules.size() > kMaxImportedRules) {
    return fail(fmt::format(fmt::runtime(kTooManyRules), file.rules.size(), kMaxImportedRules));
  }
  if (!rules::parse_maintenance_time(file.maintenance_hour)) {
    return fail(rules::invalid_maintenance_time_text(file.maintenance_hour));
  }
  TRY(settings::check_thresholds(file.thresholds));
  if (file.backup && (file.backup->options.every_hours == 0 || file.backup->options.keep_days == 0)) {
    return fail(std::string(disk_backup::kOptionsMustBePositive));
  }
  return {};
}

// The rules the import applies, in file order. Of a key given twice, or two rules of the user of
// one name, the first that may be applied counts and the later ones are skipped: the import
// could apply only one of them, and the preview says which.
std::vector<PlannedRule> plan_rules(const ConfigFile& file, std::string_view root,
                                    std::string_view system_drive,
                                    std::vector<std::string>* skipped) {
  std::vector<PlannedRule> planned;
  std::set<std::string, std::less<>> keys;
  std::set<std::string, std::less<>> user_names;
  for (const RuleExport& rule : file.rules) {
    auto plan = plan_rule(rule, root, system_drive);
    if (plan && (rule.key ? keys.insert(*rule.key) : user_names.insert(rule.name)).second) {
      planned.push_back(std::move(*plan));
    } else if (skipped) {
      skipped->push_back(rule.name);
    }
  }
  return planned;
}

Result<ImportPlan, std::string> plan_file(const ConfigFile& file, std::string_view root) {
  TRY(check_file_values(file));
  const std::string system_drive = core::system_drive();
  ImportPlan plan;
  plan.rules = plan_rules(file, root, system_drive, &plan.skipped_rules);
  // An input folder faces what add_input_folder refuses: the organizer moves files out of it
  // and removes what it emptied.
  const organizer::InputFolderLimits limits = organizer::input_folder_limits(root);
  for (const std::string& input : file.inputs) {
    std::string path = expand_root_placeholder(input, root);
    if (!check_library_root_form(path, system_drive) ||
        organizer::input_folder_refusal(limits, path) || !organizer::is_existing_folder(path)) {
      continue;
    }
    plan.inputs.push_back(std::move(path));
  }
  const std::string albums = albums::albums_root(root);
  for (const AlbumLink& link : file.album_links) {
    std::string album = expand_root_placeholder(link.album, root);
    std::string library = expand_root_placeholder(link.library, root);
    if (!plain_form(album) || !plain_form(library) || !winpath::is_strictly_inside(album, albums) ||
        !albums::is_library_file(root, library) || !is_file(library)) {
      continue;
    }
    plan.album_links.emplace_back(std::move(album), std::move(library));
  }
  // A disk of this PC's own is no backup disk: its copy would fill the disk it protects.
  if (file.backup) plan.backup_disk_allowed = !serial_of_fixed_drive(file.backup->disk.serial);
  return plan;
}

// Whether the import changes the stored built-in rule: its switch, or its days when the file
// gives them.
bool changes_builtin(const PlannedRule& plan, const rules::CleanupRule& existing) {
  return existing.active != plan.source->active ||
         (plan.days && *plan.days != existing.filter.min_age_days);
}

// One RuleChange per planned rule the import acts on, named as this PC names it; a built-in
// rule this PC does not have is added to `skipped`.
std::vector<RuleChange> rule_changes(const std::vector<PlannedRule>& planned,
                                     const std::vector<rules::CleanupRule>& current,
                                     std::vector<std::string>* skipped) {
  const CurrentRules index(current);
  std::vector<RuleChange> out;
  for (const PlannedRule& plan : planned) {
    const RuleExport& rule = *plan.source;
    const rules::CleanupRule* existing = index.counterpart(rule);
    if (rule.key && !existing) {
      if (skipped) skipped->push_back(rule.name);
      continue;
    }
    RuleChange change;
    change.key = rule.key;
    change.name = existing ? existing->name : rule.name;
    change.days = plan.days;
    if (existing) {
      change.active_before = existing->active;
      change.days_before = existing->filter.min_age_days;
    }
    if (rule.key) {
      change.active = rule.active;
      change.change = changes_builtin(plan, *existing) ? "cambia" : "igual";
    } else {
      // A rule of the user arrives switched off; one of that name is left as it is.
      change.active = existing ? existing->active : false;
      change.change = existing ? "igual" : "nueva";
      change.folders = plan.folders;
      change.action = std::string(kTrashAction);
    }
    out.push_back(std::move(change));
  }
  return out;
}

// Writes the rules; the number of rows changed. A rule of the user is inserted only when no
// rule of the user has its name, counting the ones this import inserted, so one statement per
// rule and no search of the table: a long file imports in linear time.
db::SqlResult<std::uint32_t> import_rules(db::Database& db, const std::vector<PlannedRule>& planned,
                                          const std::vector<rules::CleanupRule>& current) {
  const CurrentRules index(current);
  std::set<std::string, std::less<>> user_names;
  for (const auto& [name, rule] : index.user_by_name) user_names.insert(name);
  auto insert = TRY(db.prepare(
      "INSERT INTO reglas (nombre, carpetas, filtro, accion, frecuencia, activa, creada_en) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6)"));
  const std::string now = format_rfc3339_utc(os().clock().now());
  std::uint32_t changed = 0;
  for (const PlannedRule& plan : planned) {
    const RuleExport& rule = *plan.source;
    if (rule.key) {
      const rules::CleanupRule* existing = index.counterpart(rule);
      if (!existing || !changes_builtin(plan, *existing)) continue;
      TRY(rules::set_rule_active(db, existing->id, rule.active));
      if (plan.days) TRY(rules::set_rule_days(db, existing->id, *plan.days));
      ++changed;
      continue;
    }
    if (!user_names.insert(rule.name).second) continue;
    TRY(insert.reset());
    TRY(insert.bind(1, rule.name));
    TRY(insert.bind(2, plan.folders));
    TRY(insert.bind(3, plan.filter));
    TRY(insert.bind(4, kTrashAction));
    TRY(insert.bind(5, rule.frequency));
    TRY(insert.bind(6, now));
    TRY(insert.run());
    ++changed;
  }
  return changed;
}

// Whether the file's maintenance time (checked by check_file_values) differs from `stored`.
bool other_maintenance_hour(const ConfigFile& file, const rules::MaintenanceTime& stored) {
  return rules::parse_maintenance_time(file.maintenance_hour) != stored;
}

// Everything of the import inside the open transaction.
Result<ImportResult, std::string> import_planned(db::Database& db, const ConfigFile& file,
                                                        const ImportPlan& plan,
                                                        std::string_view root) {
  auto sql = [](const SqliteError& error) { return fail(error.text()); };
  ImportResult result;
  if (auto saved = save_library_root(db, root); !saved) return sql(saved.error());
  if (auto seeded = rules::seed_builtin_rules(db); !seeded) return sql(seeded.error());
  auto current = rules::list_rules(db);
  if (!current) return sql(current.error());
  auto changed = import_rules(db, plan.rules, *current);
  if (!changed) return sql(changed.error());
  result.rules = *changed;
  // What is in force now, the wizard's choices included when its finish imports the file.
  auto hour = rules::get_maintenance_hour(db);
  if (!hour) return sql(hour.error());
  result.maintenance_hour_changed = other_maintenance_hour(file, *hour);
  result.thresholds_changed = settings::read_thresholds(db) != file.thresholds;
  TRY(rules::store_maintenance_hour(db, file.maintenance_hour));
  TRY(settings::save_thresholds(db, file.thresholds));
  for (const std::string& input : plan.inputs) {
    if (auto added = organizer::add_input_folder_row(db, input); !added) {
      return fail(added.error().text());
    }
  }
  if (file.backup) {
    TRY(disk_backup::save_copy_options(db, file.backup->options));
    // A failed read is no "no disk here": the registered disk would be replaced.
    auto registered = disk_backup::read_backup_disk(db);
    if (!registered) return sql(registered.error());
    if (plan.backup_disk_allowed && !registered->serial) {
      if (auto saved = disk_backup::save_backup_disk(db, file.backup->disk); !saved) {
        return sql(saved.error());
      }
    }
  }
  for (const auto& [album, library] : plan.album_links) {
    if (auto saved = albums::save_album_link(db, album, library); !saved) return sql(saved.error());
    ++result.album_photos;
  }
  if (auto marked = mark_wizard_done(db); !marked) return sql(marked.error());
  return result;
}

// The root to import onto: the one asked for, else the library root; refused when the library
// could not live there.
Result<std::string, std::string> target_root(db::Database& db,
                                             const std::optional<std::string>& root) {
  std::string target;
  if (root) {
    target = *root;
  } else {
    auto stored = settings::library_root(db, core::all_drives());
    if (!stored) return fail(stored.error().text());
    target = std::move(*stored);
  }
  TRY(check_library_root_form(target, core::system_drive()));
  return target;
}

}  // namespace

Result<ImportPlan, std::string> plan_import(const ConfigFile& file, std::string_view root) {
  return plan_file(file, root);
}

Result<ImportResult, std::string> import_in_transaction(db::Database& db, const ConfigFile& file,
                                                        const ImportPlan& plan,
                                                        std::string_view root) {
  return import_planned(db, file, plan, root);
}

std::string expand_root_placeholder(std::string_view stored, std::string_view root) {
  if (!stored.starts_with(kRootPlaceholder)) return std::string(stored);
  std::string_view rest = stored.substr(kRootPlaceholder.size());
  while (rest.starts_with('\\')) rest.remove_prefix(1);
  if (rest.empty()) {
    std::string out(root);
    if (out.empty() || !winpath::is_separator(out.back())) out += '\\';
    return out;
  }
  return winpath::join(root, rest);
}

std::vector<RuleChange> collect_rule_change_kinds(const ConfigFile& file, std::string_view root,
                                                  const std::vector<rules::CleanupRule>& current) {
  return rule_changes(plan_rules(file, root, core::system_drive(), nullptr), current, nullptr);
}

Result<ConfigPreview, std::string> preview_config_import(db::Database& db, const ConfigFile& file,
                                                         std::string_view root,
                                                         const Choices* choices) {
  auto listed = rules::list_rules(db);
  if (!listed) return fail(listed.error().text());
  // The finish stores the choices first: the import meets the rules as they leave them.
  const std::vector<rules::CleanupRule> current =
      choices ? rules_after_choices(std::move(*listed), choices->rules) : std::move(*listed);
  auto hour = rules::get_maintenance_hour(db);
  if (!hour) return fail(hour.error().text());
  const settings::Thresholds thresholds =
      choices ? choices->thresholds : settings::read_thresholds(db);
  // What the import refuses before it makes the structure, refused in the same words.
  TRY(check_structure_place(root));
  ImportPlan plan = TRY(plan_file(file, root));
  ConfigPreview preview;
  preview.exported_at = file.exported_at;
  preview.from_root = file.root;
  preview.root = std::string(root);
  preview.rules = rule_changes(plan.rules, current, &plan.skipped_rules);
  preview.changes_maintenance_hour = other_maintenance_hour(file, *hour);
  preview.changes_thresholds = thresholds != file.thresholds;
  preview.skipped_rules = plan.skipped_rules;
  // What the import makes: the structure as create_library_structure makes it, which leaves
  // Aplicaciones to the elevated program move.
  const std::string applications = winpath::join(root, kApplicationsFolderName);
  for (const StructureFolder& folder : structure_folders(root)) {
    if (!folder.exists && !winpath::same_path(folder.path, applications)) {
      preview.folders_to_create.push_back(folder.path);
    }
  }
  preview.inputs = plan.inputs;
  preview.maintenance_hour = file.maintenance_hour;
  preview.thresholds = file.thresholds;
  std::set<std::string> album_folders;
  for (const AlbumLink& link : file.album_links) {
    if (auto parent = winpath::parent(expand_root_placeholder(link.album, root))) {
      album_folders.insert(std::move(*parent));
    }
  }
  preview.albums = album_folders.size();
  preview.photos = file.album_links.size();
  preview.photos_found = plan.album_links.size();
  if (file.backup) {
    auto registered = disk_backup::read_backup_disk(db);
    if (!registered) return fail(registered.error().text());
    BackupChange backup{file.backup->options, std::nullopt};
    if (plan.backup_disk_allowed && !registered->serial) backup.disk = file.backup->disk;
    preview.backup = std::move(backup);
  }
  return preview;
}

Result<ImportResult, std::string> import_config_file(db::Database& db, const ConfigFile& file,
                                                     std::string_view root) {
  const ImportPlan plan = TRY(plan_file(file, root));
  // A root on a drive that is not there, or below a file, would fail with the system's words
  // alone, which name no path.
  TRY(check_structure_place(root));
  auto created = create_library_structure(root);
  if (!created) return fail(created.error().cause().value_or(created.error().text()));
  auto transaction = db::Transaction::begin(db);
  if (!transaction) return fail(transaction.error().text());
  ImportResult result = TRY(import_planned(db, file, plan, root));
  result.folders_created = *created;
  if (auto committed = transaction->commit(); !committed) return fail(committed.error().text());
  return result;
}

Result<ConfigPreview, std::string> config_preview(db::Database& db, std::string_view path,
                                                  const std::optional<std::string>& root,
                                                  const Choices* choices) {
  const std::string target =
      TRY(target_root(db, choices ? std::optional<std::string>(choices->root) : root));
  const ConfigFile file = TRY(read_config_file(path));
  return preview_config_import(db, file, target, choices);
}

Result<ImportResult, std::string> config_import(db::Database& db, std::string_view path,
                                                const std::optional<std::string>& root) {
  const std::string target = TRY(target_root(db, root));
  const ConfigFile file = TRY(read_config_file(path));
  return import_config_file(db, file, target);
}

}  // namespace quib::wizard
