// Gathering the wizard's proposal. Only the library root and the built-in rules may be written
// (on a fresh database); everything else is read, and what cannot be read counts as absent.
#include "core/wizard/wizard_state.h"

#include <algorithm>

#include "base/time_text.h"
#include "base/win_path.h"
#include "core/maintenance/tasks.h"
#include "core/organizer/old_system_keepsake.h"
#include "core/organizer/organizer_settings.h"
#include "core/rules/rules.h"
#include "core/settings/settings_store.h"
#include "core/wizard/library_root.h"
#include "platform/platform.h"

namespace quib::wizard {
namespace {

using maintenance::FeatureState;

// Whether `folder` is, lies inside or holds the library's Documentos or the user's documents
// folder: as the bridge, an input folder, the organizer would take documents for arrivals.
bool meets_documents(std::string_view folder, std::string_view root) {
  std::vector<std::string> documents{winpath::join(root, organizer::kLibraryDocumentsName)};
  if (auto user = organizer::user_documents_dir()) documents.push_back(std::move(*user));
  return std::any_of(documents.begin(), documents.end(), [&](const std::string& place) {
    return winpath::is_inside(folder, place) || winpath::is_inside(place, folder);
  });
}

// The previous system counts only while one of its tasks is left; a settings file alone is a
// leftover, not a system.
std::optional<PreviousSystemReference> previous_system(std::string_view root,
                                                       std::string_view system_drive) {
  const std::vector<FeatureState> tasks = previous_system_task_states();
  auto read = read_old_system_config(root);
  if (!read) return std::nullopt;
  const bool enabled = std::find(tasks.begin(), tasks.end(), FeatureState::enabled) != tasks.end();
  const bool present = std::any_of(tasks.begin(), tasks.end(), [](FeatureState state) {
    return state != FeatureState::missing;
  });
  if (!present) return std::nullopt;
  PreviousSystemReference reference{std::move(read->first), std::move(read->second), enabled};
  // The wizard proposes this folder as the bridge: one it would refuse, or one of the user's
  // documents, is not proposed.
  PreviousSystemConfig& config = reference.config;
  if (config.bridge && (!check_bridge_folder(*config.bridge, root, system_drive) ||
                        meets_documents(*config.bridge, root))) {
    config.bridge_given = false;
    config.bridge.reset();
  }
  return reference;
}

}  // namespace

std::vector<FeatureState> previous_system_task_states() {
  std::vector<FeatureState> out;
  for (std::string_view name : maintenance::kPreviousSystemTasks)
    out.push_back(maintenance::query_task_enabled(name));
  return out;
}

bool wizard_done(db::Database& db) {
  return settings::has_setting(db, kWizardDoneKey).value_or(false);
}

db::SqlResult<void> mark_wizard_done(db::Database& db) {
  TRY(settings::set_setting(db, kWizardDoneKey, format_rfc3339_utc(os().clock().now())));
  return {};
}

Result<WizardState, std::string> gather_wizard_state(db::Database& db) {
  WizardState state;
  for (core::DriveInfo& drive : core::all_drives()) {
    if (drive.kind == core::DriveKind::Fixed) state.drives.push_back(std::move(drive));
  }
  auto root = settings::library_root(db, state.drives);
  if (!root) return fail(root.error().text());
  state.suggested_root = std::move(*root);
  state.bridge = organizer::icloud_bridge_dir();
  if (state.bridge) {
    auto icloud_drive = winpath::parent(*state.bridge);
    state.icloud_found = icloud_drive && organizer::is_existing_folder(*icloud_drive);
  }
  state.reference = previous_system(state.suggested_root, core::system_drive());
  state.done = wizard_done(db);
  state.structure = structure_folders(state.suggested_root);
  auto rules = rules::list_rules(db);
  if (!rules) return fail(rules.error().text());
  for (const rules::CleanupRule& rule : *rules) {
    if (!rule.key) continue;
    std::vector<std::optional<double>> folder_days;
    for (const rules::RuleFolder& folder : rule.folders) folder_days.push_back(folder.min_age_days);
    state.rules.push_back({rule.id, *rule.key, rule.name, rule.active, rule.filter.min_age_days,
                           *rule.key == rules::kSystemTempKey, rule.action,
                           std::move(folder_days)});
  }
  state.thresholds = settings::read_thresholds(db);
  return state;
}

}  // namespace quib::wizard
