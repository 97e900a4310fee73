// The configuration import and its preview. Both start from one plan of what the file may set
// on this PC, made before anything is written, so that the preview tells exactly what the
// import stores.
#include "core/wizard/config_import.h"

#include <algorithm>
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

// One rule of the file the import applies.
struct PlannedRule {
  const RuleExport* source = nullptr;
  std::optional<double> days;  // the file filter's numeric minAgeDays
  std::string folders;         // a rule of the user's folders as stored
};

struct ImportPlan {
  std::vector<PlannedRule> rules;
  std::vector<std::string> inputs;
  std::vector<std::pair<std::string, std::string>> album_links;  // album, library
  bool backup_disk_allowed = true;
};

SortedJson parsed(std::string_view text) {
  auto doc = json::JsonDoc::parse(text);
  if (!doc) return nullptr;
  return SortedJson(doc->root());
}

std::string compact(const SortedJson& value) {
  return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

std::optional<double> numeric_min_age(std::string_view filter) {
  const SortedJson value = parsed(filter);
  if (!value.is_object()) return std::nullopt;
  auto days = value.find("minAgeDays");
  if (days == value.end() || !days->is_number()) return std::nullopt;
  return days->get<double>();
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
  PlannedRule planned{&rule, numeric_min_age(rule.filter), {}};
  if (rule.key) return planned;
  if (!one_of(kUserActions, rule.action) || !one_of(kFrequencies, rule.frequency)) {
    return std::nullopt;
  }
  auto folders = user_rule_folders(rule.folders, root, system_drive);
  if (!folders) return std::nullopt;
  planned.folders = std::move(*folders);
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

ImportPlan plan_import(const ConfigFile& file, std::string_view root) {
  const std::string system_drive = core::system_drive();
  ImportPlan plan;
  for (const RuleExport& rule : file.rules) {
    if (auto planned = plan_rule(rule, root, system_drive))
      plan.rules.push_back(std::move(*planned));
  }
  const organizer::InputFolderLimits limits = organizer::input_folder_limits(root);
  for (const std::string& input : file.inputs) {
    std::string path = expand_root_placeholder(input, root);
    if (!check_library_root_form(path, system_drive) || organizer::is_library_part(limits, path) ||
        !organizer::is_existing_folder(path)) {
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

// The rule of the file's counterpart among the current ones, or nothing.
const rules::CleanupRule* counterpart(const RuleExport& rule,
                                      const std::vector<rules::CleanupRule>& current) {
  for (const rules::CleanupRule& existing : current) {
    if (rule.key ? existing.key == rule.key : (!existing.key && existing.name == rule.name)) {
      return &existing;
    }
  }
  return nullptr;
}

std::vector<RuleChange> rule_changes(const std::vector<PlannedRule>& planned,
                                     const std::vector<rules::CleanupRule>& current) {
  std::vector<RuleChange> out;
  for (const PlannedRule& plan : planned) {
    const RuleExport& rule = *plan.source;
    RuleChange change;
    change.name = rule.name;
    change.active = rule.key ? rule.active : false;
    change.days = plan.days;
    if (!rule.key) {
      change.folders = plan.folders;
      change.action = std::string(kTrashAction);
    }
    const rules::CleanupRule* existing = counterpart(rule, current);
    if (!existing) {
      change.change = "nueva";
    } else if (existing->active != change.active || !plan.days ||
               *plan.days != existing->filter.min_age_days) {
      change.change = "cambia";
    } else {
      change.change = "igual";
    }
    out.push_back(std::move(change));
  }
  return out;
}

db::SqlResult<std::uint32_t> import_rule(db::Database& db, const PlannedRule& plan,
                                         const std::vector<rules::CleanupRule>& current) {
  const RuleExport& rule = *plan.source;
  if (rule.key) {
    const rules::CleanupRule* existing = counterpart(rule, current);
    if (!existing) return 0;
    TRY(rules::set_rule_active(db, existing->id, rule.active));
    if (plan.days) TRY(rules::set_rule_days(db, existing->id, *plan.days));
    return 1;
  }
  auto stmt = TRY(db.prepare(
      "INSERT INTO reglas (nombre, carpetas, filtro, accion, frecuencia, activa, creada_en) "
      "SELECT ?1, ?2, ?3, ?4, ?5, 0, ?6 WHERE NOT EXISTS "
      "(SELECT 1 FROM reglas WHERE clave IS NULL AND nombre = ?1 COLLATE BINARY)"));
  TRY(stmt.bind(1, rule.name));
  TRY(stmt.bind(2, plan.folders));
  TRY(stmt.bind(3, rule.filter));
  TRY(stmt.bind(4, kTrashAction));
  TRY(stmt.bind(5, rule.frequency));
  TRY(stmt.bind(6, format_rfc3339_utc(os().clock().now())));
  TRY(stmt.run());
  return static_cast<std::uint32_t>(db.changes());
}

// Everything of the import inside the open transaction.
Result<ImportResult, std::string> import_in_transaction(db::Database& db, const ConfigFile& file,
                                                        const ImportPlan& plan,
                                                        std::string_view root) {
  auto sql = [](const SqliteError& error) { return fail(error.text()); };
  ImportResult result;
  if (auto saved = save_library_root(db, root); !saved) return sql(saved.error());
  if (auto seeded = rules::seed_builtin_rules(db); !seeded) return sql(seeded.error());
  auto current = rules::list_rules(db);
  if (!current) return sql(current.error());
  for (const PlannedRule& rule : plan.rules) {
    auto changed = import_rule(db, rule, *current);
    if (!changed) return sql(changed.error());
    result.rules += *changed;
  }
  TRY(rules::store_maintenance_hour(db, file.maintenance_hour));
  TRY(settings::save_thresholds(db, file.thresholds));
  for (const std::string& input : plan.inputs) {
    if (auto added = organizer::add_input_folder_row(db, input); !added) {
      return fail(added.error().text());
    }
  }
  if (file.backup) {
    TRY(disk_backup::save_copy_options(db, file.backup->options));
    if (plan.backup_disk_allowed && !disk_backup::load_backup_disk(db).serial) {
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
  return rule_changes(plan_import(file, root).rules, current);
}

Result<ConfigPreview, std::string> preview_config_import(db::Database& db, const ConfigFile& file,
                                                         std::string_view root) {
  auto current = rules::list_rules(db);
  if (!current) return fail(current.error().text());
  const ImportPlan plan = plan_import(file, root);
  ConfigPreview preview;
  preview.exported_at = file.exported_at;
  preview.from_root = file.root;
  preview.root = std::string(root);
  preview.rules = rule_changes(plan.rules, *current);
  for (const StructureFolder& folder : structure_folders(root)) {
    if (!folder.exists) preview.folders_to_create.push_back(folder.path);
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
  return preview;
}

Result<ImportResult, std::string> import_config_file(db::Database& db, const ConfigFile& file,
                                                     std::string_view root) {
  const ImportPlan plan = plan_import(file, root);
  auto created = create_library_structure(root);
  if (!created) return fail(created.error().cause().value_or(created.error().text()));
  auto transaction = db::Transaction::begin(db);
  if (!transaction) return fail(transaction.error().text());
  ImportResult result = TRY(import_in_transaction(db, file, plan, root));
  result.folders_created = *created;
  if (auto committed = transaction->commit(); !committed) return fail(committed.error().text());
  return result;
}

Result<ConfigPreview, std::string> config_preview(db::Database& db, std::string_view path,
                                                  const std::optional<std::string>& root) {
  const std::string target = TRY(target_root(db, root));
  const ConfigFile file = TRY(read_config_file(path));
  return preview_config_import(db, file, target);
}

Result<ImportResult, std::string> config_import(db::Database& db, std::string_view path,
                                                const std::optional<std::string>& root) {
  const std::string target = TRY(target_root(db, root));
  const ConfigFile file = TRY(read_config_file(path));
  return import_config_file(db, file, target);
}

}  // namespace quib::wizard
