// Folders the program finds through Windows: known folders, the user's temporary folder, and the
// program's own folders below %LOCALAPPDATA% (the organizer's test copy, the local trash).
#pragma once

#include <optional>
#include <string>

#include "platform/environment.h"

namespace quib::paths {

// The known folder's path from SHGetKnownFolderPath; nothing when Windows does not resolve it.
std::optional<std::string> known_folder_path(platform::KnownFolder folder);

// The user's temporary folder as GetTempPathW finds it: TMP, else TEMP, else USERPROFILE, else
// the Windows folder.
std::string user_temp_folder();

// The variable LOCALAPPDATA, or the user's temporary folder when it is not set.
std::string local_app_data_or_temp();

// The organizer's test copy folder: local_app_data_or_temp() joined with "Quib" and
// "Prueba organizar". Never fails.
std::string test_copy_dir();

// The local trash: local_app_data_or_temp() joined with "Quib" and "papelera".
std::string local_trash_folder();

}  // namespace quib::paths
