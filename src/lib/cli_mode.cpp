// The command-line mode dispatcher. Each mode joins the table at its place when it is built.
#include "lib/cli_mode.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <unordered_set>

#include "base/cli_args.h"
#include "base/text.h"
#include "base/win_path.h"
#include "commands/programs/removal_commands.h"
#include "commands/trash_commands.h"
#include "core/programs/program_move.h"
#include "core/disk_backup/backup_runs.h"
#include "core/drives.h"
#include "core/maintenance/backup_step.h"
#include "core/maintenance/pass.h"
#include "core/maintenance/tasks.h"
#include "core/thread_priority.h"
#include "core/rules/schedule.h"
#include "core/organizer/organizer_settings.h"
#include "core/programs/leftovers.h"
#include "core/settings/settings_store.h"
#include "core/trash/trash_context.h"
#include "platform/platform.h"
#include "core/trash/restore.h"
#include "db/db_path.h"
#include "db/open.h"

namespace quib::app {

namespace {

constexpr std::string_view kRefreshTasksFlag = "--actualizar-tareas";
constexpr std::string_view kRemoveTasksFlag = "--quitar-tareas";
constexpr std::string_view kMaintenanceFlag = "--mantenimiento";
constexpr std::string_view kTaskModeError = "Tareas: {}";

// The value after the first argument equal to `flag`: empty text when the flag is last; nothing
// when the flag is absent.
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != flag) continue;
    return i + 1 < args.size() ? args[i + 1] : std::string();
  }
  return std::nullopt;
}

// The one line the task modes write to standard error.
void report_task_error(std::string_view text) {
  std::fprintf(stderr, "%s\n", fmt::format(fmt::runtime(kTaskModeError), text).c_str());
}

// A task mode's exit code: 0 done, else 1 with its error's line.
int task_outcome(const Result<void, std::string>& done) {
  if (done) return 0;
  report_task_error(done.error());
  return 1;
}

// "--tareas ORDER … --db PATH": the task order, carried out with the rights this process has (the
// elevated copy that change_tasks_elevated starts).
std::optional<int> task_order_mode(const std::vector<std::string>& args) {
  auto parsed = parse_task_args(args);
  if (!parsed) return std::nullopt;
  if (!*parsed) {
    report_task_error(parsed->error());
    return 3;
  }
  auto executable = os().processes().own_executable();
  if (!executable) {
    report_task_error(executable.error().text());
    return 1;
  }
  return task_outcome(
      maintenance::apply_task_order((*parsed)->order, *executable, (*parsed)->db_path));
}

// "--actualizar-tareas": the tasks registered again for the current user, in real mode only.
std::optional<int> refresh_tasks_mode(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), kRefreshTasksFlag) == args.end()) return std::nullopt;
  // Without a database there is nothing to register for.
  const std::optional<std::string> db_path = db::db_path_from_args(args);
  if (!db_path || !os().files().stat(*db_path, platform::Follow::Links)) return 0;
  auto connection = db::open_database(*db_path, db::OpenMode::ExistingOnly);
  if (!connection) return 1;
  auto real = organizer::is_acting_on_real_folders(*connection);
  if (!real || !*real) return 0;
  auto executable = os().processes().own_executable();
  auto time = rules::get_maintenance_hour(*connection);
  if (!executable || !time) return 1;
  return task_outcome(
      maintenance::apply_tasks_for_user(*executable, *db_path, time->hour, time->minute));
}

// "--quitar-tareas": the tasks given back to the previous system.
std::optional<int> remove_tasks_mode(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), kRemoveTasksFlag) == args.end()) return std::nullopt;
  auto executable = os().processes().own_executable();
  if (!executable) {
    report_task_error(executable.error().text());
    return 1;
  }
  // Giving back reads no database: the path only completes the order.
  const std::string db_path = db::db_path_from_args(args).value_or(std::string());
  return task_outcome(maintenance::apply_task_order(GiveBackOrder{}, *executable, db_path));
}

// "--copia": the copy run, below normal priority; "--disco-conectado": the disk-connected run. Both
// run on the default database only, as the program starts them without "--db".
std::optional<int> copy_run_mode(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), disk_backup::kCopyFlag) == args.end()) {
    return std::nullopt;
  }
  maintenance::lower_thread_priority();
  return disk_backup::copy_mode(maintenance::backup_run_notices());
}

std::optional<int> disk_connected_run_mode(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), disk_backup::kDiskConnectedFlag) == args.end()) {
    return std::nullopt;
  }
  return disk_backup::disk_connected_mode(maintenance::backup_run_notices());
}

// The pass modes: 0 done (or another pass held the lock), 2 done with failures, 1 failed.
int pass_mode(const std::vector<std::string>& args, maintenance::PassKind kind) {
  // Background work yields to what the user is doing.
  maintenance::lower_thread_priority();
  const std::optional<std::string> db_path = db::db_path_from_args(args);
  if (!db_path) return 1;
  auto report = maintenance::run_maintenance_pass(*db_path, kind,
                                                  maintenance::PassStart::scheduled);
  if (!report) return 1;
  return report->failures.empty() ? 0 : 2;
}

std::optional<int> maintenance_mode(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), kMaintenanceFlag) == args.end()) return std::nullopt;
  return pass_mode(args, maintenance::PassKind::normal);
}

std::optional<int> system_clean_mode(const std::vector<std::string>& args) {
  if (!has_system_clean_arg(args)) return std::nullopt;
  return pass_mode(args, maintenance::PassKind::system_cleanup);
}

// "--mover-programa FOLDER DESTINATION --db PATH": the elevated linked-folder move.
std::optional<int> move_program_mode(const std::vector<std::string>& args) {
  if (!flag_value(args, programs::kMoveFlag)) return std::nullopt;
  // Without a database path the mode refuses as it does a path it must not carry.
  const std::optional<std::string> db_path = db::db_path_from_args(args);
  if (db_path && !db::is_trusted_db_file(*db_path)) return 1;
  return programs::move_program_mode(args, db_path.value_or(std::string()));
}

std::optional<int> restore_trash_mode(const std::vector<std::string>& args) {
  auto list = flag_value(args, commands::kRestoreTrashFlag);
  if (!list) return std::nullopt;
  return trash_admin_cli(args, *list, TrashAdminOrder::Restore);
}

std::optional<int> delete_trash_mode(const std::vector<std::string>& args) {
  auto list = flag_value(args, commands::kDeleteTrashFlag);
  if (!list) return std::nullopt;
  return trash_admin_cli(args, *list, TrashAdminOrder::Delete);
}

// The elevated clean-up of approved leftovers and pending broken shortcuts that
// program_cleanup_admin starts: 0 done, 2 done with a first error, 1 failed or test mode, 3 a
// database path refused.
std::optional<int> clean_leftovers_mode(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), commands::kCleanLeftoversFlag) == args.end()) {
    return std::nullopt;
  }
  const std::optional<std::string> db_path = db::db_path_from_args(args);
  // No path at all: the database cannot be opened. A path an elevated run must not trust, or
  // one that leads through a link the user put in place: refused.
  if (!db_path) return 1;
  auto connection = db::open_trusted_database(*db_path, db::OpenMode::ExistingUntrusted);
  if (!connection) return connection.error() ? 1 : 3;
  auto real = organizer::is_acting_on_real_folders(*connection);
  if (!real || !*real) return 1;
  auto root = settings::library_root(*connection, core::all_drives());
  if (!root) return 1;
  auto context = trash::open_elevated_trash(*connection);
  if (!context) return 1;
  auto result = programs::remove_leftovers_and_broken_shortcuts(*connection, *context, *root, {},
                                                                true, os().clock().now());
  if (!result) return 1;
  return result->first_error ? 2 : 0;
}

constexpr std::array<CliMode, 11> kModes{{
    {disk_backup::kCopyFlag, copy_run_mode},
    {disk_backup::kDiskConnectedFlag, disk_connected_run_mode},
    {kTasksFlag, task_order_mode},
    {kRefreshTasksFlag, refresh_tasks_mode},
    {kRemoveTasksFlag, remove_tasks_mode},
    {"--limpiar-restos", clean_leftovers_mode},
    {"--mover-programa", move_program_mode},
    {"--restaurar-papelera", restore_trash_mode},
    {"--eliminar-papelera", delete_trash_mode},
    {kMaintenanceFlag, maintenance_mode},
    {kSystemCleanFlag, system_clean_mode},
}};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::span<const CliMode> cli_modes() { return kModes; }

CliOutcome run_cli_mode(const std::vector<std::string>& args) {
  for (const CliMode& mode : kModes) {
    if (mode.run == nullptr) continue;
    if (auto code = mode.run(args)) return CliOutcome{true, *code};
  }
  return CliOutcome{false, 1};
}

std::vector<std::int64_t> parse_trash_ids(std::string_view list) {
  std::vector<std::int64_t> ids;
  while (true) {
    std::size_t comma = list.find(',');
    std::string_view piece = trim_blanks(list.substr(0, comma));
    // A decimal number with an optional sign; no trash id is 0 or negative.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    bool digits = !piece.empty();
    for (char c : piece) digits = digits && c >= '0' && c <= '9';
    std::int64_t value = 0;
    if (digits) {
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (ec == std::errc() && end == piece.data() + piece.size() && value > 0) {
        ids.push_back(value);
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return ids;
}

int trash_admin_cli(const std::vector<std::string>& args, std::string_view id_list,
                    TrashAdminOrder order) {
  const std::optional<std::string> db_path = db::db_path_from_args(args);
  // A run with administrator rights opens only a database file that no link leads to, never
  // creates one, and trusts nothing its schema holds.
  if (!db_path) return 3;
  std::vector<std::int64_t> ids = parse_trash_ids(id_list);
  auto connection = db::open_trusted_database(*db_path, db::OpenMode::ExistingUntrusted);
  if (!connection) return connection.error() ? 1 : 3;
  auto context = trash::open_elevated_trash(*connection);
  if (!context) return 1;

  Result<trash::BulkResult> result = trash::BulkResult{};
  if (order == TrashAdminOrder::Restore) {
    result = trash::restore_trash_entries(*context, ids);
  } else {
    auto live = trash::list_trash_entries(*context);
    if (!live) return 1;
    std::unordered_set<std::int64_t> wanted(ids.begin(), ids.end());
    std::vector<trash::TrashEntry> chosen;
    for (trash::TrashEntry& entry : *live) {
      if (wanted.contains(entry.id)) chosen.push_back(std::move(entry));
    }
    result = trash::delete_trash_entries(*context, chosen, trash::RunOrigin::Manual,
                                         commands::kRunDeleteFromTrash,
                                         commands::kMotiveDeleteFromTrash);
  }
  if (!result) return 1;
  return result->failed > 0 ? 2 : 0;
}

}  // namespace quib::app
