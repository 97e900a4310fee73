// What the first-run wizard proposes when it opens: whether it ran before, the fixed drives, the
// suggested library root and its folders, the iPhone bridge folder, the built-in cleanup rules,
// the space thresholds and what the user's previous self-made system had configured; and the
// wizard's completion mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/drives.h"
#include "core/maintenance/task_state.h"
#include "core/settings/typed_settings.h"
#include "core/wizard/previous_system_config.h"
#include "core/wizard/wizard_rules.h"
#include "db/database.h"

namespace quib::wizard {

// The ajustes key whose presence says the wizard was finished (its value: when).
inline constexpr std::string_view kWizardDoneKey = "asistente_completado";

// One built-in rule as the wizard shows it.
struct WizardRule {
  std::int64_t id = 0;
  std::string key;
  std::string name;
  bool active = false;
  double days = 0;           // the filter's minimum age
  bool needs_admin = false;  // the system's temporary files, cleaned with administrator rights
  // Deleted at once rather than sent to Quib's trash, and each folder's own minimum age
  // (nothing: the filter's days), so that the proposal tells what is kept and how long.
  rules::RuleAction action = rules::RuleAction::trash;
  std::vector<std::optional<double>> folder_days;
  bool operator==(const WizardRule&) const = default;
};

// The previous system, when one of its scheduled tasks is still there and its settings file
// could be read.
struct PreviousSystemReference {
  std::string config_path;
  PreviousSystemConfig config;
  bool tasks_active = false;  // one of its tasks exists and is enabled
  bool operator==(const PreviousSystemReference&) const = default;
};

struct WizardState {
  bool done = false;
  std::vector<core::DriveInfo> drives;  // the fixed drives, in letter order
  std::string suggested_root;
  std::vector<StructureFolder> structure;
  std::optional<std::string> bridge;  // %USERPROFILE%\iCloudDrive\Puente iPhone
  bool icloud_found = false;          // the bridge's parent is a folder
  std::vector<WizardRule> rules;
  settings::Thresholds thresholds;
  std::optional<PreviousSystemReference> reference;
};

// The previous system's five scheduled tasks as query_task_enabled answers them, in their fixed
// order.
std::vector<maintenance::FeatureState> previous_system_task_states();

// Whether the completion mark is stored; a failing query counts as not done.
bool wizard_done(db::Database& db);

// Upserts the completion mark with the current time, on the caller's connection and inside its
// transaction when there is one.
db::SqlResult<void> mark_wizard_done(db::Database& db);

// The wizard's proposal. Chooses and stores the library root (and adds the missing built-in
// rules) on a fresh database. Fails only with the database error's text of the root or the
// rules; the previous system's tasks and file, and the thresholds, never fail it. A bridge that
// the previous system's file names is left out of the reference when the wizard would refuse it
// (check_bridge_folder with the suggested root) and when it is, lies inside or holds the root's
// Documentos or the user's documents folder.
Result<WizardState, std::string> gather_wizard_state(db::Database& db);

}  // namespace quib::wizard
