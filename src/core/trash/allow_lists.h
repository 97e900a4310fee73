// The acting allow lists: the few jobs that must act where the path guard refuses (program data
// in AppData, leftovers in program folders, shortcuts, program folders, driver copies at the top
// of the system drive) admit exactly the paths they need into the trash context first.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/trash/file_primitives.h"  // the marker name of a folder being moved
#include "core/trash/trash_context.h"

namespace quib::trash {

inline constexpr std::string_view kReasonNotProgramData =
    "no son datos de un programa que se puedan mover";
inline constexpr std::string_view kReasonNotLeftoverFolder = "no es una carpeta de programas";
inline constexpr std::string_view kReasonNotShortcut = "no es un acceso directo";
inline constexpr std::string_view kReasonNotProgramFolder = "no es la carpeta de un programa";

// Whether a lower-cased folder name is one that never moves as program data (Windows' and the
// Store's data, temporary files, OneDrive, Quib's own folders, keys and credentials).
bool is_unmovable_program_data_name(std::string_view lower_name);

// Admits a program's data folder, a direct child of PROFILE\AppData\Local, PROFILE\AppData\Roaming
// or (names beginning with a dot only) PROFILE itself, and not one of the excluded names: adds its
// marker path and the folder to allowed_items. Else Forbidden with kReasonNotProgramData.
Result<void> allow_program_data_folder(TrashContext& context, std::string_view folder,
                                       std::string_view profile);
// The name other modules use for it.
inline Result<void> classify_program_data_folder(TrashContext& context, std::string_view folder,
                                                 std::string_view profile) {
  return allow_program_data_folder(context, folder, profile);
}

// Admits a direct child of one of `program_folders` without a "windows" component. Else
// Forbidden with kReasonNotLeftoverFolder.
Result<void> allow_leftover_folder(TrashContext& context, std::string_view folder,
                                   std::span<const std::string> program_folders);

// Admits one file whose name ends in ".lnk" (any case, with a name before the dot). Else
// Forbidden with kReasonNotShortcut.
Result<void> allow_shortcut(TrashContext& context, std::string_view path);

// Admits a folder of at least three components with an appdata, programdata, program files or
// program files (x86) component and none named windows or windowsapps. Else Forbidden with
// kReasonNotProgramFolder.
Result<void> allow_program_folder(TrashContext& context, std::string_view folder);

// Admits a folder right below `system_root` that is not one of Windows' own top folders into
// allowed_top_folders. Else Forbidden with "es una carpeta del sistema".
Result<void> allow_driver_copy_folder(TrashContext& context, std::string_view folder,
                                      std::string_view system_root);
inline Result<void> is_system_folder(TrashContext& context, std::string_view folder,
                                     std::string_view system_root) {
  return allow_driver_copy_folder(context, folder, system_root);
}

}  // namespace quib::trash
