// The program's three scheduled tasks and the previous system's five: their definitions, the task
// orders (take over, give back, retire) carried out through the Task Scheduler's interface, and
// the elevated self-run that carries an order out with administrator rights.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cli_args.h"
#include "base/result.h"
#include "platform/task_scheduler.h"

namespace quib::maintenance {

inline constexpr std::string_view kMaintenanceTask = "Quib - Mantenimiento";
inline constexpr std::string_view kSystemCleanTask = "Quib - Limpieza del sistema";
inline constexpr std::string_view kDiskEventTask = "Quib - Disco conectado";
// The previous system's tasks, always handled in this order.
inline constexpr std::array<std::string_view, 5> kPreviousSystemTasks = {
    "Almacenamiento - Mantenimiento", "Almacenamiento - Vigilante", "Almacenamiento - Limpieza C",
    "Almacenamiento - Copia", "Almacenamiento - Disco conectado"};

inline constexpr std::string_view kUnusableArgument =
    "una ruta o un nombre tienen caracteres que no se pueden usar";
inline constexpr std::string_view kTaskChangeExitCode =
    "el cambio de tareas terminó con el código {}";
// The elevated run could not be started or waited for, for another reason than a refusal.
inline constexpr std::string_view kTaskChangeNotStarted =
    "no se pudo empezar el cambio de tareas con permisos de administrador: {}";

// "&" → "&amp;" first, then "<" → "&lt;", ">" → "&gt;" and the double quote → "&quot;".
std::string xml_escape(std::string_view text);

// USERDOMAIN\USERNAME when USERDOMAIN is set and not empty, else USERNAME (empty when missing).
std::string current_user_account();

// The definitions (Task Scheduler XML, version 1.4). The maintenance task starts from the local
// time now (seconds 00) and repeats every 30 minutes, and two minutes after the user's logon; the
// system cleanup runs daily from 2026-01-04 at hour:minute as S-1-5-18 with highest privileges;
// the disk task runs on event 1006 of Microsoft-Windows-Partition/Diagnostic.
std::string maintenance_task_xml(std::string_view user, std::string_view executable);
std::string system_clean_task_xml(std::string_view executable, std::string_view db_path,
                                  std::uint32_t hour, std::uint32_t minute);
std::string disk_event_task_xml(std::string_view user, std::string_view executable);

// The Task Scheduler's root folder, or the platform's error.
OsResult<std::unique_ptr<platform::TaskFolder>> task_service_root();
// Creates or replaces the task, for the user (interactive token) or, without one, as SYSTEM.
OsResult<void> register_scheduled_task(platform::TaskFolder& root, std::string_view name,
                                       std::string_view xml, std::optional<std::string_view> user);
// A task that cannot be opened counts as absent: enabling, disabling and deleting it succeed
// without doing anything, and reading it gives nothing.
OsResult<void> set_scheduled_task_enabled(platform::TaskFolder& root, std::string_view name,
                                          bool enabled);
OsResult<void> delete_scheduled_task(platform::TaskFolder& root, std::string_view name);
std::optional<std::string> read_scheduled_task_xml(platform::TaskFolder& root,
                                                   std::string_view name);

// Carries the order out with the rights this process has, stopping at the first error (nothing
// is rolled back):
// - tomar registers the maintenance task under the order's user; the system cleanup task only
//   when `executable` is_protected_executable (else a task of that name is deleted: a task of the
//   system account must never run a file the user can replace); the disk task under the user;
//   then disables the five old tasks that exist.
// - devolver deletes the three tasks and enables the five old ones.
// - retirar creates the folder (walking from the drive's root and refusing any link on the way),
//   then for each old task that exists writes "<name>.xml" there (UTF-16LE with the byte-order
//   mark FF FE, replacing only a plain file) and deletes the task.
// The error is the first platform or file error's text.
Result<void, std::string> apply_task_order(const TaskOrder& order, std::string_view executable,
                                           std::string_view db_path);

// tomar with current_user_account() and the time, without elevation.
Result<void, std::string> apply_tasks_for_user(std::string_view executable,
                                               std::string_view db_path, std::uint32_t hour,
                                               std::uint32_t minute);

// Runs `executable` with administrator rights ("runas") and build_task_args of the order, each
// argument in double quotes, and waits for it. An argument with a control character, a double
// quote, a trailing backslash or more than 400 bytes: kUnusableArgument before anything starts.
// A refusal of the elevation: its text ("no se concedió el permiso de administrador"); any other
// failure to start the run or wait for it: kTaskChangeNotStarted with the system's error; a
// non-zero exit code: kTaskChangeExitCode.
Result<void, std::string> change_tasks_elevated(const TaskOrder& order,
                                                std::string_view executable,
                                                std::string_view db_path);

// change_tasks_elevated with retirar into `folder`, for the running executable (the error of
// finding its path is returned).
Result<void, std::string> retire_tasks_elevated(std::string_view db_path, std::string_view folder);

}  // namespace quib::maintenance
