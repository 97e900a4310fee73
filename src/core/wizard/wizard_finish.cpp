// Finishing the wizard. The folders are made before the transaction, so that a failure of the
// choices leaves the structure in place for the next try; the background work is set up only
// after the choices are committed, since the elevated copy of the program writes to the same
// database while this one waits for it.
#include "core/wizard/wizard_finish.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/drives.h"
#include "core/maintenance/task_state.h"
#include "core/maintenance/tasks.h"
#include "core/organizer/organizer_settings.h"
#include "core/rules/schedule.h"
#include "core/trash/file_primitives.h"
#include "core/wizard/library_root.h"
#include "core/wizard/wizard_state.h"
#include "platform/platform.h"

namespace quib::wizard {
namespace {

std::string disk_error_text(const CoreError& error) { return error.cause().value_or(error.text()); }

// The choices inside the open transaction; the first failure's text.
Result<void, std::string> store_choices(db::Database& db, const Choices& choices) {
  auto sql = [](const SqliteError& error) { return error.text(); };
  if (auto saved = save_library_root(db, choices.root); !saved) return fail(sql(saved.error()));
  if (choices.bridge) {
    if (auto made = trash::create_folder_with_parents(*choices.bridge); !made) {
      return fail(fmt::format(fmt::runtime(kBridgeFailed), *choices.bridge, made.error().text()));
    }
    if (auto added = organizer::add_input_folder_row(db, *choices.bridge); !added) {
      return fail(added.error().text());
    }
  }
  if (auto applied = apply_rule_choices(db, choices.rules); !applied) {
    return fail(sql(applied.error()));
  }
  TRY(settings::save_thresholds(db, choices.thresholds));
  if (choices.copy) TRY(disk_backup::save_copy_options(db, *choices.copy));
  if (auto marked = mark_wizard_done(db); !marked) return fail(sql(marked.error()));
  return {};
}

}  // namespace

Result<std::uint32_t, std::string> finish_wizard(db::Database& db, const Choices& choices,
                                                 const std::optional<std::string>& config,
                                                 std::optional<ImportResult>* imported) {
  const std::string system_drive = core::system_drive();
  // Nothing is made for a root or a bridge the library could not live in.
  TRY(check_library_root(choices.root, system_drive));
  if (choices.bridge) TRY(check_bridge_folder(*choices.bridge, choices.root, system_drive));
  // A file the import would refuse is refused before anything is made or stored.
  std::optional<ConfigFile> file;
  std::optional<ImportPlan> plan;
  if (config) {
    file = TRY(read_config_file(*config));
    plan = TRY(plan_import(*file, choices.root));
  }
  auto created = create_library_structure(choices.root);
  if (!created) {
    return fail(fmt::format(fmt::runtime(kStructureFailed), choices.root,
                            disk_error_text(created.error())));
  }
  auto transaction = db::Transaction::begin(db);
  if (!transaction) return fail(transaction.error().text());
  TRY(store_choices(db, choices));
  if (file) {
    ImportResult result = TRY(import_in_transaction(db, *file, *plan, choices.root));
    if (imported) *imported = result;
  }
  if (auto committed = transaction->commit(); !committed) return fail(committed.error().text());
  return *created;
}

Result<WizardFinish, std::string> wizard_finish(db::Database& db, std::string_view db_path,
                                                const Choices& choices, bool take_over,
                                                const std::optional<std::string>& config) {
  WizardFinish out;
  out.folders_created = TRY(finish_wizard(db, choices, config, &out.imported));
  // Two systems must never clean the same PC: while the old one still runs, it keeps the work
  // unless the user asked to take over.
  const auto old_tasks = previous_system_task_states();
  if (!take_over && std::find(old_tasks.begin(), old_tasks.end(),
                              maintenance::FeatureState::enabled) != old_tasks.end()) {
    return out;
  }
  auto executable = os().processes().own_executable();
  if (!executable) return fail(executable.error().text());
  auto hour = rules::get_maintenance_hour(db);
  if (!hour) return fail(hour.error().text());
  // The choices are committed: the elevated copy writes to the same database while this waits.
  const TakeOverOrder order{maintenance::current_user_account(), hour->hour, hour->minute};
  if (auto changed = maintenance::change_tasks_elevated(order, *executable, db_path); !changed) {
    out.background_error = std::move(changed).error();
    return out;
  }
  if (maintenance::query_task_enabled(maintenance::kMaintenanceTask) !=
      maintenance::FeatureState::enabled) {
    out.background_error = std::string(kTaskNotCreated);
    return out;
  }
  if (auto switched = organizer::set_acting_on_real_folders(db, true); !switched) {
    return fail(switched.error().text());
  }
  // The first pass would start within the next half hour anyway.
  (void)maintenance::run_task_now(maintenance::kMaintenanceTask);
  out.background = true;
  return out;
}

}  // namespace quib::wizard
