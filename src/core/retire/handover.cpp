// The scheduled tasks need administrator rights, so both directions start the program again
// elevated with a task order and wait for it; this process only reads the outcome back and
// records it in the one setting.
#include "core/retire/handover.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/maintenance/task_state.h"
#include "core/maintenance/tasks.h"
#include "core/organizer/organizer_settings.h"
#include "core/rules/schedule.h"
#include "platform/platform.h"

namespace quib::retire {
namespace {

std::string with(std::string_view pattern, std::string_view text) {
  return fmt::format(fmt::runtime(pattern), text);
}

// A database failure's own text, without the prefix the interface's errors carry.
std::string bare_text(const CoreError& error) { return error.cause().value_or(error.text()); }

}  // namespace

Result<void, std::string> hand_over_background(db::Database& db, std::string_view db_path) {
  auto executable = os().processes().own_executable();
  if (!executable) return tl::make_unexpected(executable.error().text());
  auto time = rules::get_maintenance_hour(db);
  if (!time) return tl::make_unexpected(time.error().text());
  const TakeOverOrder order{maintenance::current_user_account(), time->hour, time->minute};
  if (auto done = maintenance::change_tasks_elevated(order, *executable, db_path); !done) {
    return tl::make_unexpected(with(kHandOverFailed, done.error()));
  }
  // Only a maintenance task that Windows really holds, and that runs, counts as the hand-over.
  if (maintenance::query_task_enabled(maintenance::kMaintenanceTask) !=
      maintenance::FeatureState::enabled) {
    return tl::make_unexpected(std::string(kQuibTaskMissing));
  }
  if (auto stored = organizer::set_acting_on_real_folders(db, true); !stored) {
    return tl::make_unexpected(bare_text(stored.error()));
  }
  // The task also runs on its own schedule: a failure to start it now changes nothing.
  (void)maintenance::run_task_now(maintenance::kMaintenanceTask);
  return {};
}

Result<void, std::string> give_background_back(db::Database& db, std::string_view db_path) {
  const auto& old_tasks = maintenance::kPreviousSystemTasks;
  if (std::all_of(old_tasks.begin(), old_tasks.end(), [](std::string_view task) {
        return maintenance::query_task_enabled(task) == maintenance::FeatureState::missing;
      })) {
    return tl::make_unexpected(with(kGiveBackFailed, kNoOldTasks));
  }
  auto executable = os().processes().own_executable();
  if (!executable) return tl::make_unexpected(with(kGiveBackFailed, executable.error().text()));
  if (auto done = maintenance::change_tasks_elevated(GiveBackOrder{}, *executable, db_path);
      !done) {
    return tl::make_unexpected(with(kGiveBackFailed, done.error()));
  }
  if (auto stored = organizer::set_acting_on_real_folders(db, false); !stored) {
    return tl::make_unexpected(bare_text(stored.error()));
  }
  return {};
}

}  // namespace quib::retire
