// The checks on texts and paths that travel on the command line of the program's own elevated
// runs, and the task-order mode's arguments: both the caller and the elevated process use them,
// so nothing unchecked reaches a run with administrator rights.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace quib {

// 1 to 400 bytes of UTF-8, not ending in "\", with no control character (U+0000 to U+001F,
// U+007F to U+009F) and no double quote.
bool validate_cli_text(std::string_view text);
// An absolute path (drive or network prefix with a root) whose text passes validate_cli_text
// and none of whose names is "..".
bool validate_cli_folder(std::string_view path);
// validate_cli_folder, and the last name is quib.db (ASCII case ignored).
bool is_db_path_arg(std::string_view path);

// The flags of the task-order mode and of the system cleanup pass.
inline constexpr std::string_view kTasksFlag = "--tareas";
inline constexpr std::string_view kSystemCleanFlag = "--limpieza-sistema";

// The refusals of parse_task_args.
inline constexpr std::string_view kTaskDbMissing = "falta --db";
inline constexpr std::string_view kTaskDbInvalid = "la base de datos no es válida";
inline constexpr std::string_view kTaskOrderUnknown = "orden de tareas desconocida";
inline constexpr std::string_view kTaskUserMissing = "falta --usuario";
inline constexpr std::string_view kTaskUserInvalid = "el usuario no es válido";
inline constexpr std::string_view kTaskHourMissing = "falta --hora";
inline constexpr std::string_view kTaskHourInvalid = "hora no válida";
inline constexpr std::string_view kTaskFolderMissing = "falta --guardar";
inline constexpr std::string_view kTaskFolderInvalid = "la carpeta no es válida";

// Take over from the previous system of scheduled scripts: the user in DOMAIN\USER form as
// given, and the maintenance time.
struct TakeOverOrder {
  std::string user;
  std::uint32_t hour = 0;    // 0..23
  std::uint32_t minute = 0;  // 0..59
  bool operator==(const TakeOverOrder&) const = default;
};
// Give back to the previous system.
struct GiveBackOrder {
  bool operator==(const GiveBackOrder&) const = default;
};
// Retire the previous system's tasks, saving their definitions in the folder.
struct RetireOrder {
  std::string folder;
  bool operator==(const RetireOrder&) const = default;
};
// The order of the task mode: tomar, devolver or retirar.
using TaskOrder = std::variant<TakeOverOrder, GiveBackOrder, RetireOrder>;

// An order with the database path it was given.
struct TaskInvocation {
  TaskOrder order;
  std::string db_path;
  bool operator==(const TaskInvocation&) const = default;
};

// Nothing when no argument is "--tareas"; else the order or the refusal's text. The order is the
// argument right after the first "--tareas"; the values are those after the first "--db",
// "--usuario", "--hora" and "--guardar". The database path must pass is_db_path_arg; the user
// validate_cli_text and at most 256 bytes; the hour is "H:M" with unsigned decimal numbers (a
// leading "+" accepted), H below 24 and M below 60; the folder validate_cli_folder.
std::optional<tl::expected<TaskInvocation, std::string>> parse_task_args(
    const std::vector<std::string>& args);

// The inverse of parse_task_args, without the program path: "--tareas", the order word and its
// options ("--usuario" USER "--hora" HH:MM with two digits each; "--guardar" FOLDER), then "--db"
// and the database path.
std::vector<std::string> build_task_args(const TaskOrder& order, std::string_view db_path);

// Whether an argument equals "--limpieza-sistema".
bool has_system_clean_arg(const std::vector<std::string>& args);

}  // namespace quib
