// The commands of the application shell itself: the drive list, the application's
// information, showing an item in Explorer, the installer asked for on the command line,
// opening iCloud, and the development-only history seed.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "core/drives.h"
#include "core/version.h"

namespace quib::commands {

inline constexpr std::string_view kProductName = "Quib";
using core::kProductVersion;
inline constexpr std::string_view kPathGone = "{} ya no existe.";
inline constexpr std::string_view kInvalidPath = "Ruta no válida.";
inline constexpr std::string_view kICloudFailed = "No se pudo abrir iCloud: {}";
inline constexpr std::string_view kDevelopmentOnly =
    "Solo está disponible en la versión de desarrollo.";
inline constexpr std::string_view kICloudClassicExe =
    "C:\\Program Files\\Common Files\\Apple\\Internet Services\\iCloud.exe";
inline constexpr std::string_view kICloudStoreApp =
    "shell:AppsFolder\\AppleInc.iCloud_nzyj5cx40ttqa!iCloud";

// The DriveInfo JSON object, keys in the order letter, root, label, fileSystem, kind,
// isSystem, totalBytes, freeBytes, usedBytes, serial.
nlohmann::ordered_json drive_info_json(const core::DriveInfo& drive);

// Remembers the process's command line for launch_install_request (set once by main).
void set_process_arguments(std::vector<std::string> args);
// The arguments recorded by set_process_arguments (empty before).
std::vector<std::string> process_arguments();

// app_info on the `db` state: {"name","version","schemaVersion"}; the database layer's own text
// when the schema version cannot be read; kDatabaseUnavailable after a failed holder.
Answer app_info(StartupDb& db);
// Starts explorer.exe with /select,"<path>" and does not wait. "{} ya no existe." when the
// path's metadata cannot be read, "Ruta no válida." when it holds a double quote, the system's
// text when explorer cannot be started.
Answer reveal_in_explorer(std::string_view path);
// On its first call only: the text after "--instalar" on the command line (empty when nothing
// follows it), null when absent; null on every later call.
Answer launch_install_request();
// Starts the installed iCloud program, or else its Store edition through Explorer; not waited
// for. "No se pudo abrir iCloud: {}" when the start fails.
Answer open_icloud();

Answer body_list_drives(const Call& call);
Answer body_app_info(const Call& call);
Answer body_reveal_in_explorer(const Call& call);
Answer body_launch_install_request(const Call& call);
Answer body_open_icloud(const Call& call);
Answer body_dev_seed_history(const Call& call);

}  // namespace quib::commands
